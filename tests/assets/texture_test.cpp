// Textures in a real GL context: DDS levels and quality, RAW data, created
// formats, read-back, saving and shared references.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "tests/assets/fixture.h"

using assets_test::ScratchDir;

namespace {

// Appends v in little-endian order, low byte first, as the DDS file layout needs.
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int k = 0; k < 4; ++k) o.push_back(uint8_t(v >> (8 * k)));
}

// An uncompressed BGRA DDS whose level k is filled with the byte value 10*(k+1).
std::vector<uint8_t> UncompressedDDS(int w, int h, int mips, bool truncate = false) {
  // Writes the DDS magic word, then the 31 words of the standard 124-byte header. Word 2 is
  // height, 3 width, 6 mipmap count, 18 pixel-format size, 19 its flags, 21 bit count and 26 caps.
  std::vector<uint8_t> o;
  Put32(o, 0x20534444);
  uint32_t hdr[31] = {};
  hdr[0] = 124;
  hdr[1] = 0x1007;
  hdr[2] = uint32_t(h);
  hdr[3] = uint32_t(w);
  hdr[6] = uint32_t(mips);
  hdr[18] = 32;
  hdr[19] = 0x41;
  hdr[21] = 32;
  hdr[26] = 0x1000;
  for (uint32_t v : hdr) Put32(o, v);
  // A mipmap count of 0 still writes one level.
  int levels = mips == 0 ? 1 : mips;
  for (int k = 0; k < levels; ++k) {
    // Each level halves both sides, with 1 as the floor. A 512 square with 10 levels therefore
    // ends at 1 by 1.
    int lw = std::max(1, w >> k), lh = std::max(1, h >> k);
    o.insert(o.end(), size_t(lw) * lh * 4, uint8_t(10 * (k + 1)));
  }
  // Dropping the last 7 bytes leaves the final level short of its declared size.
  if (truncate) o.resize(o.size() - 7);
  return o;
}

// Red ramps 0 to 255 across x and green ramps 0 to 255 down y. Blue is fixed at 128 and alpha
// falls by 4 per column; at x = 15 it is 195. The RGBA pixmap is converted to the requested format
// at the end.
TPixmap Gradient(int w, int h, int format) {
  TPixmap p = TPixmap::Create(w, h, TPixmap::kRGBA8888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.Row(y) + 4 * x;
      px[0] = uint8_t(x * 255 / std::max(1, w - 1));
      px[1] = uint8_t(y * 255 / std::max(1, h - 1));
      px[2] = 128;
      px[3] = uint8_t(255 - x * 4);
    }
  return p.Convert(format);
}

TEST(Texture, DDSLevelsFollowTheQualitySetting) {
  REQUIRE_GL();
  ScratchDir dir("dds");
  dir.Write("big.dds", UncompressedDDS(512, 512, 10));
  dir.Write("small.dds", UncompressedDDS(64, 64, 7));
  dir.Write("one.dds", UncompressedDDS(32, 32, 1));
  dir.Write("zero.dds", UncompressedDDS(32, 16, 0));
  struct Case {
    const char* file;
    int quality, width, firstByte, filter;
  } cases[] = {
      {"big.dds", 1, 512, 10, 1}, {"big.dds", 2, 256, 20, 1}, {"small.dds", 3, 64, 10, 1},
      {"one.dds", 1, 32, 10, 2},  {"zero.dds", 1, 32, 10, 2},  // no mipmap count: one level
  };
  for (const Case& c : cases) {
    SetTextureQuality(c.quality);
    TRef<TTexture> t(LoadTexture(dir.File(c.file)));
    ASSERT_TRUE(t) << c.file;
    EXPECT_EQ(t->Width(), c.width) << c.file << " q" << c.quality;
    EXPECT_EQ(t->reference->filter, c.filter) << c.file;
    auto px = t->GetPixels(0);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, c.width);
    EXPECT_EQ(px->Row(0)[0], c.firstByte) << c.file << " q" << c.quality;
  }
  // Texture quality is set by a free function that persists past this test, so it is put back to
  // full quality.
  SetTextureQuality(1);
}

TEST(Texture, BadFilesFailTheLoad) {
  REQUIRE_GL();
  ScratchDir dir("dds_bad");
  std::vector<uint8_t> notDDS = UncompressedDDS(8, 8, 1);
  notDDS[0] = 'X';
  std::vector<uint8_t> volume = UncompressedDDS(8, 8, 1);
  // Byte 4 + 4*i is the first byte of header word i. Word 27 holds the cube and volume bits, word
  // 26 the caps and word 3 the width.
  volume[4 + 27 * 4 + 2] = 0x20;  // caps2 volume bit 0x200000
  std::vector<uint8_t> fourcc = UncompressedDDS(8, 8, 1);
  fourcc[4 + 19 * 4] = 0x4;  // four-character code flag with code 0
  std::vector<uint8_t> cube = UncompressedDDS(8, 8, 1);
  cube[4 + 26 * 4] |= 0x8;
  cube[4 + 27 * 4 + 1] = 0x06;  // cube map with only +X: 0x200 | 0x400
  std::vector<uint8_t> huge = UncompressedDDS(8, 8, 1);
  huge[4 + 3 * 4 + 3] = 0x7f;  // width far beyond any card
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"truncated", UncompressedDDS(16, 16, 5, true)},
               {"bad magic", notDDS},
               {"volume", volume},
               {"unknown four-character code", fourcc},
               {"missing cube faces", cube},
               {"too wide", huge},
               {"one pixel high", UncompressedDDS(16, 1, 1)},
               {"raw not square", std::vector<uint8_t>(131070)}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    // The last case gets the .raw extension so the RAW loader reads it. The others are named
    // c0.dds to c6.dds.
    std::string name = "c" + std::to_string(k) + (k + 1 == std::size(cases) ? ".raw" : ".dds");
    dir.Write(name, cases[k].bytes);
    TTexture* t = nullptr;
    std::string log = CaptureLog([&] { t = LoadTexture(dir.File(name)); });
    EXPECT_EQ(t, nullptr) << cases[k].name;
    EXPECT_NE(log.find("Warning: Failed to load texture \"" + dir.File(name) + "\"."), std::string::npos)
        << cases[k].name << "\n"
        << log;
  }
  dir.Write("height.raw", std::vector<uint8_t>(131072));
  TRef<TTexture> raw(LoadTexture(dir.File("height.raw")));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Width(), 256);
  EXPECT_EQ(raw->Height(), 256);
  // With 1 as the second argument, a file that does not exist gives null and writes nothing to the
  // log.
  std::string log = CaptureLog([&] { EXPECT_EQ(LoadTexture("abstract::none.dds", 1), nullptr); });
  EXPECT_EQ(log, "");
}

TEST(Texture, SharedReferenceIsDeletedWithItsLastHandle) {
  REQUIRE_GL();
  ScratchDir dir("share");
  dir.Write("a.dds", UncompressedDDS(8, 8, 1));
  TTexture* a = nullptr;
  TTexture* b = nullptr;
  std::string log = CaptureLog([&] {
    a = LoadTexture(dir.File("a.dds"));
    b = LoadTexture(dir.File("a.dds"));
  });
  ASSERT_TRUE(a && b);
  // Each handle takes a reference so that each Release below drops the count by one.
  a->AddRef();
  b->AddRef();
  EXPECT_NE(a, b);
  // Two loads of the same file give distinct handles over one shared reference. They share one GL
  // name and a count of 2, and the file is read only once.
  EXPECT_EQ(a->Index(), b->Index());
  EXPECT_EQ(a->reference->refcount, 2);
  size_t first = log.find("Loading texture");
  EXPECT_EQ(log.find("Loading texture", first + 1), std::string::npos);
  unsigned name = a->Index();
  // Releasing one handle leaves the GL texture alive. The reference is deleted, and the GL name
  // freed, only when the second handle is released.
  log = CaptureLog([&] { a->Release(); });
  EXPECT_EQ(log.find("Deleting texture reference"), std::string::npos);
  EXPECT_TRUE(glIsTexture(name));
  log = CaptureLog([&] { b->Release(); });
  EXPECT_NE(log.find("Deleting texture reference \"" + dir.File("a.dds") + "\""), std::string::npos) << log;
  EXPECT_FALSE(glIsTexture(name));
}

TEST(Texture, CreatedFormatsUploadAndReadBack) {
  REQUIRE_GL();
  struct Case {
    int format, internal;
    int pixmapFormat;  // what SetPixels uploads (0: none)
  } cases[] = {
      {1, GL_LUMINANCE8, TPixmap::kI8}, {2, GL_ALPHA8, TPixmap::kA8},
      {3, GL_RGB8, TPixmap::kRGB888},   {4, GL_RGBA8, TPixmap::kRGBA8888},
      {5, GL_DEPTH_COMPONENT24, 0},     {6, GL_RGBA16F_ARB, 0},
      {8, GL_RGBA32F_ARB, 0},           {10, GL_DEPTH_COMPONENT32, 0},
  };
  for (const Case& c : cases) {
    TRef<TTexture> t(CreateTexture(16, 8, c.format));
    ASSERT_TRUE(t) << c.format;
    EXPECT_EQ(TextureFormat(t.get()), c.format);
    EXPECT_EQ(t->reference->format, c.internal) << c.format;
    EXPECT_EQ(t->Target(), GL_TEXTURE_2D);
    GLint w = 0;
    // Binding to unit 0 makes the level-0 width query below read this texture.
    t->Bind(0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 16) << c.format;
    if (!c.pixmapFormat) continue;
    // A new texture holds zeros, not whatever the driver's memory held.
    auto fresh = t->GetPixels();
    ASSERT_TRUE(fresh) << c.format;
    for (int y = 0; y < 8; ++y) {
      const unsigned char* row = fresh->Row(y);
      // The row is counted in bytes of the pixmap format: 16 pixels times 1, 3 or 4 bytes.
      const size_t bytes = size_t(16) * TPixmap::BytesPerPixel(c.pixmapFormat);
      EXPECT_EQ(std::count(row, row + bytes, 0), std::ptrdiff_t(bytes)) << "format " << c.format << " row " << y;
    }
    TPixmap src = Gradient(16, 8, c.pixmapFormat);
    // SetPixels followed by GetPixels must return the same format and identical bytes, row by row.
    ASSERT_TRUE(t->SetPixels(src));
    auto back = t->GetPixels();
    ASSERT_TRUE(back) << c.format;
    ASSERT_EQ(back->format, c.pixmapFormat);
    for (int y = 0; y < 8; ++y)
      EXPECT_EQ(0, std::memcmp(back->Row(y), src.Row(y), size_t(16) * TPixmap::BytesPerPixel(c.pixmapFormat)))
          << "format " << c.format << " row " << y;
  }
  // Every format is created, and cleared, without an OpenGL error.
  while (glGetError() != GL_NO_ERROR) {
  }
  // The error queue was drained just before, so each glGetError reports only the creation in that
  // iteration.
  for (int format = 1; format <= 11; ++format) {
    TRef<TTexture> t(CreateTexture(16, 8, format));
    if (format == 9 && !t) continue;  // packed float needs its extension
    EXPECT_TRUE(t) << format;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "format " << format;
  }
  // A height of 1 makes a 1D texture.
  TRef<TTexture> line(CreateTexture(32, 1, 4));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Target(), GL_TEXTURE_1D);
  // Starting the buffer at 0xAB means an all-zero count proves the driver wrote zeros.
  std::vector<unsigned char> texels(32 * 4, 0xAB);
  line->Bind(0);
  glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(std::count(texels.begin(), texels.end(), 0), std::ptrdiff_t(texels.size()));
  // A width past MaxTextureSize gives null. Format 12 throws instead.
  EXPECT_EQ(CreateTexture(MaxTextureSize() + 1, 4, 4), nullptr);
  EXPECT_THROW(CreateTexture(4, 4, 12), TRuntimeException);
}

TEST(Texture, BindAppliesFilterClampAndAnisotropy) {
  REQUIRE_GL();
  TRef<TTexture> t(CreateTexture(8, 8, 4));
  struct Case {
    int filter, trilinear, minFilter;
  } cases[] = {
      {3, 0, GL_NEAREST}, {2, 0, GL_LINEAR}, {1, 0, GL_NEAREST_MIPMAP_LINEAR}, {1, 1, GL_LINEAR_MIPMAP_LINEAR}};
  for (const Case& c : cases) {
    // TFilter sets trilinear filtering for all textures. Only filter 1, the mipmapped one, depends
    // on it: it chooses GL_NEAREST_MIPMAP_LINEAR or GL_LINEAR_MIPMAP_LINEAR.
    TFilter(c.trilinear);
    t->SetFilter(c.filter);
    GLint v = 0;
    // The query reads the texture bound to GL_TEXTURE_2D, so it sees t's state because t is still
    // bound after SetFilter.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    EXPECT_EQ(v, c.minFilter) << c.filter << "/" << c.trilinear;
  }
  TFilter(0);
  // The first argument clamps S to the edge and the second leaves T repeating.
  t->Clamp(1, 0, 1);
  GLint s = 0, tt = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &tt);
  EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(tt, GL_REPEAT);
  float before = GetAFilter();
  AFilter(MaxAFilter() * 2);
  EXPECT_EQ(GetAFilter(), before);  // above the card's maximum: unchanged
  // A value below 1 is raised to 1.
  AFilter(0.5f);
  EXPECT_EQ(GetAFilter(), 1.0f);
}

TEST(Texture, SaveWritesEachFormatAndRefusesOthers) {
  REQUIRE_GL();
  ScratchDir dir("save");
  TRef<TTexture> t(CreateTexture(8, 4, 4));
  TPixmap src = Gradient(8, 4, TPixmap::kRGBA8888);
  t->SetPixels(src);
  // An unsupported extension returns 0 and leaves no file behind.
  EXPECT_EQ(SaveTexture(t.get(), dir.File("x.gif")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.gif")));
  for (const char* ext : {"png", "jpg", "tga", "bmp", "dds"})
    EXPECT_EQ(SaveTexture(t.get(), dir.File(std::string("x.") + ext)), 1) << ext;
  TPixmap png;
  ASSERT_TRUE(LoadPixmap(dir.File("x.png"), png));
  ASSERT_EQ(png.width, 8);
  // PNG is lossless, so bottom row 3 matches all 32 bytes: 8 pixels times 4.
  EXPECT_EQ(0, std::memcmp(png.Row(3), src.Row(3), 32));
  TPixmap jpg;
  ASSERT_TRUE(LoadPixmap(dir.File("x.jpg"), jpg));
  // The JPEG comes back with 3 bytes per pixel. The red of pixel 7 is at 3*7 in it and at 4*7 in
  // the RGBA source.
  EXPECT_NEAR(jpg.Row(2)[3 * 7], src.Row(2)[4 * 7], 24);  // lossy, but near
  std::vector<uint8_t> tga, bmp;
  ASSERT_TRUE(ReadFileBytes(dir.File("x.tga"), tga));
  ASSERT_TRUE(ReadFileBytes(dir.File("x.bmp"), bmp));
  // An 18-byte TGA header plus 8 by 4 pixels of 4 bytes. Byte 16 is the 32-bit pixel depth.
  EXPECT_EQ(tga.size(), 18u + 8 * 4 * 4);
  EXPECT_EQ(tga[16], 32);
  // The bottom row comes first, pixel as B, G, R, 255.
  EXPECT_EQ(tga[18 + 2], src.Row(3)[0]);
  EXPECT_EQ(tga[18 + 3], 255);
  // A 54-byte BMP header plus 4 rows of 24 bytes (8 pixels times 3). Since 24 is a multiple of 4,
  // there is no row padding. Byte 54 + 2 is the red of the bottom row's first pixel.
  EXPECT_EQ(bmp.size(), 54u + 24 * 4);
  EXPECT_EQ(bmp[54 + 2], src.Row(3)[0]);
  // The saved DDS is DXT5 with a full chain and loads back.
  TRef<TTexture> dds(LoadTexture(dir.File("x.dds")));
  ASSERT_TRUE(dds);
  EXPECT_EQ(dds->Format(0), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
}

TEST(Texture, DXT5EncoderRoundTripsThroughTheDriver) {
  REQUIRE_GL();
  ScratchDir dir("dxt");
  TPixmap src = Gradient(64, 32, TPixmap::kRGBA8888);
  // Arguments 5 and 1 ask for DXT5 with a mipmap chain. The header must then record 7 levels for a
  // 64-wide image.
  ASSERT_TRUE(WriteDDS(src, dir.File("g.dds"), 5, 1));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(dir.File("g.dds"), bytes));
  TDDSImage img;
  ASSERT_TRUE(ParseDDS(bytes, img, nullptr));
  EXPECT_EQ(img.mipmapCount, 7);  // log2(64) + 1
  TRef<TTexture> t(LoadTexture(dir.File("g.dds")));
  ASSERT_TRUE(t);
  auto back = t->GetPixels(0);
  ASSERT_TRUE(back);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64 * 4; ++x) worst = std::max(worst, std::abs(back->Row(y)[x] - src.Row(y)[x]));
  EXPECT_LT(worst, 40);  // block compression error, not garbage
  // Level 6 of a 64-wide chain is 64 >> 6 = 1 pixel wide.
  auto last = t->GetPixels(6);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width, 1);

  // Uncompressed writing keeps the bytes exactly.
  ASSERT_TRUE(WriteDDS(src, dir.File("u.dds"), 0, 0));
  TRef<TTexture> u(LoadTexture(dir.File("u.dds")));
  ASSERT_TRUE(u);
  auto ub = u->GetPixels(0);
  for (int y = 0; y < 32; ++y) EXPECT_EQ(0, std::memcmp(ub->Row(y), src.Row(y), 64 * 4)) << y;
}

}  // namespace

namespace {

// Reads the 32-bit word at byte offset `at`. Offset 8 is the header flags, 20 the linear size or
// pitch, 28 the mipmap count, 80 the pixel-format flags, 84 the four-character code and 108 the
// caps.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

TEST(DDSWriter, HeaderFieldsAndOneDXT5Block) {
  TPixmap p = TPixmap::Create(4, 4, TPixmap::kRGBA8888);
  // Left half white with alpha 200, right half black with alpha 10.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t v = x < 2 ? 255 : 0;
      uint8_t* px = p.Row(y) + 4 * x;
      px[0] = px[1] = px[2] = v;
      px[3] = x < 2 ? 200 : 10;
    }
  std::vector<uint8_t> b = EncodeDDS(p, 5, 1);
  // 128 bytes of magic and header, then one 16-byte block for each of the 4x4, 2x2 and 1x1 levels.
  ASSERT_EQ(b.size(), 128u + 3 * 16);  // levels 4x4, 2x2, 1x1: one block each
  EXPECT_EQ(Word(b, 0), 0x20534444u);
  EXPECT_EQ(Word(b, 8), 0x1007u | 0x80000u);
  EXPECT_EQ(Word(b, 20), 16u);   // linear size: one block
  EXPECT_EQ(Word(b, 28), 3u);    // mipmap count: int(log2(4) + 1.5)
  EXPECT_EQ(Word(b, 80), 0x4u);  // four-character code present
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[84]), 4), "DXT5");
  EXPECT_EQ(Word(b, 108), 0x1000u);
  const uint8_t* blk = &b[128];
  EXPECT_EQ(blk[0], 200);  // largest alpha first
  EXPECT_EQ(blk[1], 10);
  // Alpha indices: 0 (=200) for the left columns, 1 (=10) for the right ones.
  uint64_t abits = 0;
  // The 16 alpha indices are 3 bits each in the 48 bits after the two end points. Pixel i is row
  // i/4, column i%4.
  for (int i = 0; i < 6; ++i) abits |= uint64_t(blk[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((abits >> (3 * i)) & 7, (i % 4) < 2 ? 0u : 1u) << i;
  uint16_t c0 = uint16_t(blk[8] | blk[9] << 8), c1 = uint16_t(blk[10] | blk[11] << 8);
  // Colour 0 is the end point with the larger 0xAARRGGBB value as a signed
  // integer: white with alpha 200 (0xC8FFFFFF) is negative, so black comes first.
  EXPECT_EQ(c0, 0x0000);
  EXPECT_EQ(c1, 0xFFFF);
  // Each row byte holds four 2-bit indices from the low bits up. Columns 0 and 1 use index 1,
  // white (c1), and columns 2 and 3 use index 0, black: 0b0101.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(blk[12 + j], 0x05) << j;  // indices 1,1,0,0 per row

  TPixmap rgb = TPixmap::Create(6, 2, TPixmap::kRGB888);
  // A 6 by 2 RGB image with no compression and no chain. Both sides are rounded up to multiples of
  // 4 in the header.
  std::vector<uint8_t> u = EncodeDDS(rgb, 0, 0);
  EXPECT_EQ(Word(u, 8), 0x1007u | 0x8u);
  EXPECT_EQ(Word(u, 12), 4u);      // height rounded up to 4
  EXPECT_EQ(Word(u, 16), 8u);      // width rounded up to 4
  EXPECT_EQ(Word(u, 20), 8u * 3);  // pitch of the rounded width
  EXPECT_EQ(Word(u, 80), 0x40u);   // RGB without alpha
  EXPECT_EQ(Word(u, 88), 24u);
  // The pixel data is 48 bytes: the two source rows at the 24-byte pitch.
  EXPECT_EQ(u.size(), 128u + 2 * 8 * 3);  // two rows a pitch apart
}

TEST(Texture, UncompressedCubeMapLoadsAllSixFaces) {
  REQUIRE_GL();
  ScratchDir dir("cube");
  std::vector<uint8_t> o;
  auto put = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) o.push_back(uint8_t(v >> (8 * k)));
  };
  put(0x20534444);
  // The words are header size, flags, height 8, width 8, pitch 0, depth 0 and one mipmap. Caps
  // 0x1008 and caps2 0x200 | 0xFC00 declare a cube map with all six faces.
  uint32_t h[31] = {124, 0x1007, 8, 8, 0, 0, 1};
  h[18] = 32;
  h[19] = 0x41;
  h[26] = 0x1008;
  h[27] = 0x200 | 0xFC00;
  for (uint32_t v : h) put(v);
  // Face f is filled with 40*(f+1), 40 through 240, so each face read back can be told apart.
  for (int f = 0; f < 6; ++f) o.insert(o.end(), 8 * 8 * 4, uint8_t(40 * (f + 1)));
  dir.Write("sky.dds", o);
  TRef<TTexture> t(LoadTexture(dir.File("sky.dds")));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Target(), GL_TEXTURE_CUBE_MAP);
  for (int f = 0; f < 6; ++f) {
    // The second argument of GetPixels picks the cube face.
    auto px = t->GetPixels(0, f);
    ASSERT_TRUE(px) << f;
    EXPECT_EQ(px->Row(3)[1], 40 * (f + 1)) << "face " << f;
  }
}

// Files of a few bytes whose headers declare gigabytes of pixels (the JPEG
// one found by the fuzzer): refused with a log line before any allocation.
TEST(Images, DeclaredSizesPastTheCapAreRefused) {
  // The fixture files are found through the VT_SOURCE_DIR environment variable, so the test fails
  // when it is unset.
  const char* src = std::getenv("VT_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  for (const char* name : {"png_huge_header.png", "jpg_huge_header_oom.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(src) + "/tests/assets/fixtures/" + name;
    TPixmap p;
    bool ok = true;
    std::string log = CaptureLog([&] { ok = LoadPixmap(path, p); });
    EXPECT_FALSE(ok);
    // A refused image leaves the pixmap with no pixel bytes.
    EXPECT_TRUE(p.pixels.empty());
    EXPECT_NE(log.find("Warning: Image \"" + path + "\" of "), std::string::npos) << log;
    // The cap is 268435456 bytes, which is 2^28 or 256 MiB.
    EXPECT_NE(log.find("is larger than the cap of 268435456 bytes; it is not read"), std::string::npos) << log;
  }
}

}  // namespace
