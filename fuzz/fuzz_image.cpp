// Feeds arbitrary bytes to the image loaders by file type (one source, one
// target per type; VT_FUZZ_TARGET names it): a pixmap they return must hold
// every row its size and pitch promise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/core/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = std::string("incbin::fuzz.") + VT_FUZZ_TARGET;
  RegisterEmbeddedFile(name.substr(8), data, size);
  TPixmap p;
  if (LoadPixmap(name, p)) {
    if (p.width <= 0 || p.height <= 0 || p.pitch <= 0 || size_t(p.pitch) * size_t(p.height) > p.pixels.size())
      std::abort();
  }
  return 0;
}
