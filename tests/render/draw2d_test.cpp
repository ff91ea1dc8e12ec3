// 2D drawing and bitmap text, drawn into the back buffer and read back.
#include <GL/glew.h>

#include <filesystem>
#include <fstream>

#include "engine/assets/texture.h"
#include "engine/core/paths.h"
#include "engine/render/draw2d.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

// SetUp and TearDown both reset the font, blend mode and viewport, so each test starts from, and
// leaves behind, the same 2D state with the back buffer current.
class Draw2D : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetBuffer(BackBuffer());
    SetFont(nullptr);
    SetBlend(0);
    SetViewport(nullptr);
  }
  void TearDown() override {
    SetColor({1, 1, 1, 1});
    SetBlend(0);
    SetViewport(nullptr);
    SetFont(nullptr);
    RenderTest::TearDown();
  }
  // Clears the back buffer to the colour (0..1).
  void Clear(const TVec4& c) {
    // ClearBuffer clears with the current colour, so the colour set here stays current afterwards
    // until a test sets another.
    SetColor(c);
    ClearBuffer(2);
  }
  Image Read() {
    Image img;
    img.rgba = BackBuffer()->GetPixels(&img.w, &img.h);
    return img;
  }
  // A folder per test, named after the running test, so tests that write font files don't share
  // them; create_directories leaves an existing folder in place.
  std::filesystem::path Dir() {
    auto d = std::filesystem::temp_directory_path() /
             ("vt_draw2d_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(d);
    return d;
  }
};

// Coverage of the built-in glyph texture at texel (x, y).
int GlyphTexel(int x, int y) {
  const std::vector<uint8_t>* dds = FindEmbeddedFile("Arial9.dds");
  // Texel (x, y) starts at 128 + (y * 128 + x) * 4 in the file, and + 3 takes its fourth byte; for
  // example (2, 1) gives 128 + 130 * 4 + 3 = 651.
  return (*dds)[128 + (size_t(y) * 128 + size_t(x)) * 4 + 3];
}

TEST_F(Draw2D, BuiltInFontHasTheShapeOfItsFiles) {
  const std::vector<uint8_t>* dds = FindEmbeddedFile("Arial9.dds");
  ASSERT_NE(dds, nullptr);
  EXPECT_EQ(dds->size(), 65664u);  // 128-byte header + 128 x 128 x 4
  EXPECT_EQ(TextWidth(" "), 3);
  EXPECT_EQ(FontHeight(), 17);
  // A character the font lacks measures as glyph 0, the space.
  EXPECT_EQ(TextWidth("\xE9"), 3);
  EXPECT_EQ(TextWidth("\xFF"), 3);
  TGLFont* font = LoadFont("incbin::Arial9");
  ASSERT_NE(font, nullptr);
  TRef<TGLFont> hold(font);
  EXPECT_EQ(font->NUMFONTS, 95);
  EXPECT_EQ(font->SpaceWidth, 3);
  // Codes 33..126 are the 94 printable characters after the space; with the space as glyph 0 they
  // make the 95 glyphs.
  for (int code = 33; code <= 126; ++code) {
    const TGLFontInfo* g = font->GlyphFor((unsigned char)code);
    ASSERT_NE(g, nullptr);
    // Char holds the code as decimal text, for example "65" for 'A'.
    EXPECT_EQ(g->Char, std::to_string(code));
    EXPECT_EQ(g->Hgt, 17);
    EXPECT_GT(g->A + g->C, 0) << code;
    // x2 and y2 are texture coordinates, so they stay inside the unit square.
    EXPECT_LE(g->x2, 1.0f);
    EXPECT_LE(g->y2, 1.0f);
  }
  // TextWidth adds up A + C for each character, so "AB" is the two advances summed.
  EXPECT_EQ(TextWidth("AB"),
            font->GlyphFor('A')->A + font->GlyphFor('A')->C + font->GlyphFor('B')->A + font->GlyphFor('B')->C);
}

TEST_F(Draw2D, TextLightsTheGlyphPixelsAndMatchesItsWidth) {
  Clear({0, 0, 0, 1});
  SetColor({1, 1, 1, 1});
  SetBlend(2);  // additive over black: the screen shows the texel coverage itself
  const std::string text = "Hi, World!";
  const int x0 = 20, y0 = 30;
  DrawText(text, x0, y0);
  const Image img = Read();
  img.Dump("draw2d_text");
  ExpectNoGLError();

  // Lit pixels lie in the text's box, and span its measured width.
  int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
  // The 40 threshold skips faint edge pixels; the loop builds the bounding box of the remaining
  // lit pixels.
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      if (img.Luma(x, y) > 40)
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  const int width = TextWidth(text);
  // maxX stays at -1 only when no pixel passed the threshold.
  ASSERT_GE(maxX, 0) << "no text drawn";
  EXPECT_GE(minX, x0);
  EXPECT_LE(maxX, x0 + width);
  EXPECT_GE(maxX, x0 + width - 3);  // "!" ends at most its side bearing before the pen
  EXPECT_GE(minY, y0);
  // The text takes FontHeight rows, starting at y0 as its top row.
  EXPECT_LT(maxY, y0 + FontHeight());

  // The first glyph's cell on screen equals its cell in the texture.
  TGLFont* font = LoadFont("incbin::Arial9");
  ASSERT_NE(font, nullptr);
  TRef<TGLFont> hold(font);
  const TGLFontInfo* h = font->GlyphFor('H');
  // x1 and y1 are 0..1 texture coordinates; scaling by the texture's 128 texels and adding 0.5
  // rounds to a texel, for example 0.25 gives int(32.5) = 32.
  const int tx = int(h->x1 * 128 + 0.5f), ty = int(h->y1 * 128 + 0.5f);
  int lit = 0;
  for (int j = 0; j < h->Hgt; ++j)
    for (int i = 0; i < h->Wid; ++i) {
      const int want = GlyphTexel(tx + i, ty + j);
      // The glyph's pixels start A (its left bearing) past the pen at x0; with white drawn
      // additively over black, the red channel equals the texel coverage to within 3.
      EXPECT_NEAR(img.At(x0 + h->A + i, y0 + j).x, want, 3) << i << "," << j;
      lit += want > 128;
    }
  EXPECT_GT(lit, 15);  // the H has two stems and a bar

  // Drawing leaves blending off and the colour white.
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  GLfloat c[4];
  glGetFloatv(GL_CURRENT_COLOR, c);
  // White with alpha 1 sums to 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(c[0] + c[1] + c[2] + c[3], 4.0f);
}

TEST_F(Draw2D, TextColourTintsTheGlyphsAndOddTextIsSafe) {
  Clear({0, 0, 0, 1});
  SetColor({1, 0, 0, 1});
  SetBlend(2);
  DrawText("MMMM", 5, 5);
  DrawText("", 5, 100);
  // Far longer than the window, and characters the font lacks.
  DrawText(std::string(4000, 'W') + "\xE9\xFF\x01", 0, 150);
  const Image img = Read();
  float red = 0, other = 0;
  // Rows 5..21 are the font's 17 rows below y 5; with red paint added over black, green and blue
  // must stay exactly 0.
  for (int y = 5; y < 22; ++y)
    for (int x = 5; x < 5 + TextWidth("MMMM"); ++x) red += img.At(x, y).x, other += img.At(x, y).y + img.At(x, y).z;
  EXPECT_GT(red, 2000);
  EXPECT_EQ(other, 0);
  // The long line still reaches the window's right edge in the row 8 pixels below its top.
  EXPECT_GT(img.At(kWindowW - 3, 150 + 8).x + img.At(kWindowW - 6, 150 + 8).x + img.At(kWindowW - 9, 150 + 8).x, 0);
  EXPECT_EQ(img.Luma(5, 105), 0);
  // Width grows linearly, with no wrapping or clamping at the window's width.
  EXPECT_EQ(TextWidth(std::string(4000, 'W')), 4000 * TextWidth("W"));
  ExpectNoGLError();
}

TEST_F(Draw2D, EachBlendModeOfARectangleOverABackground) {
  const TVec4 bg(0.5f, 0.25f, 1.0f, 1), paint(0.8f, 0.4f, 0.2f, 0.5f);
  auto mix = [](float a, float b, float w) { return a * w + b * (1 - w); };
  // Worked values over bg (0.5, 0.25, 1): mode 1 mixes by alpha 0.5 (red 0.65); mode 2 adds and
  // saturates (0.5 + 0.8 clamps to 1); mode 3 multiplies (0.8 * 0.5 = 0.4); mode 4 multiplies and
  // doubles (2 * 0.4 * 0.25 = 0.2); mode 5 draws only when alpha passes a threshold between 0.4
  // and 0.6.
  struct Case {
    int mode;
    TVec4 paint;
    TVec3 want;  // 0..1
  } cases[] = {
      {0, paint, {0.8f, 0.4f, 0.2f}},
      {1, paint, {mix(0.8f, 0.5f, 0.5f), mix(0.4f, 0.25f, 0.5f), mix(0.2f, 1, 0.5f)}},
      {2, paint, {1.0f, 0.65f, 1.0f}},
      {3, paint, {0.4f, 0.1f, 0.2f}},
      {4, paint, {0.8f, 0.2f, 0.4f}},
      {5, TVec4(0.8f, 0.4f, 0.2f, 0.4f), {0.5f, 0.25f, 1.0f}},  // alpha 0.4 fails the test
      {5, TVec4(0.8f, 0.4f, 0.2f, 0.6f), {0.8f, 0.4f, 0.2f}},
      {9, paint, {0.8f, 0.4f, 0.2f}},  // unknown modes draw opaque
  };
  for (const Case& c : cases) {
    Clear(bg);
    SetColor(c.paint);
    SetBlend(c.mode);
    DrawRect(40, 50, 30, 20);
    const Image img = Read();
    // in lies inside the rectangle's 40..69 x 50..69 pixels; out at x 75 must keep the background
    // red, 0.5 * 255.
    const TVec3 in = img.At(55, 60), out = img.At(75, 60);
    EXPECT_NEAR(in.x, c.want.x * 255, 3) << "mode " << c.mode;
    EXPECT_NEAR(in.y, c.want.y * 255, 3) << "mode " << c.mode;
    EXPECT_NEAR(in.z, c.want.z * 255, 3) << "mode " << c.mode;
    EXPECT_NEAR(out.x, 0.5f * 255, 2) << "mode " << c.mode;
    // Every mode turns blending and the alpha test back off after the draw.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  }
  ExpectNoGLError();
}

TEST_F(Draw2D, RectanglesPointsAndLinesCoverTheirPixels) {
  Clear({0, 0, 0, 1});
  SetColor({1, 1, 1, 1});
  DrawRect(100, 100, -10, -5);  // mirrored: 90..99 x 95..99
  GLint front = 0;
  // A rectangle with a negative size must not leave the front-face winding flipped.
  glGetIntegerv(GL_FRONT_FACE, &front);
  EXPECT_EQ(front, GL_CCW);
  // Plot lights one pixel only, so its four neighbours listed below stay dark.
  Plot(5, 7);
  // Both end points are drawn: x 10 and x 30 are lit, x 31 is not.
  DrawLine(10, 200, 30, 200);
  DrawRect(200, 10, 1, 4);  // a one-pixel-wide rectangle: pixels y 10..13
  const Image img = Read();
  struct Px {
    int x, y;
    bool lit;
  } pixels[] = {
      {90, 95, true},   {99, 99, true},   {89, 97, false},  {100, 97, false}, {95, 94, false},
      {95, 100, false}, {5, 7, true},     {4, 7, false},    {6, 7, false},    {5, 8, false},
      {10, 200, true},  {30, 200, true},  {31, 200, false}, {20, 201, false}, {200, 10, true},
      {200, 13, true},  {200, 14, false}, {201, 11, false}, {200, 9, false},
  };
  // A pixel counts as lit when its luma is above 128.
  for (const Px& p : pixels) EXPECT_EQ(img.Luma(p.x, p.y) > 128, p.lit) << p.x << "," << p.y;
}

TEST_F(Draw2D, ImagesDrawAtTheirOwnSizeOrStretched) {
  TPixmap pm = TPixmap::Create(4, 2, TPixmap::kRGBA8888, 1);
  const uint8_t texels[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {128, 64, 32}};
  for (int i = 0; i < 8; ++i) {
    // Texel i goes in row i / 4 and column i % 4, four bytes each; for example i = 5 fills bytes
    // 4..7 of row 1.
    uint8_t* p = pm.Row(i / 4) + (i % 4) * 4;
    p[0] = texels[i][0], p[1] = texels[i][1], p[2] = texels[i][2], p[3] = 255;
  }
  TTexture* t = CreateTexture(4, 2, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->SetPixels(pm));
  TextureFilter(t, 3);  // nearest
  Clear({0, 0, 0, 1});
  SetColor({1, 1, 1, 1});
  DrawImage(t, 10, 20);
  // Eight by four pixels: each texel covers a 2 x 2 block.
  t->Draw(50, 20, 8, 4);  // twice the size
  const Image img = Read();
  for (int i = 0; i < 8; ++i) {
    // big reads the lower-right pixel of each 2 x 2 block, away from the block's edges; for i = 5
    // that is (53, 23).
    const TVec3 own = img.At(10 + i % 4, 20 + i / 4), big = img.At(50 + 2 * (i % 4) + 1, 20 + 2 * (i / 4) + 1);
    EXPECT_NEAR(own.x, texels[i][0], 2) << i;
    EXPECT_NEAR(own.y, texels[i][1], 2) << i;
    EXPECT_NEAR(own.z, texels[i][2], 2) << i;
    EXPECT_NEAR(big.x, texels[i][0], 2) << i;
    EXPECT_NEAR(big.z, texels[i][2], 2) << i;
  }
  // (14, 20) is just right of the 4-wide image and (10, 22) just below the 2-high one.
  EXPECT_EQ(img.Luma(14, 20), 0);
  EXPECT_EQ(img.Luma(10, 22), 0);
  EXPECT_EQ(DrawTextureScale().x, 1.0f);
  TRef<TTexture> release(t);
  ExpectNoGLError();
}

TEST_F(Draw2D, ViewportClipsFromTheTopLeft) {
  const TVec4 whole = GetViewport();
  EXPECT_EQ(whole.z, float(kWindowW));
  EXPECT_EQ(whole.w, float(kWindowH));
  Clear({0, 0, 0, 1});
  // x 10, y 0 from the top left, 50 wide and 20 high: pixels x 10..59, y 0..19.
  const TVec4 box(10, 0, 50, 20);
  SetViewport(&box);
  EXPECT_EQ(GetViewport().z, 50.0f);
  SetColor({1, 1, 1, 1});
  // The rectangle is bigger than the box, so only the clipping limits what is lit.
  DrawRect(0, 0, 100, 100);
  SetViewport(nullptr);
  EXPECT_EQ(GetViewport().w, float(kWindowH));
  const Image img = Read();
  EXPECT_GT(img.Luma(10, 0), 200);
  EXPECT_GT(img.Luma(59, 19), 200);
  // x 9 and x 60 are just outside the box's sides, and y 20 is just below it.
  EXPECT_EQ(img.Luma(9, 5), 0);
  EXPECT_EQ(img.Luma(60, 5), 0);
  EXPECT_EQ(img.Luma(30, 20), 0);
}

TEST(FontMetrics, IntegersParseLeniently) {
  // The cases expect leading spaces and a sign to be accepted and trailing text ignored, % to read
  // binary (101 is 5) and $ hex (1F is 31), 0 for no digits, and an overflow clamped to
  // 0x7fffffff.
  const std::pair<const char*, int> cases[] = {
      {"12", 12},  {"  -5", -5}, {"+7x", 7},
      {"%101", 5}, {"$1F", 31},  {"$", 0},
      {"abc", 0},  {"", 0},      {"99999999999", 0x7fffffff},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseFontInt(text), want) << text;
}

TEST_F(Draw2D, FontFilesAreCheckedAsTheyLoad) {
  const auto dir = Dir();
  const std::vector<uint8_t>* dds = FindEmbeddedFile("Arial9.dds");
  // Writes a copy of the built-in texture as name.dds, and name.ini only when metrics are given;
  // returns the path without an extension, as LoadFont takes it.
  auto write = [&](const std::string& name, const std::string& ini) {
    std::ofstream(dir / (name + ".dds"), std::ios::binary)
        .write(reinterpret_cast<const char*>(dds->data()), std::streamsize(dds->size()));
    if (!ini.empty()) std::ofstream(dir / (name + ".ini")) << ini;
    return (dir / name).string();
  };
  // Glyph B's X1 = 0.9 and X2 = 1.5 put its rectangle past the texture's edge.
  const std::string glyphs =
      "0Char=65\n0A=1\n0C=5\n0Wid=4\n0Hgt=9\n0X1=0\n0Y1=0\n0X2=0.5\n0Y2=0.5\n"
      "1Char=66\n1A=0\n1C=7\n1Wid=6\n1Hgt=11\n1X1=0.9\n1Y1=0\n1X2=1.5\n1Y2=0.2\n";
  struct Case {
    const char* name;
    std::string ini;
    bool loads;
  } cases[] = {
      {"good", "[Header]\nNumFont=2\nSpaceWidth=4\n\n[FontData]\n" + glyphs, true},
      {"toomany", "NumFont=300\n" + glyphs, false},
      {"negative", "NumFont=-1\n" + glyphs, false},
      {"noini", "", false},
  };
  for (const Case& c : cases) {
    TGLFont* f = LoadFont(write(c.name, c.ini));
    EXPECT_EQ(f != nullptr, c.loads) << c.name;
    if (!f) continue;
    TRef<TGLFont> hold(f);
    // Four header lines plus 18 glyph lines make 22; the blank line is not kept.
    EXPECT_EQ(f->ini_lines.size(), 22u);  // empty lines dropped
    // A is 1 + 5 = 6, the space is SpaceWidth 4, and B is 0 + 7 = 7.
    EXPECT_EQ(f->TextLen("A B"), 6 + 4 + 7);
    EXPECT_EQ(f->TextLen("Z"), 6);  // unclaimed: glyph 0
    // 11 is B's Hgt, not A's 9.
    EXPECT_EQ(f->GetHeight(), 11);
    EXPECT_EQ(f->GlyphFor('B')->x2, 0.0f);  // its rectangle left the texture
    EXPECT_EQ(f->GlyphFor('B')->C, 7);      // but it still advances
  }
  // Neither a .dds nor an .ini exists under this name.
  EXPECT_EQ(LoadFont((dir / "missing").string()), nullptr);
  // A missing metrics file is reported with the path looked for.
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadFont((dir / "noini").string()), nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Looked for \"" + (dir / "noini.ini").string() + "\""), std::string::npos) << log;
}

}  // namespace
}  // namespace render_test
