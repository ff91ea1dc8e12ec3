// The DDS header layout, shared by the engine's reader and writer
// (engine/assets/dds.cpp) and the data generator (tools/assetgen). Header-only
// and free of engine types, so the tools build without the engine.
#pragma once

#include <cstdint>

namespace vt::dds {

inline constexpr uint32_t kMagic = 0x20534444;  // "DDS "
inline constexpr uint32_t kHeaderBytes = 124;   // after the magic
inline constexpr uint32_t kPixelFormatBytes = 32;
inline constexpr int kReservedWords = 11;  // between the mipmap count and the pixel format
// Header flags: caps, height, width and pixel format are always there; then
// the pitch (uncompressed) or the linear size (compressed), and the mipmap
// count when there are levels.
inline constexpr uint32_t kFlagsRequired = 0x1007;
inline constexpr uint32_t kFlagPitch = 0x8;
inline constexpr uint32_t kFlagMipmapCount = 0x20000;
inline constexpr uint32_t kFlagLinearSize = 0x80000;
// Pixel-format flags.
inline constexpr uint32_t kPixelAlpha = 0x1;
inline constexpr uint32_t kPixelFourCC = 0x4;
inline constexpr uint32_t kPixelRGB = 0x40;
// Channel masks of uncompressed pixels (stored blue, green, red, alpha).
inline constexpr uint32_t kRedMask = 0xFF0000, kGreenMask = 0xFF00, kBlueMask = 0xFF, kAlphaMask = 0xFF000000;
// Caps words.
inline constexpr uint32_t kCapsComplex = 0x8;
inline constexpr uint32_t kCapsTexture = 0x1000;
inline constexpr uint32_t kCapsMipmap = 0x400000;
inline constexpr uint32_t kCaps2Cubemap = 0x200;
inline constexpr uint32_t kCaps2FirstFace = 0x400;  // +X; the next five faces double it in turn
inline constexpr uint32_t kCaps2Volume = 0x200000;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

}  // namespace vt::dds
