// The terrain's file readers on hostile bytes. The first byte picks the
// reader: even, a RAW height map whose resolution is the second byte; odd, an
// alpha map pixmap whose format, size and pitch come from the next bytes (the
// image decoding before it is fuzzed by the image targets). Whatever a reader
// accepts must be exactly what the bytes say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/terrain/terrain_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int resolution = data[1] % 65;
  if ((data[0] & 1) == 0) {
    std::vector<uint16_t> grid(size_t(resolution) * resolution + 1, 0x5a5a);
    const bool ok = TerrainHeightsFromRaw(data + 2, size - 2, resolution, grid.data());
    if (ok != (resolution > 0 && size - 2 == size_t(resolution) * resolution * 2)) std::abort();
    if (grid.back() != 0x5a5a) std::abort();  // never past the grid
    if (ok)
      for (size_t i = 0; i + 1 < grid.size(); ++i)
        if (grid[i] != uint16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8))) std::abort();
    return 0;
  }
  if (size < 6) return 0;
  TPixmap pm;
  pm.format = data[2] % 8;
  pm.width = data[3] % 70;
  pm.height = data[4] % 70;
  pm.pitch = data[5] * 4;
  pm.pixels.assign(data + 6, data + size);
  std::vector<uint8_t> texels;
  const bool ok = TerrainAlphaFromPixmap(pm, resolution, &texels);
  if (ok ? texels.size() != size_t(resolution) * resolution * 4 : !texels.empty()) std::abort();
  return 0;
}
