// Helpers shared by the asset sources (not a public header). Paths, byte
// reading and quoting come from the core (paths.h, log.h).
#pragma once
#include <cstddef>
#include <string>

namespace vtassets {

void LogLine(const std::string& text);  // plain log line
void Warn(const std::string& text);     // "Warning: " + text
[[noreturn]] void Fatal(const std::string& text);  // "Error: " + text, then the run-time error path
void MessageBox(const std::string& text, bool serious);

std::string Trim(const std::string& s);

// Bytes of one vertex's float stream entries: x, y, z and u, v.
constexpr size_t kVec3Bytes = 12;
constexpr size_t kVec2Bytes = 8;

// The file a mesh load reads for a resolved path: sources with the extensions
// "fbx" and "dae" are converted first and give their ".gmf" file; "" when
// the conversion failed (reported already).
std::string ConvertedMeshPath(const std::string& resolved);

// A GL context is current and GLEW is initialised (textures and shaders
// need both; surfaces without one stay CPU-only).
bool GLReady();

}  // namespace vtassets
