// DDS files: parsing into levels (bounds-checked, no GL) and writing with our
// own DXT encoder and mipmap chain.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/assets/dds_format.h"
#include "engine/assets/internal.h"
#include "engine/assets/texture.h"
#include "engine/core/paths.h"

using namespace vtassets;

using namespace vt::dds;

namespace {
// Bytes per 4 x 4 block.
constexpr int kDXT1BlockBytes = 8;
// Bytes per 4 x 4 block for DXT3 and DXT5: 8 of alpha, then 8 of colour.
constexpr int kDXTBlockBytes = 16;
}  // namespace

// Fills out only on success; on failure out is unchanged and error, when given, gets the reason.
// Each side must be at most maxSize.
bool ParseDDS(const std::vector<uint8_t>& bytes, TDDSImage& out, std::string* error, int maxSize) {
  auto fail = [&](const std::string& e) {
    if (error) *error = e;
    return false;
  };
  TByteReader r(bytes);
  // The magic is checked first; Failed covers input shorter than four bytes.
  if (r.U32() != kMagic || r.Failed()) return fail("not a DDS file");
  if (r.Remaining() < kHeaderBytes) return fail("header cut short");
  uint32_t h[kHeaderBytes / 4];
  for (uint32_t& v : h) v = r.U32();
  // Field positions within the 124-byte header, counted in 32-bit words.
  uint32_t height = h[2], width = h[3], mipCount = h[6];
  uint32_t pfFlags = h[19], fourCC = h[20];
  uint32_t caps1 = h[26], caps2 = h[27];
  if (width == 0 || height == 0) return fail("zero size");
  if (width > uint32_t(maxSize) || height > uint32_t(maxSize)) return fail("larger than the card allows");
  // A cube map needs both the complex and the cube-map caps bits.
  bool cube = (caps1 & kCapsComplex) && (caps2 & kCaps2Cubemap);
  if (caps2 & kCaps2Volume) return fail("volume textures are not supported");
  if (!cube && height == 1) return fail("1-pixel-high textures are refused");
  TDDSImage img;
  img.width = int(width);
  img.height = int(height);
  img.cubemap = cube;
  if (pfFlags & kPixelFourCC) {
    img.compressed = true;
    if (fourCC == FourCC('D', 'X', 'T', '1')) {
      img.glFormat = (pfFlags & kPixelAlpha) ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
      img.blockBytes = kDXT1BlockBytes;
    } else if (fourCC == FourCC('D', 'X', 'T', '3')) {
      img.glFormat = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
      img.blockBytes = kDXTBlockBytes;
    } else if (fourCC == FourCC('D', 'X', 'T', '5')) {
      img.glFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
      img.blockBytes = kDXTBlockBytes;
    } else {
      return fail("unsupported four-character code");
    }
  } else if (pfFlags & kPixelAlpha) {
    img.glFormat = GL_RGBA8;
    img.uploadFormat = GL_BGRA;
    img.blockBytes = 4;
  } else {
    img.glFormat = GL_RGB8;
    img.uploadFormat = GL_BGR;
    img.blockBytes = 3;
  }
  // A header without a mipmap count describes one level.
  int levels = mipCount == 0 ? 1 : int(std::min<uint32_t>(mipCount, 32));
  int maxLevels = 1;
  // One level per halving until the larger side reaches 1: a 256 x 64 image allows 9 levels.
  for (uint32_t s = std::max(width, height); s > 1; s >>= 1) ++maxLevels;
  if (levels > maxLevels) return fail("more mipmap levels than the size allows");
  img.mipmapCount = levels;
  if (cube) {
    // Each of the six face bits must be set.
    for (int f = 0; f < 6; ++f)
      if (!(caps2 & (kCaps2FirstFace << f))) return fail("cube map face missing");
  }
  // Level offsets below count from the first byte after the header.
  img.data.assign(bytes.begin() + r.Pos(), bytes.end());
  size_t offset = 0;
  int faces = cube ? 6 : 1;
  for (int f = 0; f < faces; ++f) {
    for (int k = 0; k < levels; ++k) {
      int w = std::max(1, int(width >> k)), hh = std::max(1, int(height >> k));
      // Compressed levels round each side up to whole blocks: a 5 x 3 DXT1 level takes 2 x 1
      // blocks of 8 bytes, 16 bytes, and a level under 4 pixels still takes one block.
      size_t size = img.compressed ? size_t((w + 3) / 4) * size_t((hh + 3) / 4) * img.blockBytes
                                   : size_t(w) * size_t(hh) * img.blockBytes;
      // Comparing the size with the bytes left, rather than adding it to the offset, keeps the
      // check free of overflow.
      if (size > img.data.size() - std::min(offset, img.data.size()) || offset > img.data.size())
        return fail("data ends inside level " + std::to_string(k) + " (offset " + std::to_string(offset) +
                    ", level size " + std::to_string(size) + ", data size " + std::to_string(img.data.size()) + ")");
      // Levels are stored face by face, each face with all its levels from largest to smallest.
      img.levels.push_back({w, hh, offset, size});
      offset += size;
    }
  }
  out = std::move(img);
  return true;
}

// ------------------------------------------------------------------ writer

namespace {

using Pixel = uint32_t;  // 0xAARRGGBB

// Pixels row by row, w per row.
struct Image {
  int w = 0, h = 0;
  std::vector<Pixel> px;
  Pixel at(int x, int y) const { return px[size_t(y) * w + x]; }
};

int A(Pixel p) { return int(p >> 24); }
int R(Pixel p) { return int((p >> 16) & 255); }
int G(Pixel p) { return int((p >> 8) & 255); }
int B(Pixel p) { return int(p & 255); }
Pixel Make(int a, int r, int g, int b) { return Pixel(a) << 24 | Pixel(r) << 16 | Pixel(g) << 8 | Pixel(b); }

// Averages each 2 x 2 square into one pixel of a half-size image, each side at least 1.
Image Halve(const Image& src, int flags) {
  Image d;
  d.w = std::max(1, src.w / 2);
  d.h = std::max(1, src.h / 2);
  d.px.resize(size_t(d.w) * d.h);
  // A coordinate past the edge arises only on a side of 1 pixel and is folded back into the image.
  auto cx = [&](int x) { return x >= src.w ? ((flags & 4) ? src.w - 1 : 0) : x; };
  auto cy = [&](int y) { return y >= src.h ? ((flags & 8) ? src.h - 1 : 0) : y; };
  for (int y = 0; y < d.h; ++y) {
    for (int x = 0; x < d.w; ++x) {
      Pixel q[4] = {src.at(cx(2 * x), cy(2 * y)), src.at(cx(2 * x + 1), cy(2 * y)), src.at(cx(2 * x), cy(2 * y + 1)),
                    src.at(cx(2 * x + 1), cy(2 * y + 1))};
      int sa = 0, sr = 0, sg = 0, sb = 0, maxA = 0;
      for (Pixel p : q) {
        sa += A(p);
        sr += R(p);
        sg += G(p);
        sb += B(p);
        maxA = std::max(maxA, A(p));
      }
      // Flag 2 weights colour by alpha: one opaque pixel of red 200 among three transparent ones
      // gives red 200 and alpha 255, where the plain average gives red 50 and alpha 63. A fully
      // transparent square takes the plain average.
      if ((flags & 2) && sa > 0) {
        double wr = 0, wg = 0, wb = 0;
        for (Pixel p : q) {
          wr += R(p) * A(p);
          wg += G(p) * A(p);
          wb += B(p) * A(p);
        }
        d.px[size_t(y) * d.w + x] = Make(maxA, int(wr / sa), int(wg / sa), int(wb / sa));
      } else {
        d.px[size_t(y) * d.w + x] = Make(sa / 4, sr / 4, sg / 4, sb / 4);
      }
    }
  }
  return d;
}

int Sum(Pixel p) { return R(p) + G(p) + B(p); }
uint16_t To565(Pixel p) {
  // Rounds each channel to 5, 6 and 5 bits: red 255 becomes 31, red 128 becomes 16.
  int r = int(R(p) * 31 / 255.0 + 0.5), g = int(G(p) * 63 / 255.0 + 0.5), b = int(B(p) * 31 / 255.0 + 0.5);
  return uint16_t(r << 11 | g << 5 | b);
}

// Appends one block: alpha bytes first for formats 2 to 5, then 8 colour bytes. Pixels past the
// image edge are zero and take no part in choosing end points.
void EncodeBlock(const Image& img, int bx, int by, int format, bool srcAlpha, std::vector<uint8_t>& out) {
  Pixel block[16];
  bool inside[16];
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) {
      int x = bx * 4 + k, y = by * 4 + j;
      inside[j * 4 + k] = x < img.w && y < img.h;
      block[j * 4 + k] = inside[j * 4 + k] ? img.at(x, y) : 0;
    }
  uint8_t alphaBytes[8] = {};
  if (format == 4 || format == 5) {
    int amax = -1, amin = 256;
    for (int i = 0; i < 16; ++i)
      if (inside[i]) {
        amax = std::max(amax, A(block[i]));
        amin = std::min(amin, A(block[i]));
      }
    // A block with no pixel inside the image uses opaque end points.
    if (amax < 0) amax = amin = 255;
    int a0 = amax, a1 = amin;
    int table[8] = {a0, a1};
    // With distinct end points six values lie between them; when they are equal, four lie between
    // and the last two entries are 0 and 255.
    if (a0 > a1) {
      for (int i = 1; i <= 6; ++i) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
      for (int i = 1; i <= 4; ++i) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
      table[6] = 0;
      table[7] = 255;
    }
    alphaBytes[0] = uint8_t(a0);
    alphaBytes[1] = uint8_t(a1);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
      int a = A(block[i]), best = 0;
      for (int t = 1; t < 8; ++t)
        if (std::abs(table[t] - a) < std::abs(table[best] - a)) best = t;
      // Three index bits per pixel, pixel 0 lowest, the 48 bits filling the last six alpha bytes.
      bits |= uint64_t(best) << (3 * i);
    }
    for (int i = 0; i < 6; ++i) alphaBytes[2 + i] = uint8_t(bits >> (8 * i));
    out.insert(out.end(), alphaBytes, alphaBytes + 8);
  } else if (format == 2 || format == 3) {
    for (int j = 0; j < 4; ++j) {
      uint16_t row = 0;
      for (int k = 0; k < 4; ++k) {
        // Explicit 4-bit alpha, rounded: 255 gives 15 and 128 gives 8.
        int v = std::min(15, int(A(block[j * 4 + k]) / 17.0 + 0.5));
        row |= uint16_t(v << (4 * k));
      }
      out.push_back(uint8_t(row & 255));
      out.push_back(uint8_t(row >> 8));
    }
  }
  // Colour end points: the brightest and darkest pixel by r+g+b.
  int hi = -1, lo = -1;
  for (int i = 0; i < 16; ++i) {
    if (!inside[i]) continue;
    if (hi < 0 || Sum(block[i]) > Sum(block[hi])) hi = i;
    if (lo < 0 || Sum(block[i]) < Sum(block[lo])) lo = i;
  }
  Pixel c0 = block[hi], c1 = block[lo];
  if (int32_t(c1) > int32_t(c0)) std::swap(c0, c1);
  if (format == 1) std::swap(c0, c1);
  uint16_t e0 = To565(c0), e1 = To565(c1);
  out.push_back(uint8_t(e0 & 255));
  out.push_back(uint8_t(e0 >> 8));
  out.push_back(uint8_t(e1 & 255));
  out.push_back(uint8_t(e1 >> 8));
  // End points are ordered and matched by r+g+b, not by their 565 values.
  int S0 = Sum(c0), S1 = Sum(c1);
  int val[4] = {S0, S1, 0, 0};
  // When S1 is at least S0, index 2 is the midpoint and index 3 is matched at a sum of 48;
  // otherwise indices 2 and 3 lie one and two thirds of the way from c0 to c1.
  if (S1 >= S0) {
    val[2] = (S0 + S1) / 2;
    val[3] = 48;
  } else {
    val[2] = (2 * S0 + S1) / 3;
    val[3] = (S0 + 2 * S1) / 3;
  }
  // Index 3 becomes 2 when the two inner values are within 8 of each other, or for DXT1 from an
  // image with alpha, where index 3 is kept for pixels of alpha below 48.
  bool collapse3 = (S1 < S0 && std::abs(val[2] - val[3]) < 8) || (format == 1 && srcAlpha);
  for (int j = 0; j < 4; ++j) {
    uint8_t row = 0;
    for (int k = 0; k < 4; ++k) {
      int i = j * 4 + k, idx;
      if (!inside[i]) {
        // Pixels outside the image take the end point with the smaller sum.
        idx = S0 >= S1 ? 1 : 0;
      } else {
        int s = Sum(block[i]);
        idx = 0;
        for (int t = 1; t < 4; ++t)
          if (std::abs(val[t] - s) < std::abs(val[idx] - s)) idx = t;
        if (idx == 3 && collapse3) idx = 2;
        if (format == 1 && srcAlpha && A(block[i]) < 48) idx = 3;
      }
      // Two bits per pixel, pixel 0 of the row in the lowest bits.
      row |= uint8_t(idx << (2 * k));
    }
    out.push_back(row);
  }
}

}  // namespace

// format 0 writes uncompressed BGR or BGRA, 1 to 5 write DXT1 to DXT5; flag 1 builds a mipmap
// chain, 2 halves with alpha weighting, 16 fades smaller levels toward the average colour. An
// empty pixmap or unknown format gives an empty result.
std::vector<uint8_t> EncodeDDS(const TPixmap& pixmap, int format, int flags) {
  std::vector<uint8_t> out;
  if (pixmap.width <= 0 || pixmap.height <= 0 || format < 0 || format > 5) return out;
  // Taken before conversion, it decides 3 or 4 bytes per uncompressed pixel and DXT1's alpha
  // indices.
  bool srcAlpha = pixmap.HasAlpha();
  TPixmap rgba = pixmap.Convert(TPixmap::kRGBA8888);
  Image img;
  img.w = rgba.width;
  img.h = rgba.height;
  img.px.resize(size_t(img.w) * img.h);
  for (int y = 0; y < img.h; ++y) {
    const uint8_t* row = rgba.Row(y);
    for (int x = 0; x < img.w; ++x)
      img.px[size_t(y) * img.w + x] = Make(row[4 * x + 3], row[4 * x], row[4 * x + 1], row[4 * x + 2]);
  }
  int avg[4] = {0, 0, 0, 0};
  if (flags & 16) {
    double s[4] = {0, 0, 0, 0};
    for (Pixel p : img.px) {
      s[0] += A(p);
      s[1] += R(p);
      s[2] += G(p);
      s[3] += B(p);
    }
    // The average of each channel over the whole image, which the fade moves toward.
    for (int k = 0; k < 4; ++k) avg[k] = int(s[k] / img.px.size());
  }
  int levels = 1;
  // floor(log2 of the larger side) + 1 levels: 256 and 300 both give 9, the count the parser
  // allows.
  if (flags & 1) levels = int(std::log2(double(std::max(img.w, img.h))) + 1.5);
  // Header sizes round up to a multiple of 4: a 5 x 3 image is declared 8 x 4.
  int rw = (img.w + 3) / 4 * 4, rh = (img.h + 3) / 4 * 4;
  bool dxt = format >= 1;
  int bpp = srcAlpha ? 4 : 3;
  int blockBytes = format == 1 ? kDXT1BlockBytes : kDXTBlockBytes;
  AppendU32(out, kMagic);
  AppendU32(out, kHeaderBytes);
  AppendU32(out, kFlagsRequired | (dxt ? kFlagLinearSize : kFlagPitch));
  AppendU32(out, uint32_t(rh));
  AppendU32(out, uint32_t(rw));
  // Linear size of the first level for DXT, row pitch otherwise: 8 x 4 in DXT1 gives 2 x 1 x 8 =
  // 16.
  AppendU32(out, dxt ? uint32_t((rw / 4) * (rh / 4) * blockBytes) : uint32_t(rw * bpp));
  // Depth word, zero.
  AppendU32(out, 0);
  AppendU32(out, uint32_t(levels));
  for (int k = 0; k < kReservedWords; ++k) AppendU32(out, 0);
  AppendU32(out, kPixelFormatBytes);
  AppendU32(out, dxt ? kPixelFourCC : (srcAlpha ? kPixelRGB | kPixelAlpha : kPixelRGB));
  // The four-character code follows the format number: format 5 gives DXT5.
  AppendU32(out, dxt ? FourCC('D', 'X', 'T', char('0' + format)) : 0);
  AppendU32(out, dxt ? 0 : uint32_t(bpp * 8));
  AppendU32(out, kRedMask);
  AppendU32(out, kGreenMask);
  AppendU32(out, kBlueMask);
  AppendU32(out, kAlphaMask);
  AppendU32(out, kCapsTexture);
  for (int k = 0; k < 4; ++k) AppendU32(out, 0);
  Image level = img;
  for (int i = 1; i <= levels; ++i) {
    if (i > 1) {
      // Each level is halved from the previous, already faded one, so a fade carries into all
      // smaller levels.
      level = Halve(level, flags);
      if ((flags & 16) && i >= 4) {
        // The fade starts at level 4 and grows with the level: of 9 levels, level 4 takes 44
        // percent of the average and level 9 is the average alone.
        double t = double(i) / levels;
        for (Pixel& p : level.px)
          p = Make(int(A(p) * (1 - t) + avg[0] * t), int(R(p) * (1 - t) + avg[1] * t), int(G(p) * (1 - t) + avg[2] * t),
                   int(B(p) * (1 - t) + avg[3] * t));
      }
    }
    if (!dxt) {
      for (int y = 0; y < level.h; ++y) {
        for (int x = 0; x < level.w; ++x) {
          Pixel p = level.at(x, y);
          // Bytes go out blue, green, red, then alpha, the order the parser uploads as GL_BGR or
          // GL_BGRA.
          out.push_back(uint8_t(B(p)));
          out.push_back(uint8_t(G(p)));
          out.push_back(uint8_t(R(p)));
          if (bpp == 4) out.push_back(uint8_t(A(p)));
        }
        // Rows of the first level are a pitch of the rounded width apart.
        if (i == 1)
          for (int pad = level.w; pad < rw; ++pad)
            for (int b = 0; b < bpp; ++b) out.push_back(0);
      }
    } else {
      // Partial edge blocks are padded inside EncodeBlock.
      for (int by = 0; by < (level.h + 3) / 4; ++by)
        for (int bx = 0; bx < (level.w + 3) / 4; ++bx) EncodeBlock(level, bx, by, format, srcAlpha, out);
    }
  }
  return out;
}

bool WriteDDS(const TPixmap& pixmap, const std::string& path, int format, int flags) {
  std::vector<uint8_t> bytes = EncodeDDS(pixmap, format, flags);
  // An empty encoding means the input was refused, and no file is written.
  if (bytes.empty()) return false;
  return WriteFileBytes(path, bytes.data(), bytes.size());
}
