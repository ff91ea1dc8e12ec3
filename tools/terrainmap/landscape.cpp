/*
 * Builds a test terrain that is the same for the same inputs and turns it into bytes.
 * MakeLandscape adds octaves of smoothed value noise and stretches the sums over the full 16-bit
 * range. Each lattice value comes from an integer hash of the point and the seed. It then derives
 * RGBA layer weights for each sample from its height and forward slope. LandscapeRaw and
 * LandscapeAlphaDDS only read a finished TLandscape and build byte buffers with the little-endian
 * Put16/Put32, which WriteBytes stores on disk.
 */
#include "tools/terrainmap/landscape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Integer hash of a lattice point: the same everywhere, no tables.
float Lattice(int x, int y, uint32_t seed) {
  // Unsigned arithmetic wraps, so negative coordinates hash as well as positive ones.
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  // Keeps the low 24 bits, which a float holds exactly, so the result lies in 0..1 inclusive.
  return float(h & 0xffffff) / float(0xffffff);
}

// Smoothstep: 0 and 1 map to themselves with zero slope, so neighbouring cells join without
// creases, and 0.5 stays 0.5.
float Smooth(float t) { return t * t * (3 - 2 * t); }

float ValueNoise(float x, float y, uint32_t seed) {
  // floor, not truncation, so a negative coordinate such as -0.5 falls in cell -1 with fraction
  // 0.5.
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = Smooth(x - x0), fy = Smooth(y - y0);
  const float a = Lattice(x0, y0, seed), b = Lattice(x0 + 1, y0, seed);
  const float c = Lattice(x0, y0 + 1, seed), d = Lattice(x0 + 1, y0 + 1, seed);
  // Bilinear blend of the four corners: the bottom pair is mixed by fx, then moved toward the
  // mixed top pair by fy, so the result stays within the corners' range.
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Appends the low 16 bits, low byte first.
void Put16(std::vector<uint8_t>* o, uint32_t v) {
  o->push_back(uint8_t(v));
  o->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* o, uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}

}  // namespace

TLandscape MakeLandscape(int resolution, uint32_t seed, int octaves) {
  TLandscape l;
  // A resolution of zero or below gives an empty landscape with resolution 0.
  if (resolution <= 0) return l;
  l.resolution = resolution;
  const size_t n = size_t(resolution) * resolution;
  std::vector<float> h(n);
  float lo = 1e30f, hi = -1e30f;
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x) {
      // The first octave spans 4 lattice cells across the grid at any resolution: at 256, freq is
      // 1/64, so x=255 samples at about 3.98.
      float sum = 0, amp = 1, freq = 4.0f / resolution;
      for (int o = 0; o < octaves; ++o) {
        // Each octave has its own seed, so the octaves are not scaled copies of one another.
        sum += amp * ValueNoise(x * freq, y * freq, seed + uint32_t(o) * 101u);
        amp *= 0.5f;
        freq *= 2;
      }
      h[size_t(x) + size_t(y) * resolution] = sum;
      lo = std::min(lo, sum);
      hi = std::max(hi, sum);
    }
  l.heights.resize(n);
  // Maps the lowest sum to 0 and the highest to 65535. A flat field, as with octaves <= 0, gives
  // all zeros instead of a division by zero.
  for (size_t i = 0; i < n; ++i) l.heights[i] = uint16_t(hi > lo ? (h[i] - lo) / (hi - lo) * 65535.0f : 0);
  // Layer 1 (red) on the heights, 2 (green) on slopes, 3 (blue) in the
  // hollows; alpha stays 0.
  l.alpha.assign(n * 4, 0);
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x) {
      const size_t i = size_t(x) + size_t(y) * resolution;
      const float v = l.heights[i] / 65535.0f;
      // Forward differences: on the last row and column the neighbour is the sample itself, so
      // that difference is 0.
      const int xr = std::min(x + 1, resolution - 1), yr = std::min(y + 1, resolution - 1);
      const float slope = std::fabs(l.heights[size_t(xr) + size_t(y) * resolution] - float(l.heights[i])) +
                          std::fabs(l.heights[size_t(x) + size_t(yr) * resolution] - float(l.heights[i]));
      // Ramps from 0 at height 0.6 to 255 at 0.85, e.g. v=0.7 gives 0.4*255 = 102.
      l.alpha[i * 4 + 0] = uint8_t(std::clamp((v - 0.6f) * 4, 0.0f, 1.0f) * 255);
      // The slope is in 16-bit height units: a sum of 1000 gives 127, and 2000 or more gives 255.
      l.alpha[i * 4 + 1] = uint8_t(std::clamp(slope / 2000.0f, 0.0f, 1.0f) * 255);
      // Ramps from 0 at height 0.3 up to 255 at 0.05 and below.
      l.alpha[i * 4 + 2] = uint8_t(std::clamp((0.3f - v) * 4, 0.0f, 1.0f) * 255);
    }
  return l;
}

std::vector<uint8_t> LandscapeRaw(const TLandscape& l) {
  std::vector<uint8_t> out;
  out.reserve(l.heights.size() * 2);
  // There is no header, so a reader must know the resolution: the size is 2*resolution^2 bytes.
  for (uint16_t v : l.heights) Put16(&out, v);
  return out;
}

std::vector<uint8_t> LandscapeAlphaDDS(const TLandscape& l) {
  std::vector<uint8_t> o;
  const uint32_t n = uint32_t(l.resolution);
  // The DDS magic, followed by the header whose size the next line gives as 124 bytes.
  o.insert(o.end(), {'D', 'D', 'S', ' '});
  Put32(&o, 124);
  Put32(&o, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
  Put32(&o, n);                               // height
  Put32(&o, n);                               // width
  Put32(&o, n * 4);                           // pitch
  Put32(&o, 0);                               // depth
  Put32(&o, 0);                               // mipmap count
  // Reserved header words.
  for (int i = 0; i < 11; ++i) Put32(&o, 0);
  Put32(&o, 32);          // pixel format size
  Put32(&o, 0x41);        // RGB with alpha
  Put32(&o, 0);           // four-cc
  Put32(&o, 32);          // bits
  Put32(&o, 0x00ff0000);  // red mask
  Put32(&o, 0x0000ff00);  // green
  Put32(&o, 0x000000ff);  // blue
  Put32(&o, 0xff000000);  // alpha
  Put32(&o, 0x1000);      // caps: texture
  // The remaining caps words and the last reserved word, which end the 128 bytes before the
  // pixels.
  for (int i = 0; i < 4; ++i) Put32(&o, 0);
  // B, G, R, A bytes in memory for these masks.
  for (size_t i = 0; i < l.alpha.size(); i += 4)
    o.insert(o.end(), {l.alpha[i + 2], l.alpha[i + 1], l.alpha[i], l.alpha[i + 3]});
  return o;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close is checked too, since buffered data may fail to reach the file only then.
  return std::fclose(f) == 0 && ok;
}
