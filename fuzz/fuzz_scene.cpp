// Feeds arbitrary text to the scene file reader: the block parser, then the
// number lists of every setting. Whatever it accepts must describe the text:
// lines inside the file, nesting within the cap, kinds in lower case.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/models/scene_file.h"

namespace {

void Check(const TSceneBlock& b, int lines, int depth) {
  if (depth > kMaxSceneNesting || b.line < 1 || b.line > lines) std::abort();
  if (std::any_of(b.kind.begin(), b.kind.end(), [](unsigned char c) { return std::isupper(c); })) std::abort();
  for (const TSceneSetting& s : b.settings) {
    if (s.line < 1 || s.line > lines || s.value.find('"') != std::string::npos) std::abort();
    ParseSceneFloats(s.value, s.line, [](int, const std::string&) {});
  }
  for (const TSceneBlock& c : b.children) Check(c, lines, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxSceneBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
  TSceneText scene;
  if (!ParseSceneText(text, &scene, [&](int line, const std::string&) {
        if (line < 1 || line > lines) std::abort();
      }))
    return 0;
  for (const TSceneBlock& b : scene.blocks) Check(b, lines, 1);
  return 0;
}
