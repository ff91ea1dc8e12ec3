// Helpers shared by the asset sources (not a public header). Paths, byte
// reading and quoting come from the core (paths.h, log.h).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vtassets {

void LogLine(const std::string& text);             // plain log line
void Warn(const std::string& text);                // "Warning: " + text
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

// Asset-layer functions that are not commands: shared by the asset sources
// and their tests, not part of the public headers.
class TWorld;
class TMesh;
class TVertexArray;
class TElementArray;

// The private world holding master meshes (created on the first load).
TWorld* MeshLoadingWorld();
// Starts a program with arguments, drains its output while waiting; returns
// false when it could not be started. Output lines are appended to `lines`.
bool RunConverterProcess(const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string>& lines);
// Loads a GMF file into entities in the current world; null on failure.
TMesh* LoadGMF(const std::string& path);
// Expands "include" lines of a shader file (cycle-safe: a file already on the
// include stack is reported and not expanded again). Sets *failed when any
// file cannot be read.
// `files`, when given, gets every file read (the path itself, then its includes).
std::string ExpandShaderFile(const std::string& path, bool* failed, std::vector<std::string>* files = nullptr);
TVertexArray* CreateVertexArray(int target, int type_, int coordinates, int textureunit, int dynamic);
TElementArray* CreateElementArray(int mode, int type_);
