// Feeds arbitrary text to the bitmap-font metrics reader, then measures with
// what it accepted.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/paths.h"
#include "engine/render/draw2d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterEmbeddedFile("fuzz.ini", std::vector<uint8_t>(data, data + size));
  TGLFont font;
  font.AddRef();  // lives on the stack: keep its count above 0
  if (font.LoadFontIni("incbin::fuzz.ini")) {
    std::string all;
    for (int c = 1; c < 256; ++c) all.push_back(char(c));
    font.TextLen(all);
    font.GetHeight();
  }
  return 0;
}
