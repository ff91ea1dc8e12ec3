/*
 * Turns a 3- or 4-channel image into an uncompressed DDS file with every mip level. WriteDDS
 * checks the image, MipChain builds the levels by repeated HalveImage calls, and EncodeDDS writes
 * the header words and pixel bytes. The bytes go to a ".tmp" file that is then renamed onto the
 * target path.
 */
#include "tools/assetgen/dds_writer.h"

#include <filesystem>
#include <fstream>

#include "engine/assets/dds_format.h"

namespace vt::assetgen {

namespace {
// Little-endian, lowest byte first; for example, 124 becomes 7C 00 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

Image HalveImage(const Image& src) {
  Image dst;
  // Sides halve with floor and never go below 1; for example, 5 × 1 becomes 2 × 1.
  dst.width = std::max(1, src.width / 2);
  dst.height = std::max(1, src.height / 2);
  dst.channels = src.channels;
  dst.pixels.resize(static_cast<size_t>(dst.width) * dst.height * dst.channels);
  const int c = src.channels;
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      // The modulo changes an index only when the source side is 1, where column or row 0 is
      // averaged with itself. For an odd side such as 5, the destination has 2 pixels and the last
      // source column is never sampled.
      int x0 = (2 * x) % src.width, x1 = (2 * x + 1) % src.width;
      int y0 = (2 * y) % src.height, y1 = (2 * y + 1) % src.height;
      for (int k = 0; k < c; ++k) {
        auto at = [&](int px, int py) { return src.pixels[(static_cast<size_t>(py) * src.width + px) * c + k]; };
        int sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
        // Integer division truncates; for example, samples 1, 1, 1 and 2 sum to 5 and give 1.
        dst.pixels[(static_cast<size_t>(y) * dst.width + x) * c + k] = static_cast<uint8_t>(sum / 4);
      }
    }
  return dst;
}

std::vector<Image> MipChain(const Image& base) {
  std::vector<Image> levels{base};
  while (levels.back().width > 1 || levels.back().height > 1) levels.push_back(HalveImage(levels.back()));
  return levels;
}

std::vector<uint8_t> EncodeDDS(const std::vector<Image>& levels) {
  std::vector<uint8_t> out;
  const Image& top = levels.front();
  const bool alpha = top.channels == 4;
  using namespace vt::dds;
  Put32(out, kMagic);
  Put32(out, kHeaderBytes);
  Put32(out, kFlagsRequired | kFlagPitch | kFlagMipmapCount);
  Put32(out, static_cast<uint32_t>(top.height));
  Put32(out, static_cast<uint32_t>(top.width));
  // Bytes per row of the top level only; for example, 512 × 3 = 1536.
  Put32(out, static_cast<uint32_t>(top.width * top.channels));  // pitch
  Put32(out, 0);                                                // depth
  Put32(out, static_cast<uint32_t>(levels.size()));
  for (int i = 0; i < kReservedWords; ++i) Put32(out, 0);
  Put32(out, kPixelFormatBytes);
  Put32(out, alpha ? kPixelRGB | kPixelAlpha : kPixelRGB);
  Put32(out, 0);  // no four-character code
  Put32(out, alpha ? 32 : 24);
  Put32(out, kRedMask);
  Put32(out, kGreenMask);
  Put32(out, kBlueMask);
  Put32(out, alpha ? kAlphaMask : 0);
  // The complex and mipmap caps are set only when more than one level exists, so a 1 × 1 base gets
  // the texture cap alone.
  Put32(out, kCapsTexture | (levels.size() > 1 ? kCapsComplex | kCapsMipmap : 0));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  // The source stores R first; each pixel is written as B, G, R, then alpha for 4 channels. Levels
  // follow one another, largest first, with no padding.
  for (const Image& lv : levels)
    for (size_t p = 0; p < lv.pixels.size(); p += lv.channels) {
      out.push_back(lv.pixels[p + 2]);
      out.push_back(lv.pixels[p + 1]);
      out.push_back(lv.pixels[p]);
      if (alpha) out.push_back(lv.pixels[p + 3]);
    }
  return out;
}

bool WriteDDS(const std::string& path, const Image& base, std::string* error) {
  // Rejects empty sides, channel counts other than 3 or 4, and pixel buffers whose size is not
  // width × height × channels.
  if (base.width <= 0 || base.height <= 0 || (base.channels != 3 && base.channels != 4) ||
      base.pixels.size() != static_cast<size_t>(base.width) * base.height * base.channels) {
    if (error) *error = "bad image for " + path;
    return false;
  }
  std::vector<uint8_t> bytes = EncodeDDS(MipChain(base));
  namespace fs = std::filesystem;
  std::error_code ec;
  // A failed directory creation is not reported here; it surfaces when the ".tmp" file cannot be
  // written.
  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path(), ec);
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
      if (error) *error = "cannot write " + tmp;
      return false;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    if (error) *error = "cannot rename " + tmp + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace vt::assetgen
