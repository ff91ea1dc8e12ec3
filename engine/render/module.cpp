#include "engine/render/module.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "engine/core/paths.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {
// The lighting shaders' noise: a 128 x 128 uncompressed 24-bit DDS whose
// bytes are independent uniform random values (fixed seed, so every run and
// every machine sees the same pattern).
std::vector<uint8_t> MakeNoiseDDS() {
  const uint32_t w = 128, h = 128;
  std::vector<uint8_t> d;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  d.insert(d.end(), {'D', 'D', 'S', ' '});
  u32(124);
  u32(0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
  u32(h);
  u32(w);
  u32(w * 3);
  u32(0);  // depth
  u32(0);  // mipmaps
  for (int i = 0; i < 11; ++i) u32(0);
  u32(32);    // pixel format size
  u32(0x40);  // RGB
  u32(0);     // no four-cc
  u32(24);
  u32(0x00ff0000);
  u32(0x0000ff00);
  u32(0x000000ff);
  u32(0);
  u32(0x1000);  // texture
  for (int i = 0; i < 4; ++i) u32(0);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint32_t i = 0; i < w * h * 3; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    d.push_back(uint8_t(state >> 24));
  }
  return d;
}

// The scene reaches the renderer through this for the world's life cycle.
class SceneRendererService final : public TRendererService {
 public:
  void StartRenderer(TWorld&) override { InitRender(); }
  void ApplyAmbientLight(TWorld& w) override {
    if (!RenderStarted()) return;
    const float a[4] = {w.AmbientLight.x, w.AmbientLight.y, w.AmbientLight.z, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, a);
  }
};
}  // namespace

void RenderModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  InitBackBuffer();
  RegisterEmbeddedFile("noise.dds", MakeNoiseDDS());
  static SceneRendererService renderer;
  SetRendererService(&renderer);
}
