// Uncompressed DDS files with full mipmap chains for the generated textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::assetgen {

// Pixels row by row from the top; 3 (RGB) or 4 (RGBA) bytes per pixel.
struct Image {
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;
};

// Half-size level: each pixel the truncated mean of a 2 x 2 block; an odd
// side wraps to column / row 0, which keeps tiling textures seamless.
Image HalveImage(const Image& src);
// The image and every halved level down to 1 x 1.
std::vector<Image> MipChain(const Image& base);
// DDS bytes: 124-byte header (mipmap count, pitch), then the levels largest
// first, pixels as B, G, R (and A for 4 channels).
std::vector<uint8_t> EncodeDDS(const std::vector<Image>& levels);
bool WriteDDS(const std::string& path, const Image& base, std::string* error);

}  // namespace vt::assetgen
