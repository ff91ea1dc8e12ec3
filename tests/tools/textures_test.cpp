/*
 * Tests the DDS encoder, the mip-chain builder and the procedural wood textures. DDS checks read
 * header fields at fixed byte offsets and compare the total size with the sum of all levels.
 * Halving is checked on hand-worked pixel means, including the odd-edge wrap. Wood images must be
 * reproducible, tile without visible seams, show grain contrast, and yield normal maps of unit
 * vectors facing out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>

#include "tools/assetgen/dds_writer.h"
#include "tools/assetgen/wood_texture.h"

using namespace vt::assetgen;

namespace {
// This reads in host byte order, which matches the little-endian DDS fields on little-endian
// hosts.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
Image Solid(int w, int h, int channels, std::vector<uint8_t> px) {
  Image im;
  im.width = w;
  im.height = h;
  im.channels = channels;
  im.pixels = std::move(px);
  return im;
}
}  // namespace

TEST(DdsWriter, HeaderAndLevelsAreWhatTheLoaderReads) {
  struct Case {
    int w, h, channels;
    uint32_t levels, pfFlags, bits;
  } cases[] = {{8, 4, 3, 4, 0x40, 24}, {4, 4, 4, 3, 0x41, 32}, {1, 1, 3, 1, 0x40, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 10 + c.channels);
    Image im = Solid(c.w, c.h, c.channels, std::vector<uint8_t>(c.w * c.h * c.channels));
    // Multiplying by 7 makes neighbouring bytes differ, so a swapped channel order would show.
    for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> b = EncodeDDS(MipChain(im));
    // The DDS magic is followed by the 124-byte header, so pixel data starts at byte 128.
    EXPECT_EQ(U32(b, 0), 0x20534444u);
    EXPECT_EQ(U32(b, 4), 124u);
    EXPECT_EQ(U32(b, 12), static_cast<uint32_t>(c.h));
    EXPECT_EQ(U32(b, 16), static_cast<uint32_t>(c.w));
    EXPECT_EQ(U32(b, 20), static_cast<uint32_t>(c.w * c.channels));
    EXPECT_EQ(U32(b, 28), c.levels);
    EXPECT_EQ(U32(b, 76), 32u);
    EXPECT_EQ(U32(b, 80), c.pfFlags);
    EXPECT_EQ(U32(b, 84), 0u);  // no four-character code: uncompressed
    EXPECT_EQ(U32(b, 88), c.bits);
    // Level k is (w >> k) x (h >> k), at least 1; the data ends with the last level.
    size_t expected = 128;
    for (uint32_t k = 0; k < c.levels; ++k)
      expected += static_cast<size_t>(std::max(1, c.w >> k)) * std::max(1, c.h >> k) * c.channels;
    EXPECT_EQ(b.size(), expected);
    // Pixels are stored blue first.
    EXPECT_EQ(b[128], im.pixels[2]);
    EXPECT_EQ(b[130], im.pixels[0]);
  }
}

TEST(DdsWriter, HalvingAveragesBlocksAndWrapsOddEdges) {
  // 2 x 2 -> the truncated mean of the four.
  Image a = Solid(2, 2, 3, {0, 10, 255, 1, 10, 255, 2, 10, 0, 4, 11, 0});
  Image h = HalveImage(a);
  ASSERT_EQ(h.width, 1);
  EXPECT_EQ(h.pixels, (std::vector<uint8_t>{1, 10, 127}));
  // 3 x 1 -> 1 x 1 from columns 0 and 1 (of row 0 and the wrapped row 0).
  Image odd = Solid(3, 1, 3, {100, 0, 0, 200, 0, 0, 50, 0, 0});
  Image ho = HalveImage(odd);
  ASSERT_EQ(ho.width, 1);
  ASSERT_EQ(ho.height, 1);
  EXPECT_EQ(ho.pixels[0], 150);
  // A chain ends at 1 x 1 even for oblong images.
  std::vector<Image> chain = MipChain(Solid(16, 2, 3, std::vector<uint8_t>(96, 9)));
  EXPECT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain.back().width, 1);
  EXPECT_EQ(chain.back().pixels, (std::vector<uint8_t>{9, 9, 9}));
}

TEST(WoodTexture, TilesWithoutSeamsAndIsReproducible) {
  for (const WoodParams& p : {BoardWood(), SquareWood(), LightPieceWood(), DarkPieceWood()}) {
    Image im = WoodImage(p, 128);
    EXPECT_EQ(im.pixels, WoodImage(p, 128).pixels);
    auto px = [&](int x, int y, int c) { return static_cast<int>(im.pixels[(y * 128 + x) * 3 + c]); };
    // Step across the wrap-around edge compared with steps inside the image.
    int inner = 0, edgeX = 0, edgeY = 0;
    for (int y = 0; y < 128; ++y)
      for (int c = 0; c < 3; ++c) {
        for (int x = 0; x + 1 < 128; ++x) inner = std::max(inner, std::abs(px(x + 1, y, c) - px(x, y, c)));
        edgeX = std::max(edgeX, std::abs(px(0, y, c) - px(127, y, c)));
        // This reuses y as the column index, which is valid only because the image is square.
        edgeY = std::max(edgeY, std::abs(px(y, 0, c) - px(y, 127, c)));
      }
    EXPECT_LE(edgeX, inner + 2);
    EXPECT_LE(edgeY, inner + 2);
    // It is wood, not a flat colour: grain lines make a real contrast.
    int lo = 255, hi = 0;
    // Only the first channel of each pixel is scanned for contrast.
    for (size_t i = 0; i < im.pixels.size(); i += 3) {
      lo = std::min(lo, static_cast<int>(im.pixels[i]));
      hi = std::max(hi, static_cast<int>(im.pixels[i]));
    }
    EXPECT_GT(hi - lo, 25);
  }
  EXPECT_NE(WoodImage(BoardWood(), 64).pixels, WoodImage(SquareWood(), 64).pixels);
}

TEST(WoodTexture, NormalMapHoldsUnitVectorsFacingOut) {
  Image n = WoodNormalMap(BoardWood(), 64, 3.0f);
  bool tilted = false;
  for (size_t i = 0; i < n.pixels.size(); i += 3) {
    double v[3];
    // Each byte maps from 0..255 to -1..1. The 0.02 length tolerance allows for 8-bit rounding.
    for (int k = 0; k < 3; ++k) v[k] = n.pixels[i + k] / 255.0 * 2 - 1;
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 0.02);
    EXPECT_GT(v[2], 0.3);
    tilted |= std::fabs(v[0]) > 0.1;
  }
  EXPECT_TRUE(tilted) << "the grain must show in the normal map";
}
