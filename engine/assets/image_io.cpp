// Image files: PNG and JPEG through libpng and libjpeg, TGA and BMP by hand,
// DDS through our own writer.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/assets/internal.h"
#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

using namespace vtassets;

namespace {

// EncodeTGA writes exactly this many bytes before the pixels: three single bytes, the 5-byte
// colour-map block, four 16-bit fields for origin and size, then depth and descriptor (3 + 5 + 8 +
// 2 = 18).
constexpr size_t kTGAHeaderBytes = 18;
constexpr uint8_t kTGATrueColour = 2;  // uncompressed true-colour image
constexpr uint8_t kTGAAlphaBits = 8;   // descriptor: 8 alpha bits, rows bottom first
// The 14-byte file header EncodeBMP writes ('B', 'M' and three 32-bit fields) plus the 40-byte
// info header, so pixels start at byte 54.
constexpr uint32_t kBMPHeaderBytes = 54;
constexpr uint32_t kBMPInfoBytes = 40;
constexpr uint32_t kBMPPixelsPerMetre = 2834;  // 72 dots per inch
constexpr int kPNGCompression = 5;
// Larger images are refused before their pixels are allocated: a file of a
// few bytes can declare any size. The decoded pixels (and the JPEG decoder's
// own buffers) stay within the cap of whole-file reads.
constexpr uint32_t kMaxImageSide = 65536;
constexpr size_t kMaxImageBytes = kMaxFileBytes;

// Refuses a declared size before any pixel buffer exists, logging a warning. The product is taken
// in 64 bits, so the largest allowed sides (65536 x 65536 x 4 = 2^34) cannot wrap. For example,
// 4096 x 4096 needs 67108864 bytes, which is then compared against kMaxImageBytes.
bool ImageFits(const std::string& path, uint32_t width, uint32_t height) {
  if (width <= kMaxImageSide && height <= kMaxImageSide && uint64_t(width) * height * 4 <= kMaxImageBytes) return true;
  AppLog("Image " + Quote(path) + " of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels is larger than the cap of " + std::to_string(kMaxImageBytes) + " bytes; it is not read",
         kLogWarning);
  return false;
}

// The pixmap is first converted to 8 bits per channel, RGBA when it has alpha and RGB otherwise,
// so each Row matches the colour type given to png_set_IHDR.
bool WritePNG(const TPixmap& src, const std::string& path) {
  TPixmap p = src.Convert(src.HasAlpha() ? TPixmap::kRGBA8888 : TPixmap::kRGB888);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Any libpng error raised later in this function jumps back here. The structs are destroyed and
  // the file is closed, but the partly written file is left on disk.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  // zlib level on its 0–9 scale.
  png_set_compression_level(png, kPNGCompression);
  png_set_IHDR(png, info, uint32_t(p.width), uint32_t(p.height), 8,
               p.format == TPixmap::kRGBA8888 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y) png_write_row(png, p.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A failing fclose (for example an unflushed write) makes the whole save fail.
  return std::fclose(f) == 0;
}

// mgr must stay the first member: libjpeg only holds a pointer to it, and JpegExit casts that
// pointer back to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the caller's
// setjmp.
void JpegExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

bool WriteJPEG(const TPixmap& src, const std::string& path, int quality) {
  TPixmap p = src.Convert(TPixmap::kRGB888);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  // Errors from any later libjpeg call, including create, land here.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(p.width);
  c.image_height = JDIMENSION(p.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&c, TRUE);
  // Each jpeg_write_scanlines call consumes one row and advances next_scanline, so this visits
  // rows top to bottom.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = p.Row(int(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// Uses libpng's simplified API. Setting format to PNG_FORMAT_RGBA after the header read makes
// libpng convert any source type to 8-bit RGBA, written with the pixmap's pitch as the row stride.
bool ReadPNG(const std::string& path, const std::vector<uint8_t>& bytes, TPixmap& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  img.format = PNG_FORMAT_RGBA;
  // A zero side or an oversized image is refused here, before the pixmap is allocated.
  if (img.width == 0 || img.height == 0 || !ImageFits(path, img.width, img.height)) {
    png_image_free(&img);
    return false;
  }
  TPixmap p = TPixmap::Create(int(img.width), int(img.height), TPixmap::kRGBA8888, 4);
  if (!png_image_finish_read(&img, nullptr, p.pixels.data(), p.pitch, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out = std::move(p);
  return true;
}

bool ReadJPEG(const std::string& path, const std::vector<uint8_t>& bytes, TPixmap& out) {
  jpeg_decompress_struct c;
  JpegError err;
  // The pixels live on the heap behind a pointer fixed before setjmp: an
  // error while rows are decoded jumps back past no destructor, and the
  // pixels still go when the function returns.
  const auto p = std::make_unique<TPixmap>();
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  c.mem->max_memory_to_use = long(kMaxImageBytes);  // a larger need is an error, not an allocation
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // The size is checked after the header is parsed and before jpeg_start_decompress, so no output
  // buffers exist yet for a refused image.
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || !ImageFits(path, c.image_width, c.image_height)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  // Requests three-component RGB output to match the kRGB888 rows that follow.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  *p = TPixmap::Create(int(c.output_width), int(c.output_height), TPixmap::kRGB888, 4);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = p->Row(int(c.output_scanline));
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  out = std::move(*p);
  return true;
}

}  // namespace

// Rows are written bottom first, as the descriptor byte declares, and each pixel in B, G, R, A
// order: an RGBA pixel (10, 20, 30, 255) becomes 30, 20, 10, 255.
std::vector<uint8_t> EncodeTGA(const TPixmap& pixmap) {
  TPixmap p = pixmap.Convert(TPixmap::kRGBA8888);
  std::vector<uint8_t> o;
  o.reserve(kTGAHeaderBytes + size_t(p.width) * p.height * 4);
  o.push_back(0);  // no image id
  o.push_back(0);  // no colour map
  o.push_back(kTGATrueColour);
  AppendU16(o, 0);  // colour-map fields: 16, 16 and 8 bits of 0
  AppendU16(o, 0);
  o.push_back(0);
  AppendU16(o, 0);  // x and y origin
  AppendU16(o, 0);
  AppendU16(o, uint16_t(p.width));
  AppendU16(o, uint16_t(p.height));
  o.push_back(32);  // bits per pixel
  o.push_back(kTGAAlphaBits);
  for (int y = p.height - 1; y >= 0; --y) {
    const uint8_t* r = p.Row(y);
    for (int x = 0; x < p.width; ++x, r += 4) o.insert(o.end(), {r[2], r[1], r[0], r[3]});
  }
  return o;
}

// Each BMP row is padded to a multiple of 4 bytes. A width of 5 gives 15 pixel bytes and (15 + 3)
// / 4 * 4 = 16. The height is stored positive, so rows go bottom first.
std::vector<uint8_t> EncodeBMP(const TPixmap& pixmap, TBMPSizeField sizeField) {
  TPixmap p = pixmap.Convert(TPixmap::kRGB888);
  const uint32_t rowBytes = uint32_t(3 * p.width + 3) / 4 * 4;
  const uint32_t imageBytes = rowBytes * uint32_t(p.height);
  std::vector<uint8_t> o{'B', 'M'};
  o.reserve(kBMPHeaderBytes + imageBytes);
  AppendU32(o, imageBytes + kBMPHeaderBytes);
  AppendU32(o, 0);
  AppendU32(o, kBMPHeaderBytes);  // where the pixels start
  AppendU32(o, kBMPInfoBytes);
  AppendU32(o, uint32_t(p.width));
  AppendU32(o, uint32_t(p.height));
  AppendU16(o, 1);   // planes
  AppendU16(o, 24);  // bits per pixel
  AppendU32(o, 0);   // no compression
  // The image-size field holds either the real pixel byte count or the info-header size, as the
  // caller chooses; SavePixmap asks for the latter.
  AppendU32(o, sizeField == TBMPSizeField::Real ? imageBytes : kBMPInfoBytes);
  AppendU32(o, kBMPPixelsPerMetre);
  AppendU32(o, kBMPPixelsPerMetre);
  AppendU32(o, 0);  // colours used
  AppendU32(o, 0);  // important colours
  for (int y = p.height - 1; y >= 0; --y) {
    const uint8_t* r = p.Row(y);
    size_t start = o.size();
    for (int x = 0; x < p.width; ++x) o.insert(o.end(), {r[3 * x + 2], r[3 * x + 1], r[3 * x]});
    // Zero-fills the row out to rowBytes after its B, G, R triples.
    o.resize(start + rowBytes, 0);
  }
  return o;
}

// The writer is chosen by the lower-cased extension, and an unknown one fails. A path with an
// embedded NUL is refused because c_str would end it early and open a different file.
bool SavePixmap(const TPixmap& pm, const std::string& path, int quality) {
  std::string ext = ToLower(ExtractExt(path));
  if (pm.width <= 0 || pm.height <= 0 || HasNul(path)) return false;
  if (ext == "png") return WritePNG(pm, path);
  if (ext == "jpg" || ext == "jpeg") return WriteJPEG(pm, path, quality);
  if (ext == "dds") return WriteDDS(pm, path, 5, 1);
  std::vector<uint8_t> bytes;
  // Saved images carry no alpha: a texture's TGA is written from its colours.
  if (ext == "tga")
    bytes = EncodeTGA(pm.Convert(TPixmap::kRGB888));
  else if (ext == "bmp")
    bytes = EncodeBMP(pm, TBMPSizeField::Forty);
  else
    return false;
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

// The whole file is read, then decoded by extension. Only PNG, JPEG and uncompressed DDS are read
// here, so TGA and BMP give false.
bool LoadPixmap(const std::string& path, TPixmap& out) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  std::string ext = ToLower(ExtractExt(path));
  if (ext == "png") return ReadPNG(path, bytes, out);
  if (ext == "jpg" || ext == "jpeg") return ReadJPEG(path, bytes, out);
  if (ext == "dds") {
    TDDSImage img;
    // Compressed DDS data has no pixmap form here. Only the first level is copied: 4-byte blocks
    // as BGRA, anything else as BGR.
    if (!ParseDDS(bytes, img, nullptr) || img.compressed) return false;
    const auto& L = img.levels[0];
    TPixmap p = TPixmap::Create(L.width, L.height, img.blockBytes == 4 ? TPixmap::kBGRA8888 : TPixmap::kBGR888, 1);
    // Copying the smaller of the two sizes keeps either buffer from being overrun. A short level
    // leaves the rest of the pixmap as Create made it.
    std::memcpy(p.pixels.data(), img.data.data() + L.offset, std::min(L.size, p.pixels.size()));
    out = std::move(p);
    return true;
  }
  return false;
}
