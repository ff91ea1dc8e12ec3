#include "engine/render/module.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "engine/assets/mesh.h"
#include "engine/assets/texture.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/draw2d.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {
// The lighting shaders' noise: a 128 x 128 uncompressed 24-bit DDS whose
// bytes are independent uniform random values (fixed seed, so every run and
// every machine sees the same pattern).
std::vector<uint8_t> MakeNoiseDDS() {
  constexpr int kSide = 128;
  TPixmap noise = TPixmap::Create(kSide, kSide, TPixmap::kBGR888, 1);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint8_t& byte : noise.pixels) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = uint8_t(state >> 24);
  }
  return EncodeDDS(noise, 0, 0);  // format 0: uncompressed, one level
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
  void DrawDebugBox(const TAABB& box) override {
    if (RenderStarted()) DrawBoxOutline(box);
  }
  void ForgetShadowCaster(TEntity& e) override {
    auto* mesh = dynamic_cast<TMesh*>(&e);
    if (!mesh) return;
    const std::set<TEntity*> lights = mesh->affectedLights;
    for (TEntity* l : lights)
      if (auto* light = dynamic_cast<TLight*>(l); light && light->DropMesh(mesh)) light->Refresh();
  }
};
}  // namespace

void RenderModuleShutdown() {
  ReleaseLightingCaches();
  ReleaseBatchShaders();
  ReleaseGuideShader();
}

void RenderModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  // The window state is made before the handler is registered, so it is
  // still there when the handler's shaders are deleted at exit.
  WindowOpen();
  std::atexit(RenderModuleShutdown);
  InitBackBuffer();
  RegisterEmbeddedFile("noise.dds", MakeNoiseDDS());
  RegisterDefaultFontFiles();
  TextureCaps().drawImage = [](TTexture* t, float x, float y, float w, float h) {
    DrawImage(t, int(x), int(y), int(w), int(h));
  };
  static SceneRendererService renderer;
  SetRendererService(&renderer);
}
