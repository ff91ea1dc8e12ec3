/*
 * Generates seamlessly tiling wood textures. GrainField computes a 0..1 darkness per pixel from a
 * ring position warped by periodic fractal noise, then adds fine streaks and blotches. WoodImage
 * blends the light and dark colours by that value. WoodNormalMap treats the negated value as
 * height and takes wrapped central differences. Every noise lattice has a whole number of cells
 * across the unit square, which keeps the edges matching.
 */
#include "tools/assetgen/wood_texture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vt::assetgen {

namespace {

constexpr float kTwoPi = 6.28318530717959f;

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  // Only the low 16 bits of the result are used by PeriodicNoise.
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// Value noise on a lattice of px x py cells over the unit square, wrapping at
// its edges so the image tiles.
float PeriodicNoise(float u, float v, int px, int py, uint32_t seed) {
  float x = u * px, y = v * py;
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  float fx = x - x0, fy = y - y0;
  auto lat = [&](int ix, int iy) {
    // The double modulo maps negative and overflowing indices into 0..px-1, e.g. ix = -1, px = 4
    // gives 3, so cell px wraps to 0 and the image tiles.
    uint32_t wx = static_cast<uint32_t>(((ix % px) + px) % px);
    uint32_t wy = static_cast<uint32_t>(((iy % py) + py) % py);
    return static_cast<float>(Hash(wx, wy, seed) & 0xFFFF) / 65535.0f;
  };
  // Smoothstep weights have zero slope at the cell edges, so no creases appear along lattice
  // lines.
  float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  float a = lat(x0, y0) + (lat(x0 + 1, y0) - lat(x0, y0)) * sx;
  float b = lat(x0, y0 + 1) + (lat(x0 + 1, y0 + 1) - lat(x0, y0 + 1)) * sx;
  return a + (b - a) * sy;
}

float Fbm(float u, float v, int px, int py, int octaves, uint32_t seed) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    // Each octave doubles both cell counts, which stay whole so the tiling holds, and takes its
    // own seed.
    sum += amp * PeriodicNoise(u, v, px << o, py << o, seed + 17u * o);
    norm += amp;
    amp *= 0.5f;
  }
  // Dividing by the summed amplitudes keeps the result in 0..1; with 4 octaves norm is 0.9375.
  return sum / norm;
}

// 0 = early wood, 1 = darkest grain.
std::vector<float> GrainField(const WoodParams& p, int size) {
  std::vector<float> t(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      // Ring position across the grain, meandering slowly along it.
      float warp = Fbm(u, v, 2, 2, 4, p.seed) - 0.5f;
      // Because rings is an integer, ringPos at u = 0 and at u = 1 differs by a whole number of
      // rings, and the noise terms are periodic, so the left and right edges meet.
      float ringPos = p.rings * u + p.waviness * warp + 0.35f * (Fbm(u, v, 5, 1, 2, p.seed + 3u) - 0.5f);
      float f = ringPos - std::floor(ringPos);
      // Early wood darkens slowly into late wood, which ends sharply.
      float ring = f < 0.85f ? 0.55f * f * f : 0.55f * 0.7225f + (1.0f - 0.55f * 0.7225f) * (f - 0.85f) / 0.15f;
      // The last 3% drops to 0 at f = 1 to meet the next ring's start; at f = 0.985 the value is
      // halved.
      if (f > 0.97f) ring *= (1.0f - f) / 0.03f;
      // Pores: fine streaks stretched along the grain.
      float streak = Fbm(u, v, 64, 2, 2, p.seed + 101u);
      float blotch = Fbm(u, v, 4, 4, 3, p.seed + 7u);
      // The streak term spans -fibre..+fibre and the blotch term ±0.1 before clamping.
      float val = 0.8f * ring + p.fibre * (streak - 0.5f) * 2.0f + 0.2f * (blotch - 0.5f);
      t[static_cast<size_t>(y) * size + x] = std::clamp(val, 0.0f, 1.0f);
    }
  return t;
}

}  // namespace

Image WoodImage(const WoodParams& p, int size) {
  std::vector<float> t = GrainField(p, size);
  Image img;
  img.width = img.height = size;
  img.channels = 3;
  img.pixels.resize(static_cast<size_t>(size) * size * 3);
  for (size_t i = 0; i < t.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      float c = p.light[k] + (p.dark[k] - p.light[k]) * t[i];
      // Adding 0.5 rounds to the nearest byte instead of truncating.
      img.pixels[i * 3 + k] = static_cast<uint8_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  return img;
}

Image WoodNormalMap(const WoodParams& p, int size, float depth) {
  std::vector<float> t = GrainField(p, size);
  auto h = [&](int x, int y) {
    x = (x + size) % size;
    y = (y + size) % size;
    // Negated so dark grain lies lower, giving grooves.
    return -t[static_cast<size_t>(y) * size + x];
  };
  Image img;
  img.width = img.height = size;
  img.channels = 3;
  img.pixels.resize(static_cast<size_t>(size) * size * 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Central differences over the wrapped neighbours keep the edge pixels consistent with the
      // tiling.
      float dx = (h(x + 1, y) - h(x - 1, y)) * 0.5f * depth;
      float dy = (h(x, y + 1) - h(x, y - 1)) * 0.5f * depth;
      float n[3] = {-dx, -dy, 1.0f};
      // l is at least 1 because the z component is 1, so the division is always defined.
      float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int k = 0; k < 3; ++k)
        img.pixels[(static_cast<size_t>(y) * size + x) * 3 + k] =
            static_cast<uint8_t>((n[k] / l * 0.5f + 0.5f) * 255.0f + 0.5f);
    }
  return img;
}

// Fields in order: light, dark, rings, waviness, fibre, seed.
WoodParams BoardWood() { return {{0.56f, 0.36f, 0.20f}, {0.33f, 0.19f, 0.09f}, 7, 0.9f, 0.25f, 11u}; }
WoodParams SquareWood() { return {{0.95f, 0.83f, 0.63f}, {0.78f, 0.61f, 0.40f}, 9, 0.7f, 0.18f, 23u}; }
WoodParams LightPieceWood() { return {{0.97f, 0.89f, 0.70f}, {0.84f, 0.70f, 0.48f}, 6, 0.5f, 0.12f, 37u}; }
WoodParams DarkPieceWood() { return {{0.44f, 0.26f, 0.14f}, {0.22f, 0.11f, 0.06f}, 6, 0.5f, 0.15f, 53u}; }

}  // namespace vt::assetgen
