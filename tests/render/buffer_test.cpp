// Render buffers: attachments by flags, copies, read-back and image files.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/assets/texture.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

using Buffers = RenderTest;

TEST_F(Buffers, AttachmentsFollowTheFlags) {
  const struct {
    int flags;
    int colours;
    bool depth;
  } cases[] = {{7, 2, true}, {1, 0, true}, {2, 1, false}, {31, 4, true}, {8, 0, false}, {256, 0, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.flags);
    TBuffer* b = Own(CreateBuffer(64, 32, c.flags));
    ASSERT_NE(b, nullptr);
    int n = 0;
    for (int i = 0; i < 4; ++i) n += GetColorBuffer(b, i) != nullptr;
    EXPECT_EQ(n, c.colours);
    EXPECT_EQ(b->colorattachments, c.colours);
    EXPECT_EQ(GetDepthBuffer(b) != nullptr, c.depth);
    // Without any texture the buffer reports the window's size.
    EXPECT_EQ(b->Width(), (c.colours || c.depth) ? 64 : kWindowW);
    EXPECT_EQ(CurrentBuffer(), BackBuffer()) << "creation keeps the current buffer";
  }
  // The shadow-map buffer's depth texture must compare against the stored depth rather than return
  // it raw; the texture is unbound again afterwards so the bind does not leak into later GL calls.
  TBuffer* shadow = Own(CreateBuffer(64, 64, VT_BUFFER_SHADOWMAP));
  GLint mode = 0;
  glBindTexture(GL_TEXTURE_2D, GetDepthBuffer(shadow)->Index());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(mode, GL_COMPARE_R_TO_TEXTURE);
}

// Requesting twice GL_MAX_TEXTURE_SIZE (with a limit of 16384, a width of 32768) must return null
// and leave everything as it was: the current buffer, framebuffer binding 0 and no pending GL
// error.
TEST_F(Buffers, CreationFailsCleanlyBeyondTheTextureLimit) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  TBuffer* before = CurrentBuffer();
  EXPECT_EQ(CreateBuffer(maxSize * 2, 16, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1), nullptr);
  EXPECT_EQ(CurrentBuffer(), before);
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  EXPECT_EQ(bound, 0);
  ExpectNoGLError();
}

// Buffer a is cleared red and b green, so after the copy b's first pixel tells which one it came
// from.
TEST_F(Buffers, ClearAndReadBackAndCopies) {
  TBuffer* a = Own(CreateBuffer(16, 8, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1));
  TBuffer* b = Own(CreateBuffer(16, 8, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1));
  SetBuffer(a);
  SetClearDrawColor(1, 0, 0, 1);
  ClearBuffer(3);
  SetBuffer(b);
  SetClearDrawColor(0, 1, 0, 1);
  ClearBuffer(3);
  // The clear colour is reset to white so later clears do not inherit green.
  SetClearDrawColor(1, 1, 1, 1);
  int w = 0, h = 0;
  // GetPixels returns four bytes per pixel, so px[0] and px[1] are the red and green of the first
  // pixel.
  std::vector<uint8_t> px = a->GetPixels(&w, &h);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 8);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  CopyBuffer(a, a, 3);  // onto itself: nothing
  // After this copy b reads red (255, 0) where its own clear left green.
  CopyBuffer(a, b, 2);
  EXPECT_EQ(CurrentBuffer(), b) << "the copy keeps the current buffer";
  px = b->GetPixels(&w, &h);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  SetBuffer(BackBuffer());
}

TEST_F(Buffers, ImageFiles) {
  // Only the first pixel is given; the remaining 36 bytes are zero.
  const uint8_t rgba[5 * 2 * 4] = {10, 20, 30, 255};
  std::vector<uint8_t> bmp = EncodeBMP(rgba, 5, 2);
  ASSERT_EQ(bmp.size(), 54u + 16u * 2u);  // rows of 15 bytes padded to 16
  EXPECT_EQ(bmp[0], 'B');
  // Bytes 2 and 3 hold the file size little-endian: 54 + 32 = 86.
  EXPECT_EQ(bmp[2] | (bmp[3] << 8), 54 + 32);
  EXPECT_EQ(bmp[28], 24);
  // Bottom row first: the first pixel of the file is (0, 1), the top-left
  // pixel (10, 20, 30) starts the second row, stored blue first.
  EXPECT_EQ(bmp[54 + 16], 30);
  EXPECT_EQ(bmp[54 + 16 + 2], 10);

  // TGA rows are not padded: an 18-byte header plus 5 × 2 × 4 = 40 bytes of pixels.
  std::vector<uint8_t> tga = EncodeTGA(rgba, 5, 2);
  ASSERT_EQ(tga.size(), 18u + 5 * 2 * 4);
  // The header checks are image type 2 (uncompressed true colour), width 5, height 2, 32 bits per
  // pixel and 8 alpha bits.
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[12], 5);
  EXPECT_EQ(tga[14], 2);
  EXPECT_EQ(tga[16], 32);
  EXPECT_EQ(tga[17], 8);
  EXPECT_EQ(tga[18 + 5 * 4], 30);  // second row in the file is the top row

  TBuffer* b = Own(CreateBuffer(8, 4, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0));
  SetBuffer(b);
  ClearBuffer(3);
  SetBuffer(BackBuffer());
  const auto dir = std::filesystem::temp_directory_path();
  const struct {
    const char* name;
    int ok;
  } files[] = {{"vt_render_save.BMP", 1},
               {"vt_render_save.tga", 1},
               {"vt_render_save.png", 1},
               {"vt_render_save.JPG", 1},
               {"vt_render_save.gif", 0}};
  // Each file is removed before saving, so exists() reflects this save and not a leftover.
  // Upper-case extensions are accepted, while .gif must return 0 and write nothing.
  for (auto& f : files) {
    const std::string path = (dir / f.name).string();
    std::remove(path.c_str());
    EXPECT_EQ(SaveBuffer(b, path, 90), f.ok) << f.name;
    EXPECT_EQ(std::filesystem::exists(path), f.ok == 1) << f.name;
    std::remove(path.c_str());
  }
}

// A checkerboard of hard edges: low JPEG quality must blur it and shrink the
// file, high quality must stay close to the buffer's own pixels.
TEST_F(Buffers, JpegQualityIsHonoured) {
  TBuffer* b = Own(CreateBuffer(32, 32, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0));
  SetBuffer(b);
  glEnable(GL_SCISSOR_TEST);
  // Each 2×2 cell is cleared through the scissor. For example, x=2, y=0 gives (2+0)/2 = 1, which
  // is odd, so that cell is dark; x=0, y=0 gives 0, so that cell is light.
  for (int y = 0; y < 32; y += 2)
    for (int x = 0; x < 32; x += 2) {
      glScissor(x, y, 2, 2);
      const bool on = ((x + y) / 2) % 2 == 0;
      const float grey = on ? 0.9f : 0.1f;  // grey levels: chroma subsampling plays no part
      glClearColor(grey, grey, grey, 1.f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  glDisable(GL_SCISSOR_TEST);
  int w = 0, h = 0;
  const std::vector<uint8_t> truth = b->GetPixels(&w, &h);
  SetBuffer(BackBuffer());
  ASSERT_EQ(w * h, 32 * 32);

  const auto dir = std::filesystem::temp_directory_path();
  struct Result {
    uintmax_t bytes;
    double error;
  };
  // Each save reloads its JPEG and averages the absolute difference over the RGB bytes only,
  // skipping alpha (x % 4 == 3). It divides by 32 × 32 × 3 = 3072 samples.
  auto save = [&](int quality) {
    const std::string path = (dir / ("vt_render_quality" + std::to_string(quality) + ".jpg")).string();
    EXPECT_EQ(SaveBuffer(b, path, quality), 1);
    Result r{std::filesystem::file_size(path), 0};
    TPixmap pm;
    EXPECT_TRUE(LoadPixmap(path, pm));
    const TPixmap rgba = pm.Convert(TPixmap::kRGBA8888);
    EXPECT_EQ(rgba.width, 32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x)
        if (x % 4 != 3) r.error += std::abs(int(rgba.Row(y)[x]) - int(truth[size_t(y) * w * 4 + x]));
    r.error /= double(w * h * 3);
    std::remove(path.c_str());
    return r;
  };
  // Low quality must give a smaller file with more than twice the error, while high quality stays
  // within 8 levels on average.
  const Result low = save(10), high = save(95);
  EXPECT_LT(low.bytes, high.bytes);
  EXPECT_GT(low.error, 2 * high.error);
  EXPECT_LT(high.error, 8.0);
}

}  // namespace
}  // namespace render_test
