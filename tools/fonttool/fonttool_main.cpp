// fonttool: bakes a TrueType (or any FreeType-readable) font into the
// engine's bitmap font: N.dds, an uncompressed 32-bit RGBA glyph texture
// (white glyphs, coverage in all four channels so that alpha and additive
// blending both work), and N.ini, the glyph metrics read by LoadFont.
//
//   fonttool [options] font.ttf outbase
//     --pixels N        em size in pixels (default 14)
//     --cell-height H   height of every glyph cell (default: the font's line height)
//     --space-width W   advance of the space character (default: the font's)
//     --texture S       side of the square texture (default 128)
//     --first C --last C  character codes baked (default 32 .. 126)
//     --embed FILE --function NAME  also writes a C++ source whose function
//                       NAME registers both files as embedded files
//                       under the base name of outbase
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/assetgen/dds_writer.h"

namespace {

struct Options {
  std::string font, out, embed, function = "RegisterBakedFont";
  int pixels = 14, cellHeight = 0, spaceWidth = -1, texture = 128, first = 32, last = 126;
};

struct Glyph {
  int code = 0, a = 0, c = 0, wid = 0, hgt = 0, x = 0, y = 0;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "fonttool: %s\n", message.c_str());
  return 1;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

std::string CArray(const std::string& name, const std::string& bytes) {
  std::ostringstream s;
  s << "  static const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) s << (i % 24 ? "" : "\n    ") << unsigned(uint8_t(bytes[i])) << ",";
  s << "\n  };\n";
  return s.str();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--pixels")
      o.pixels = std::atoi(next().c_str());
    else if (a == "--cell-height")
      o.cellHeight = std::atoi(next().c_str());
    else if (a == "--space-width")
      o.spaceWidth = std::atoi(next().c_str());
    else if (a == "--texture")
      o.texture = std::atoi(next().c_str());
    else if (a == "--first")
      o.first = std::atoi(next().c_str());
    else if (a == "--last")
      o.last = std::atoi(next().c_str());
    else if (a == "--embed")
      o.embed = next();
    else if (a == "--function")
      o.function = next();
    else
      plain.push_back(a);
  }
  if (plain.size() != 2) return Fail("usage: fonttool [options] font.ttf outbase (see the source's head)");
  o.font = plain[0];
  o.out = plain[1];
  if (o.pixels < 1 || o.texture < 8 || o.texture > 4096 || o.first < 1 || o.last > 254 || o.first > o.last)
    return Fail("bad size, texture or character range");
  if (o.last - o.first + 1 > 255) return Fail("at most 255 glyphs");

  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib)) return Fail("FreeType does not start");
  if (FT_New_Face(lib, o.font.c_str(), 0, &face)) return Fail("cannot read the font " + o.font);
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(o.pixels))) return Fail("the font has no size " + std::to_string(o.pixels));
  const int ascender = int(face->size->metrics.ascender >> 6);
  const int natural = ascender - int(face->size->metrics.descender >> 6);
  const int cell = o.cellHeight > 0 ? o.cellHeight : natural;
  // A cell taller than the font's line centres the line in it.
  const int baseline = ascender + (cell - natural) / 2;

  const int side = o.texture;
  vt::assetgen::Image image;
  image.width = image.height = side;
  image.channels = 4;
  image.pixels.assign(size_t(side) * side * 4, 0);

  std::vector<Glyph> glyphs;
  int penX = 0, penY = 0, spaceAdvance = 0;
  for (int code = o.first; code <= o.last; ++code) {
    if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
      return Fail("cannot render character " + std::to_string(code));
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    int advance = int(std::lround(slot->advance.x / 64.0));
    if (code == 32) spaceAdvance = advance;
    // The space glyph also serves characters the font lacks: it advances by
    // the space width.
    if (code == 32 && o.spaceWidth >= 0) advance = o.spaceWidth;
    Glyph g;
    g.code = code;
    g.wid = int(bm.width);
    g.hgt = cell;
    g.a = bm.width ? slot->bitmap_left : 0;
    g.c = advance - g.a;
    if (penX + g.wid > side) penX = 0, penY += cell + 1;
    if (penY + cell > side) return Fail("the glyphs do not fit a " + std::to_string(side) + " texture; use --texture");
    g.x = penX;
    g.y = penY;
    const int top = baseline - slot->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int ty = penY + top + int(r);
      if (ty < penY || ty >= penY + cell) continue;  // clipped to the cell
      for (unsigned col = 0; col < bm.width; ++col) {
        const uint8_t v = bm.buffer[r * unsigned(bm.pitch) + col];
        uint8_t* p = &image.pixels[(size_t(ty) * side + size_t(penX) + col) * 4];
        p[0] = p[1] = p[2] = p[3] = v;
      }
    }
    penX += g.wid + 1;
    glyphs.push_back(g);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  std::ostringstream ini;
  ini << "[Header]\nMajorVer=4\nMinorVer=0\nNumFont=" << glyphs.size()
      << "\nSpaceWidth=" << (o.spaceWidth >= 0 ? o.spaceWidth : spaceAdvance) << "\n[FontData]\n";
  const double s = side;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    ini << i << "Char=" << g.code << "\n" << i << "A=" << g.a << "\n" << i << "C=" << g.c << "\n";
    ini << i << "Wid=" << g.wid << "\n" << i << "Hgt=" << g.hgt << "\n";
    ini << i << "X1=" << g.x / s << "\n" << i << "Y1=" << g.y / s << "\n";
    ini << i << "X2=" << (g.x + g.wid) / s << "\n" << i << "Y2=" << (g.y + g.hgt) / s << "\n";
  }
  const std::vector<uint8_t> ddsBytes = vt::assetgen::EncodeDDS({image});
  const std::string dds(ddsBytes.begin(), ddsBytes.end());
  if (!WriteBytes(o.out + ".dds", dds) || !WriteBytes(o.out + ".ini", ini.str()))
    return Fail("cannot write " + o.out + ".dds / .ini");
  if (!o.embed.empty()) {
    const std::string name = BaseName(o.out);
    std::ostringstream cpp;
    cpp << "// Generated by tools/fonttool from " << BaseName(o.font) << "; do not edit.\n";
    cpp << "#include \"engine/core/paths.h\"\n\nvoid " << o.function << "() {\n";
    cpp << CArray("dds", dds) << CArray("ini", ini.str());
    cpp << "  RegisterEmbeddedFile(\"" << name << ".dds\", dds, sizeof dds);\n";
    cpp << "  RegisterEmbeddedFile(\"" << name << ".ini\", ini, sizeof ini);\n}\n";
    if (!WriteBytes(o.embed, cpp.str())) return Fail("cannot write " + o.embed);
  }
  return 0;
}
