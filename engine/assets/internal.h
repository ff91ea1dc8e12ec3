// Helpers shared by the asset sources (not a public header).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vtassets {

void LogLine(const std::string& text);  // plain log line
void Warn(const std::string& text);     // "Warning: " + text
[[noreturn]] void Fatal(const std::string& text);  // "Error: " + text, then the run-time error path
void MessageBox(const std::string& text, bool serious);

std::string Lower(std::string s);
std::string Trim(const std::string& s);
std::string ExtensionOf(const std::string& path);   // lower-cased, without the dot; "" when none
std::string StripDir(const std::string& path);      // after the last '/' or '\'
std::string StripExt(const std::string& path);      // without the last extension
std::string DirOf(const std::string& path);         // before the last '/' or '\' ("" when none)
std::string Quote(const std::string& s);            // "\"" + s + "\""

// Resolves an abstract or plain path ("" when nothing exists there).
std::string Resolve(const std::string& path);
bool ReadAll(const std::string& path, std::vector<uint8_t>& out);
bool ReadAllText(const std::string& path, std::string& out);
bool FileExists(const std::string& path);
long long FileTime(const std::string& path);  // 0 when missing

// Little-endian reads with bounds checks.
struct ByteReader {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;
  ByteReader(const uint8_t* data, size_t size) : p(data), n(size) {}
  bool Has(size_t k) const { return ok && pos <= n && n - pos >= k; }
  int32_t I32() {
    if (!Has(4)) { ok = false; return 0; }
    int32_t v;
    std::memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
  }
  uint32_t U32() { return static_cast<uint32_t>(I32()); }
  float F32() {
    if (!Has(4)) { ok = false; return 0; }
    float v;
    std::memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
  }
};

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
std::string ExpandShaderFile(const std::string& path, bool* failed);
TVertexArray* CreateVertexArray(int target, int type_, int coordinates, int textureunit, int dynamic);
TElementArray* CreateElementArray(int mode, int type_);
