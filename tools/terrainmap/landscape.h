#pragma once
// A test landscape without downloaded data: fractal value noise from a fixed
// seed as a 16-bit height grid, and an alpha map weighting four layers by
// height and slope. The same seed always gives the same bytes.
#include <cstdint>
#include <string>
#include <vector>

struct TLandscape {
  int resolution = 0;
  std::vector<uint16_t> heights;  // x + y * resolution
  std::vector<uint8_t> alpha;     // RGBA per sample, x + y * resolution
};

// `octaves` layers of value noise, each twice as fine and half as strong.
TLandscape MakeLandscape(int resolution, uint32_t seed = 1, int octaves = 6);
// The ".raw" height map: resolution^2 little-endian 16-bit samples.
std::vector<uint8_t> LandscapeRaw(const TLandscape& l);
// The alpha map as an uncompressed 32-bit DDS (one level, rows from grid row 0).
std::vector<uint8_t> LandscapeAlphaDDS(const TLandscape& l);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
