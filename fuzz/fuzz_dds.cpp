// Feeds arbitrary bytes to the DDS parser: every level it reports must lie
// inside the data it keeps.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/assets/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  TDDSImage img;
  if (ParseDDS(bytes, img, nullptr, 16384)) {
    for (const auto& level : img.levels)
      if (level.offset > img.data.size() || level.size > img.data.size() - level.offset) std::abort();
  }
  return 0;
}
