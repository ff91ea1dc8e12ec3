// A flight over a generated landscape: fractal heights, three layers (grass
// everywhere, rock on steep slopes, snow high up) and the sun's shadows.
//
//   terrain_flight                        flies in a window (600 frames)
//   terrain_flight --headless             a hidden window; checks the last frame
//                  [--frames N] [--screenshot file.png]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/vantrel.h"

namespace {

// Both the terrain's resolution and the side of the height grid built for it, so SetHeightData
// always gets 512 × 512 = 262144 values.
constexpr int kResolution = 512;

// Value noise over a lattice of random values (fixed seed), four octaves.
std::vector<uint16_t> FractalHeights(int n) {
  // Must stay a power of two: `at` wraps coordinates with `& (kLattice - 1)`, so 64 becomes 0 and
  // -1 becomes 63 and the lattice tiles.
  constexpr int kLattice = 64;
  // A fixed seed gives the same landscape every run, which the checks on the last frame rely on.
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<float> lattice(kLattice * kLattice);
  for (float& v : lattice) v = unit(random);
  auto at = [&](int x, int y) { return lattice[size_t((x & (kLattice - 1)) + (y & (kLattice - 1)) * kLattice)]; };
  auto smooth = [&](float x, float y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - float(x0), fy = y - float(y0);
    // Smoothstep (3f² − 2f³) flattens each cell's edges so cells join without creases; fx = 0.25
    // becomes 0.15625, while 0.5 stays 0.5.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    // Bilinear blend: a along the lower lattice row, b along the upper, then between them by fy.
    const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return a + (b - a) * fy;
  };
  std::vector<uint16_t> heights(size_t(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The first octave spans 64 heights per lattice cell, so a 512-wide grid crosses 8 cells.
      float h = 0, amplitude = 0.5f, frequency = 1.0f / 64;
      // Amplitudes 0.5, 0.25, 0.125 and 0.0625 sum to 0.9375, and each smooth value lies in [0,
      // 1), so h stays below 1.
      for (int octave = 0; octave < 4; ++octave, amplitude *= 0.5f, frequency *= 2)
        h += amplitude * smooth(float(x) * frequency, float(y) * frequency);
      // Squaring flattens low ground and sharpens peaks; h = 0.5 gives 0.35, or 22937 of 65535,
      // and any h above about 0.845 clamps to 65535.
      heights[size_t(x + y * n)] = uint16_t(std::clamp(h * h * 1.4f, 0.0f, 1.0f) * 65535);
    }
  return heights;
}

// A small noisy texture around a colour, so layers show grain up close.
TTexture* GrainTexture(TVec3 color, unsigned seed) {
  TTexture* t = CreateTexture(64, 64, 4);
  if (!t) return nullptr;
  TPixmap pm = TPixmap::Create(64, 64, TPixmap::kRGBA8888, 1);
  std::mt19937 random(seed);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // k runs from 0.85 to just under 1, so pixels are up to 15% darker than the colour.
      const float k = 0.85f + 0.15f * float(random() % 1000) / 1000;
      // Rows are reached through Row(y), so the pixmap's own pitch is respected; each RGBA pixel
      // takes 4 bytes.
      uint8_t* p = pm.Row(y) + x * 4;
      p[0] = uint8_t(color.x * k * 255), p[1] = uint8_t(color.y * k * 255), p[2] = uint8_t(color.z * k * 255),
      p[3] = 255;
    }
  t->SetPixels(pm);
  t->SetFilter(2);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 600;
  bool headless = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (arg == "--screenshot" && i + 1 < argc)
      screenshot = argv[++i];
    else if (arg == "--headless")
      headless = true;
  }
  if (!OpenWindow(headless ? 320 : 1024, headless ? 240 : 768, 0, 60, headless ? kWindowHidden : 0)) {
    std::fprintf(stderr, "Could not open a window.\n");
    return 1;
  }
  RegisterAbstractPath(AppDir());
  TWorld* world = CreateWorld();
  if (!world) return 1;

  TTerrain* terrain = CreateTerrain(kResolution);
  if (!terrain) return 1;
  ScaleEntity(terrain, {1, 120, 1});
  const std::vector<uint16_t> heights = FractalHeights(kResolution);
  terrain->SetHeightData(heights.data());
  // Grass below, rock where it is steep, snow on the heights.
  const TVec3 colors[3] = {{0.30f, 0.50f, 0.20f}, {0.45f, 0.42f, 0.40f}, {0.95f, 0.95f, 0.97f}};
  for (int i = 0; i < 3; ++i) {
    // Seeds 7, 8 and 9 give each layer its own grain.
    SetTerrainTexture(terrain, GrainTexture(colors[i], 7 + unsigned(i)), 0, i);
    SetTerrainTextureScale(terrain, 8, i);
  }
  BlendTerrainTexture(terrain, -1, -1, 1, 1);
  BlendTerrainTexture(terrain, -1, -1, 1, 2);
  SetTerrainTextureConstraints(terrain, 28, 90, 0, 120, 1);
  SetTerrainTextureConstraints(terrain, 0, 90, 70, 120, 2);

  TBuffer* gbuffer =
      CreateBuffer(GraphicsWidth(), GraphicsHeight(), VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
  TCamera* camera = CreateCamera(nullptr);
  CameraClearColor(camera, TVec4{0.55f, 0.7f, 0.9f, 1});
  CameraRange(camera, 0.5f, 800);
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  RotateEntity(sun, TVec3{40, 60, 0});
  AmbientLight(TVec3{0.35f, 0.35f, 0.4f});

  int sectors = 0;
  for (int frame = 0; frame < frames; ++frame) {
    // A slow circle around the middle, keeping above the ground.
    const float a = float(frame) * 0.004f;
    const float x = 120 * std::cos(a), z = 120 * std::sin(a);
    const float ground = TerrainElevation(terrain, x, z);
    // 25 above the ground, and never below 65: ground at 30 gives 65, ground at 80 gives 105.
    PositionEntity(camera, {x, std::max(ground, 40.0f) + 25, z});
    PointEntity(camera, terrain, 3, 1, 0);
    // Keeps the heading PointEntity chose, but sets the pitch to 22 and the roll to 0.
    RotateEntity(camera, TVec3{22, camera->rotation.y, 0});
    SetBuffer(gbuffer);
    RenderWorld(VT_RENDER_DEFAULT_MASK);
    // Read straight after RenderWorld, so it counts this frame; the value from the last frame
    // feeds the check.
    sectors = world->TerrainSectorsDrawn;
    SetBuffer(BackBuffer());
    RenderLights(gbuffer);
    // Headless runs skip Flip, so the back buffer still holds the lit last frame when it is read
    // below.
    if (!headless) {
      Flip();
      if (AppTerminate()) break;
    }
  }

  // The last frame: some sky, mostly land, and at least two of the layers.
  int w = 0, h = 0;
  std::vector<uint8_t> rgba = BackBuffer()->GetPixels(&w, &h);
  int sky = 0, green = 0, grey = 0, bright = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
    // The clear colour (0.55, 0.7, 0.9) gives 140.25, 178.5 and 229.5, that is (140, 179, 230),
    // and is matched within ±5 per channel; later tests count only pixels that are not sky.
    if (std::abs(r - 140) < 6 && std::abs(g - 179) < 6 && std::abs(b - 230) < 6)
      ++sky;
    else if (g > r + 15 && g > b + 15)
      ++green;
    else if (r > 200 && g > 200 && b > 200)
      ++bright;
    else
      ++grey;
  }
  // max(1, …) avoids a division by zero when GetPixels returns an empty image.
  const float total = float(std::max(1, w * h));
  std::printf("last frame: %d sectors drawn; sky %.0f%%, grass %.0f%%, rock and shade %.0f%%, snow %.0f%%\n", sectors,
              100 * sky / total, 100 * green / total, 100 * grey / total, 100 * bright / total);
  if (!screenshot.empty()) {
    TPixmap pm = TPixmap::Create(w, h, TPixmap::kRGBA8888, 1);
    // rgba rows are packed at w × 4 bytes, so each row is copied on its own into the pixmap's
    // rows.
    for (int y = 0; y < h; ++y) std::copy_n(&rgba[size_t(y) * w * 4], size_t(w) * 4, pm.Row(y));
    SavePixmap(pm, screenshot);
  }
  // Each layer counts as present above 1% of the pixels (0.5% for snow); the bools add up as 0 or
  // 1.
  const int layers = (green > total / 100) + (grey > total / 100) + (bright > total / 200);
  const bool ok = sectors > 0 && sky < total * 0.6f && sky + green + grey + bright > 0 && layers >= 2;
  std::printf("%s\n", ok ? "as expected" : "NOT as expected");
  gbuffer->Release();
  FreeWorld(world);
  return ok ? 0 : 1;
}
