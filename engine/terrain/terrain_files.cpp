/*
 * Turns terrain files into the terrain's CPU grids: RAW bytes into 16-bit heights, any pixmap into
 * tightly packed RGBA alpha rows, and DXT1, DXT3 or DXT5 DDS data into an RGBA pixmap decoded in
 * software. LoadTerrainAlphaPixmap sends compressed DDS files through ParseDDS and DecodeDXTLevel
 * and everything else through LoadPixmap. Its result is the input TerrainAlphaFromPixmap checks
 * and copies. Only the first mip level is ever decoded.
 */
#include "engine/terrain/terrain_files.h"

#include <cstring>

#include "engine/assets/texture.h"
#include "engine/core/paths.h"

bool TerrainHeightsFromRaw(const uint8_t* data, size_t size, int resolution, uint16_t* out) {
  if (resolution <= 0 || !out) return false;
  // Exactly two bytes per sample. Example: resolution 1024 needs 2097152 bytes, and bytes 0x34,
  // 0x12 give the sample 0x1234.
  const size_t want = size_t(resolution) * resolution * 2;
  if (size != want || (!data && want)) return false;
  // Little-endian samples whatever the host.
  for (size_t i = 0; i < want / 2; ++i) out[i] = uint16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return true;
}

bool TerrainAlphaFromPixmap(const TPixmap& pixmap, int resolution, std::vector<uint8_t>* out) {
  if (resolution <= 0 || pixmap.width != resolution || pixmap.height != resolution || !out) return false;
  const int bpp = TPixmap::BytesPerPixel(pixmap.format);
  // The pitch and pixel buffer are checked before conversion, so every row read lies inside the
  // buffer.
  if (bpp <= 0 || pixmap.pitch < pixmap.width * bpp || pixmap.pixels.size() < size_t(pixmap.pitch) * pixmap.height)
    return false;
  const TPixmap rgba = pixmap.format == TPixmap::kRGBA8888 ? pixmap : pixmap.Convert(TPixmap::kRGBA8888);
  if (rgba.width != resolution || rgba.height != resolution) return false;
  out->assign(size_t(resolution) * resolution * 4, 0);
  // Rows are copied without the pitch padding, which gives the x + y * resolution layout of the
  // alpha map.
  for (int y = 0; y < resolution; ++y)
    std::memcpy(out->data() + size_t(y) * resolution * 4, rgba.Row(y), size_t(resolution) * 4);
  return true;
}

namespace {

constexpr int kGLDXT1RGB = 0x83F0;  // GL_COMPRESSED_RGB_S3TC_DXT1_EXT: no alpha at all
constexpr int kGLDXT3 = 0x83F2;     // GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
constexpr int kGLDXT5 = 0x83F3;     // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT

void Expand565(uint16_t v, int* rgb) {
  // Widens the 5- or 6-bit fields to 8 bits by repeating the top bits. Example: r = 31 gives 248 |
  // 7 = 255, and g = 32 gives 128 | 2 = 130.
  const int r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  rgb[0] = r << 3 | r >> 2;
  rgb[1] = g << 2 | g >> 4;
  rgb[2] = b << 3 | b >> 2;
}

// The 16 colours of a colour block, RGBA, row by row. `fourColours` is set
// for DXT3 and DXT5, whose blocks always use the four-colour mode.
void DecodeColourBlock(const uint8_t* b, bool fourColours, uint8_t out[16][4]) {
  const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
  int p[4][4];
  Expand565(c0, p[0]);
  Expand565(c1, p[1]);
  p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
  for (int k = 0; k < 3; ++k) {
    // Example: endpoints 255 and 0 give 170 and 85 between them. The three-colour mode (DXT1 with
    // c0 <= c1) takes the midpoint and transparent black instead.
    if (fourColours || c0 > c1) {
      p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
      p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
    } else {
      p[2][k] = (p[0][k] + p[1][k]) / 2;
      p[3][k] = 0;
    }
  }
  if (!fourColours && c0 <= c1) p[3][3] = 0;  // DXT1's transparent black
  // Each texel has a 2-bit palette index, texel i at bits 2i and 2i + 1.
  const uint32_t bits = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 4; ++k) out[i][k] = uint8_t(p[bits >> (2 * i) & 3][k]);
}

// The 16 alphas of a DXT5 alpha block: two end points and 3-bit indices.
void DecodeDXT5Alpha(const uint8_t* b, uint8_t out[16][4]) {
  int a[8] = {b[0], b[1]};
  // Six interpolated alphas when a0 > a1; otherwise four, plus 0 and 255. Example: 255 and 0 give
  // a[2] = 1530 / 7 = 218.
  if (a[0] > a[1]) {
    for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7;
  } else {
    for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  uint64_t bits = 0;
  // 48 bits hold the sixteen 3-bit indices.
  for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) out[i][3] = uint8_t(a[bits >> (3 * i) & 7]);
}

}  // namespace

bool DecodeDXTLevel(const TDDSImage& image, TPixmap* out) {
  if (!image.compressed || image.levels.empty() || !out) return false;
  const TDDSImage::Level& level = image.levels[0];
  const int w = level.width, h = level.height;
  if (w <= 0 || h <= 0) return false;
  // Eight-byte blocks for DXT1, sixteen for DXT3 and DXT5.
  const size_t blockBytes = image.blockBytes == 8 ? 8 : 16;
  // Partial blocks are counted. Example: width 10 needs 3 blocks across.
  const size_t bw = size_t(w + 3) / 4, bh = size_t(h + 3) / 4;
  // The whole level must fit in the data after its offset, so the loop never reads past the end.
  if (level.offset > image.data.size() || image.data.size() - level.offset < bw * bh * blockBytes) return false;
  TPixmap p = TPixmap::Create(w, h, TPixmap::kRGBA8888, 1);
  const uint8_t* src = image.data.data() + level.offset;
  for (size_t by = 0; by < bh; ++by)
    for (size_t bx = 0; bx < bw; ++bx, src += blockBytes) {
      uint8_t texels[16][4];
      // In 16-byte blocks the colour half follows the 8 alpha bytes.
      DecodeColourBlock(src + (blockBytes == 16 ? 8 : 0), blockBytes == 16, texels);
      if (image.glFormat == kGLDXT5) {
        DecodeDXT5Alpha(src, texels);
      } else if (image.glFormat == kGLDXT3) {
        // Each 4-bit alpha (low nibble first) times 17 fills 0-255. Example: 15 gives 255 and 8
        // gives 136.
        for (int i = 0; i < 16; ++i) texels[i][3] = uint8_t((src[i / 2] >> (4 * (i & 1)) & 15) * 17);
      } else if (image.glFormat == kGLDXT1RGB) {
        for (int i = 0; i < 16; ++i) texels[i][3] = 255;
      }
      for (int i = 0; i < 16; ++i) {
        const size_t x = bx * 4 + size_t(i % 4), y = by * 4 + size_t(i / 4);
        // Texels of edge blocks that fall beyond the image are dropped.
        if (x < size_t(w) && y < size_t(h)) std::memcpy(p.Row(int(y)) + x * 4, texels[i], 4);
      }
    }
  *out = std::move(p);
  return true;
}

bool LoadTerrainAlphaPixmap(const std::string& path, TPixmap* out) {
  if (ToLower(ExtractExt(path)) == "dds") {
    std::vector<uint8_t> bytes;
    TDDSImage image;
    if (!ReadFileBytes(path, bytes)) return false;
    // A DDS file that fails to parse or is not compressed falls through to LoadPixmap.
    if (ParseDDS(bytes, image, nullptr) && image.compressed) return DecodeDXTLevel(image, out);
  }
  return LoadPixmap(path, *out);
}
