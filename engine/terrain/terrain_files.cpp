#include "engine/terrain/terrain_files.h"

#include <cstring>

#include "engine/assets/texture.h"

bool TerrainHeightsFromRaw(const uint8_t* data, size_t size, int resolution, uint16_t* out) {
  if (resolution <= 0 || !out) return false;
  const size_t want = size_t(resolution) * resolution * 2;
  if (size != want || (!data && want)) return false;
  // Little-endian samples whatever the host.
  for (size_t i = 0; i < want / 2; ++i) out[i] = uint16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return true;
}

bool TerrainAlphaFromPixmap(const TPixmap& pixmap, int resolution, std::vector<uint8_t>* out) {
  if (resolution <= 0 || pixmap.width != resolution || pixmap.height != resolution || !out) return false;
  const int bpp = TPixmap::BytesPerPixel(pixmap.format);
  if (bpp <= 0 || pixmap.pitch < pixmap.width * bpp || pixmap.pixels.size() < size_t(pixmap.pitch) * pixmap.height)
    return false;
  const TPixmap rgba = pixmap.format == TPixmap::kRGBA8888 ? pixmap : pixmap.Convert(TPixmap::kRGBA8888);
  if (rgba.width != resolution || rgba.height != resolution) return false;
  out->assign(size_t(resolution) * resolution * 4, 0);
  for (int y = 0; y < resolution; ++y)
    std::memcpy(out->data() + size_t(y) * resolution * 4, rgba.Row(y), size_t(resolution) * 4);
  return true;
}
