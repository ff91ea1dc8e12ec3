// Bitmap fonts and 2D drawing: text, rectangles, points, lines and images in
// the current buffer's pixel coordinates, with the program-wide 2D state.
#include "engine/render/draw2d.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>

#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/buffer.h"
#include "engine/render/internal.h"
#include "engine/render/renderer.h"

namespace {

// Create appends ".dds" and ".ini" to this name to find the default font's texture and metrics.
constexpr const char* kDefaultFont = "incbin::Arial9";
// Rectangle textures address texels in pixels rather than 0..1, so DrawImage scales the texture
// coordinates of DrawRect by the texture's size for them.
constexpr int kRectangleTarget = 34037;  // GL_TEXTURE_RECTANGLE_ARB

// The program-wide 2D drawing state.
struct T2DState {
  TVec4 color{1, 1, 1, 1};
  // Mode passed to ApplyBlend by every draw; 0, like any value outside 1..5, enables neither
  // blending nor alpha testing.
  int blend = 0;
  // Loaded on first use by DrawText, TextWidth or FontHeight when nothing has been set.
  TRef<TGLFont> font;
  // False: GetViewport reports the whole graphics area, and scissoring is off.
  bool hasViewport = false;
  TVec4 viewport;
  // Upper texture coordinates DrawRect uses; it is (1, 1) except while DrawImage draws a rectangle
  // texture.
  TVec2 textureScale{1, 1};
};
T2DState& State() {
  static T2DState state;
  return state;
}

// Blending is enabled here but disabled by the caller after its primitive; mode 5 enables alpha
// testing without choosing an alpha function.
void ApplyBlend(int mode) {
  switch (mode) {
    case 1:
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case 2:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case 3:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ZERO, GL_SRC_COLOR);
      break;
    case 4:
      glEnable(GL_BLEND);
      glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
      break;
    case 5:
      glEnable(GL_ALPHA_TEST);
      break;
    default:
      break;
  }
  // 2D drawing is fixed-function, whatever program the last pass left bound.
  glUseProgram(0);
}

void ApplyColor() {
  const TVec4& c = State().color;
  glColor4f(c.x, c.y, c.z, c.w);
}

void ResetColorAndBlend() {
  glColor4f(1, 1, 1, 1);
  glDisable(GL_BLEND);
}

// Written as a negation so that NaN, which fails both comparisons, also counts as outside: 1.2 and
// NaN give true, 0.5 gives false.
bool DiffersFromZeroToOne(float v) { return !(v >= 0 && v <= 1); }

}  // namespace

// ---- TGLFont ---------------------------------------------------------------------

TGLFont::~TGLFont() {
  for (TGLFontInfo*& g : F) delete g, g = nullptr;
  // Drops the reference LoadFontTexture took.
  if (TexInd) TexInd->Release();
}

// Reads leading blanks, an optional sign, then "%" for binary, "$" for hex or decimal digits,
// stopping at the first character that is not a digit of that base: "$1F" gives 31, "-%101" gives
// -5, "12ab" gives 12, and empty or unparseable text gives 0.
int ParseFontInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '%')
    base = 2, ++i;
  else if (i < text.size() && text[i] == '$')
    base = 16, ++i;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    int digit = -1;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
    if (value > 0x7fffffffLL) value = 0x7fffffffLL;  // saturates rather than wraps
  }
  // A saturated negative value gives -2147483647.
  return int(negative ? -value : value);
}

// CharLookup maps a byte to a glyph index; the result is the slot in F and may be null, which
// every caller skips.
const TGLFontInfo* TGLFont::GlyphFor(unsigned char code) const {
  const int index = code < kTableSize ? CharLookup[code] : 0;  // 255 has no slot: glyph 0
  return F[size_t(index)];
}

int TGLFont::GetHeight() {
  // 0 means not yet computed, so a font whose glyphs are all 0 tall is scanned again on every
  // call.
  if (MaxHeight) return MaxHeight;
  for (const TGLFontInfo* g : F)
    if (g && g->Hgt > MaxHeight) MaxHeight = g->Hgt;
  return MaxHeight;
}

bool TGLFont::Create(const std::string& name) {
  // The metrics are read only once the texture has loaded; on failure LoadFont deletes the
  // half-built font.
  if (!LoadFontTexture(name + ".dds")) return false;
  return LoadFontIni(name + ".ini");
}

// Emits one quad's four corners and must run between glBegin(GL_QUADS) and glEnd; s1..s2 span the
// width, t1 is the top edge at y, and z is negated.
void TGLFont::DrawQuadRT(float x, float y, float width, float height, float z, float s1, float s2, float t1, float t2) {
  glTexCoord2f(s1, t1);
  glVertex3f(x, y, -z);
  glTexCoord2f(s2, t1);
  glVertex3f(x + width, y, -z);
  glTexCoord2f(s2, t2);
  glVertex3f(x + width, y + height, -z);
  glTexCoord2f(s1, t2);
  glVertex3f(x, y + height, -z);
}

bool TGLFont::LoadFontTexture(const std::string& path) {
  TTexture* t = LoadTexture(path, 0);
  if (!t) return false;
  // Taking the new reference before releasing the old keeps a texture alive when LoadTexture
  // returns the one already held.
  t->AddRef();
  if (TexInd) TexInd->Release();
  TexInd = t;
  return true;
}

// Takes the first line containing the key anywhere and returns the text after its first '=' up to
// the next '=' or the line's end: "0Wid=7" gives "7"; a missing key gives "", which ParseFontInt
// reads as 0.
std::string TGLFont::GetIniLineByKey(const std::string& key) const {
  for (const std::string& line : ini_lines) {
    if (line.find(key) == std::string::npos) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return "";
    const size_t end = line.find('=', eq + 1);
    return line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  }
  return "";
}

bool TGLFont::LoadFontIni(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) {
    AppLog("Failed to load font metrics " + Quote(path) + ": file not found.\n" + SearchReport(path), kLogWarning);
    return false;
  }
  for (std::string& line : lines)
    if (!line.empty()) ini_lines.push_back(std::move(line));
  const int count = ParseFontInt(GetIniLineByKey("NumFont"));
  // Counts outside 0..kTableSize are rejected before any glyph is allocated.
  if (count < 0 || count > kTableSize) {
    AppLog("Failed to load font metrics " + Quote(path) + ": bad glyph count " + std::to_string(count) + ".",
           kLogWarning);
    return false;
  }
  NUMFONTS = count;
  SpaceWidth = ParseFontInt(GetIniLineByKey("SpaceWidth"));
  for (int i = 0; i < NUMFONTS; ++i) {
    auto* g = new TGLFontInfo;
    F[size_t(i)] = g;
    const std::string n = std::to_string(i);
    g->Char = GetIniLineByKey(n + "Char=");
    const int code = ParseFontInt(g->Char);
    // Only codes 1..254 get a lookup entry; a later glyph with the same code replaces an earlier
    // one.
    if (code >= 1 && code <= 254) CharLookup[size_t(code)] = i;
    g->A = ParseFontInt(GetIniLineByKey(n + "A="));
    g->C = ParseFontInt(GetIniLineByKey(n + "C="));
    g->Wid = ParseFontInt(GetIniLineByKey(n + "Wid="));
    g->Hgt = ParseFontInt(GetIniLineByKey(n + "Hgt="));
    g->x1 = std::strtof(GetIniLineByKey(n + "X1=").c_str(), nullptr);
    g->y1 = std::strtof(GetIniLineByKey(n + "Y1=").c_str(), nullptr);
    g->x2 = std::strtof(GetIniLineByKey(n + "X2=").c_str(), nullptr);
    g->y2 = std::strtof(GetIniLineByKey(n + "Y2=").c_str(), nullptr);
    // A glyph whose rectangle leaves the texture, or whose size is negative,
    // keeps its advance but draws nothing.
    if (DiffersFromZeroToOne(g->x1) || DiffersFromZeroToOne(g->y1) || DiffersFromZeroToOne(g->x2) ||
        DiffersFromZeroToOne(g->y2) || g->Wid < 0 || g->Hgt < 0) {
      AppLog("Font " + Quote(path) + ": glyph " + n + " lies outside its texture; it draws nothing.", kLogWarning);
      g->Wid = std::max(g->Wid, 0);
      g->Hgt = std::max(g->Hgt, 0);
      // Zeroed coordinates make x2 > x1 false, so DrawText skips the quad while A and C still
      // advance the pen.
      g->x1 = g->y1 = g->x2 = g->y2 = 0;
    }
  }
  return true;
}

// Sums SpaceWidth per space and A + C per glyph, the same advance DrawText uses; Wid does not
// count. Glyphs with A=1, C=6 and A=0, C=7 give 14 for two characters.
int TGLFont::TextLen(const std::string& text) const {
  int width = 0;
  for (unsigned char ch : text) {
    if (ch == ' ') {
      width += SpaceWidth;
    } else if (const TGLFontInfo* g = GlyphFor(ch)) {
      width += g->A + g->C;
    }
  }
  return width;
}

void TGLFont::DrawText(float x, float y, const std::string& text, float z) {
  if (text.empty()) return;
  if (!TexInd || !TexInd->IsValid() || NUMFONTS == 0) {
    // A font whose files failed (TextWidth and FontHeight take one without
    // checking) has nothing to draw.
    AppLog("Text " + Quote(text.substr(0, 32)) + " not drawn: the font has no glyphs.", kLogWarning);
    return;
  }
  // The texture chooses the target to enable, so rectangle and ordinary textures both work.
  const GLenum target = GLenum(TexInd->Target());
  glEnable(target);
  TexInd->Bind(0);
  // Culling is off while the quads are drawn, so their winding under the pixel projection does not
  // matter.
  glDisable(GL_CULL_FACE);
  glBegin(GL_QUADS);
  for (unsigned char ch : text) {
    if (ch == ' ') {
      x += float(SpaceWidth);
      continue;
    }
    const TGLFontInfo* g = GlyphFor(ch);
    if (!g) continue;
    // The quad starts A pixels past the pen and the pen then moves C past that, so each glyph
    // advances A + C.
    const float left = x + float(g->A);
    if (g->Wid > 0 && g->Hgt > 0 && g->x2 > g->x1)
      DrawQuadRT(left, y, float(g->Wid), float(g->Hgt), z, g->x1, g->x2, g->y1, g->y2);
    x = left + float(g->C);
  }
  glEnd();
  glEnable(GL_CULL_FACE);
  glDisable(target);
}

// ---- commands ------------------------------------------------------------------------

TVec2 DrawTextureScale() { return State().textureScale; }

// Only stored: each draw call applies it.
void SetBlend(int mode) { State().blend = mode; }

void SetColor(const TVec4& color) {
  State().color = color;
  // The clear colour follows the draw colour.
  SetClearDrawColor(color.x, color.y, color.z, color.w);
}

void SetColorf(float red, float green, float blue, float alpha) { SetColor(TVec4(red, green, blue, alpha)); }

// Null switches scissoring off. Otherwise the rectangle is x, y, width, height from the top left;
// glScissor counts from the bottom, so with a graphics height of 600, (10, 20, 100, 50) gives a
// scissor y of 530.
void SetViewport(const TVec4* rectangle) {
  T2DState& s = State();
  if (!rectangle) {
    s.hasViewport = false;
    glDisable(GL_SCISSOR_TEST);
    return;
  }
  s.hasViewport = true;
  s.viewport = *rectangle;
  const TVec4& r = *rectangle;
  glEnable(GL_SCISSOR_TEST);
  glScissor(int(r.x), int(float(GraphicsHeight()) - r.y - r.w), int(r.z), int(r.w));
}

TVec4 GetViewport() {
  const T2DState& s = State();
  if (s.hasViewport) return s.viewport;
  return TVec4(0, 0, float(GraphicsWidth()), float(GraphicsHeight()));
}

// Null when the renderer is not ready or either file fails; a failed font is deleted here.
TGLFont* LoadFont(const std::string& name) {
  if (!RendererReady("LoadFont")) return nullptr;
  auto* font = new TGLFont;  // count 0: the caller holds it
  if (font->Create(name)) return font;
  delete font;
  return nullptr;
}

// Null clears the current font, so the next text call loads the default.
void SetFont(TGLFont* font) { State().font.reset(font); }

void DrawText(const std::string& text, int x, int y) {
  if (!RendererReady("DrawText")) return;
  T2DState& s = State();
  if (!s.font) {
    TGLFont* font = LoadFont(kDefaultFont);
    if (!font) RuntimeError(std::string("Failed to load default font ") + Quote(kDefaultFont) + ".");
    s.font.reset(font);
  }
  // Blend, colour and the three states restored after the text are shared with every other 2D
  // draw.
  ApplyBlend(s.blend);
  ApplyColor();
  s.font->DrawText(float(x), float(y), text, 0);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glColor4f(1, 1, 1, 1);
}

namespace {
// Unlike DrawText, keeps the font even when Create fails, so it is not reloaded on every
// measurement; TGLFont::DrawText then logs and draws nothing with it.
TGLFont& CurrentOrDefaultFont() {
  T2DState& s = State();
  if (!s.font) {
    s.font.reset(new TGLFont);
    s.font->Create(kDefaultFont);  // unchecked: measuring never fails the program
  }
  return *s.font;
}
}  // namespace

// Both measure the default font, which is a texture: 0 before start-up.
int TextWidth(const std::string& text) { return RendererReady("TextWidth") ? CurrentOrDefaultFont().TextLen(text) : 0; }

int FontHeight() { return RendererReady("FontHeight") ? CurrentOrDefaultFont().GetHeight() : 0; }

void Plot(int x, int y) {
  if (!RendererReady("Plot")) return;
  ApplyBlend(State().blend);
  ApplyColor();
  glBegin(GL_POINTS);
  // The half-pixel offset puts the point on the centre of pixel (x, y) under the pixel projection.
  glVertex2f(float(x) + 0.5f, float(y) + 0.5f);
  glEnd();
  ResetColorAndBlend();
}

void DrawLine(int x1, int y1, int x2, int y2) {
  if (!RendererReady("DrawLine")) return;
  // A zero-length line is drawn as its single pixel.
  if (x1 == x2 && y1 == y2) return Plot(x1, y1);
  ApplyBlend(State().blend);
  ApplyColor();
  glBegin(GL_LINES);
  glVertex2f(float(x1) + 0.5f, float(y1) + 0.5f);
  glVertex2f(float(x2) + 0.5f, float(y2) + 0.5f);
  glEnd();
  // Lines leave out their last pixel; the point sets it.
  glBegin(GL_POINTS);
  glVertex2f(float(x2) + 0.5f, float(y2) + 0.5f);
  glEnd();
  ResetColorAndBlend();
}

void DrawRect(int x, int y, int width, int height) {
  if (!RendererReady("DrawRect")) return;
  if (width == 1 && height == 1) return Plot(x, y);
  // A rectangle one pixel thin fills as a quad too: drivers differ on the
  // first pixel of a line, the quad covers exactly x .. x + width - 1 and
  // y .. y + height - 1.
  if (width == 0 || height == 0) return;
  ApplyBlend(State().blend);
  // A rectangle with exactly one negative side mirrors the quad: width -10, height 5 gives a
  // product of -50 and a clockwise front face.
  glFrontFace(long(width) * height >= 0 ? GL_CCW : GL_CW);
  glDisable(GL_CULL_FACE);
  ApplyColor();
  // Texture coordinates span 0..ts, i.e. 0..1 normally or the texture's pixel size for a rectangle
  // texture.
  const TVec2 ts = State().textureScale;
  const float fx = float(x), fy = float(y), fw = float(width), fh = float(height);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(fx, fy);
  glTexCoord2f(0, ts.y);
  glVertex2f(fx, fy + fh);
  glTexCoord2f(ts.x, ts.y);
  glVertex2f(fx + fw, fy + fh);
  glTexCoord2f(ts.x, 0);
  glVertex2f(fx + fw, fy);
  glEnd();
  ResetColorAndBlend();
  glDisable(GL_ALPHA_TEST);
  // Front face and culling go back to counter-clockwise and on after the quad.
  glFrontFace(GL_CCW);
  glEnable(GL_CULL_FACE);
}

void DrawImage(TTexture* texture, int x, int y, int width, int height) {
  if (!RendererReady("DrawImage")) return;
  if (!texture || !texture->IsValid()) {
    AppLog("DrawImage: no texture to draw.", kLogWarning);
    return;
  }
  // -1 means the texture's own size at level 0.
  if (width == -1) width = texture->Width(0);
  if (height == -1) height = texture->Height(0);
  const int target = texture->Target();
  // A 256x128 rectangle texture makes DrawRect's coordinates run to (256, 128); the scale is put
  // back to (1, 1) after the draw.
  if (target == kRectangleTarget) State().textureScale = TVec2(float(texture->Width(0)), float(texture->Height(0)));
  glEnable(GLenum(target));
  texture->Bind(0);
  DrawRect(x, y, width, height);
  glDisable(GLenum(target));
  State().textureScale = TVec2(1, 1);
}
