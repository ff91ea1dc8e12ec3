// Effects and 2D drawing: 100 emitters of 1,000 particles each (one
// simulation step; one frame drawing them), and 1,000 lines of text per
// frame; each against a plain reference in the same run (the same particle
// loop over flat arrays; the same particles expanded on the CPU and drawn with
// plain GL; plain GL quads) with the ratio printed at the end.
// Run under a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24" bench_effects
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/common/frame_bench.h"
#include "bench/common/modules.h"
#include "engine/assets/module.h"
#include "engine/assets/texture.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/effects/emitter.h"
#include "engine/effects/module.h"
#include "engine/physics/module.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/draw2d.h"
#include "engine/render/module.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"

namespace {

constexpr int kEmitters = 100, kParticles = 1000, kLines = 1000;

struct Scene {
  TWorld* world = nullptr;
  TCamera* cam = nullptr;
  TBuffer* gbuffer = nullptr;
  std::vector<TEmitter*> emitters;
};

Scene& TheScene() {
  static Scene s;
  if (s.world) return s;
  s.world = CreateWorld();
  s.cam = CreateCamera(nullptr);
  PositionEntity(s.cam, {0, 5, -60}, 1);
  s.gbuffer = CreateBuffer(1024, 768, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
  for (int i = 0; i < kEmitters; ++i) {
    const TVec3 v(0, 2, 0);
    TEmitter* e = CreateEmitter(kParticles, 2000, &v, 0, nullptr);
    PositionEntity(e, {float(i % 10) * 4 - 18, 0, float(i / 10) * 4 - 18}, 1);
    SetEmitterAcceleration(e, {0, -1, 0});
    const TVec3 spread(0.5f, 0.5f, 0.5f);
    SetEmitterVelocity(e, v, &spread);
    // A full lifetime of steps: every particle has been born.
    for (int step = 0; step <= 2000 / 16; ++step) e->Update();
    s.emitters.push_back(e);
  }
  return s;
}

void BM_EmitterStep_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state)
    for (TEmitter* e : s.emitters) e->Update();
  state.SetItemsProcessed(state.iterations() * kEmitters * kParticles);
}
BENCHMARK(BM_EmitterStep_Engine)->Unit(benchmark::kMillisecond);

// The same per-particle step over flat arrays: life, fade into the four
// alpha bytes, velocity with gravity and the waver jitter, position, box.
void BM_EmitterStep_Reference(benchmark::State& state) {
  const size_t n = size_t(kEmitters) * kParticles;
  std::vector<float> pos(n * 3, 0), vel(n * 3, 1), life(n, 0), prev(n * 3);
  std::vector<uint8_t> alpha(n * 16);
  std::minstd_rand random(1);
  const float waver = 0.0001f / 60;
  float box[6] = {0, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      life[i] += 16.666666f;
      if (life[i] >= 2000) life[i] = 0;
      const float fade = 1 - life[i] / 2000;
      for (int k = 0; k < 4; ++k) alpha[i * 16 + size_t(k) * 4 + 3] = uint8_t(fade * 255);
      for (int a = 0; a < 3; ++a) {
        const float jitter = (float(random() >> 7) * (2.0f / 16777216.0f) - 1) * waver;
        prev[i * 3 + size_t(a)] = pos[i * 3 + size_t(a)];
        vel[i * 3 + size_t(a)] += (a == 1 ? -1.0f : 0.0f) / 60 + jitter;
        pos[i * 3 + size_t(a)] += vel[i * 3 + size_t(a)] / 60;
        box[a] = std::min(box[a], pos[i * 3 + size_t(a)] - 0.05f);
        box[a + 3] = std::max(box[a + 3], pos[i * 3 + size_t(a)] + 0.05f);
      }
    }
    benchmark::DoNotOptimize(pos.data());
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_EmitterStep_Reference)->Unit(benchmark::kMillisecond);

void BM_EmitterDraw_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    SetBuffer(s.gbuffer);
    RenderWorld(0);
    glFinish();
  }
}
BENCHMARK(BM_EmitterDraw_Engine)->Unit(benchmark::kMillisecond);

// The frame without emitters (hidden), and the same particles through plain
// GL: each live particle expanded on the CPU into a quad facing the camera,
// sized between the two radii by its fade as the particle shader does.
void BM_EmitterDraw_Reference(benchmark::State& state) {
  Scene& s = TheScene();
  for (TEmitter* e : s.emitters) HideEntity(e);
  const TVec3 right(s.cam->mat.ix, s.cam->mat.iy, s.cam->mat.iz), up(s.cam->mat.jx, s.cam->mat.jy, s.cam->mat.jz);
  const float corners[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  std::vector<float> quads;
  std::vector<uint8_t> colors;
  for (auto _ : state) {
    SetBuffer(s.gbuffer);
    RenderWorld(0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    for (TEmitter* e : s.emitters) {
      quads.clear();
      colors.clear();
      for (size_t v = 0; v < e->vertices.size(); v += 16) {
        if (e->vertices[v + 3] < 0) continue;
        const float alpha = float(e->colors[v + 3]) / 255;
        const float r = e->radius2 + (e->radius1 - e->radius2) * alpha;
        for (const auto& c : corners) {
          const TVec3 p =
              TVec3(e->vertices[v], e->vertices[v + 1], e->vertices[v + 2]) + (right * c[0] + up * c[1]) * r;
          quads.insert(quads.end(), {p.x, p.y, p.z});
        }
        colors.insert(colors.end(), &e->colors[v], &e->colors[v] + 16);
      }
      glVertexPointer(3, GL_FLOAT, 0, quads.data());
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors.data());
      glDrawArrays(GL_QUADS, 0, GLsizei(quads.size() / 3));
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glFinish();
  }
  for (TEmitter* e : s.emitters) ShowEntity(e);
}
BENCHMARK(BM_EmitterDraw_Reference)->Unit(benchmark::kMillisecond);

const std::string kLine = "The quick brown fox jumps over the lazy dog 0123456789";

// The scene's world starts the renderer: the text benchmarks must not depend
// on an emitter benchmark having run before them (--benchmark_filter=Text).
void BM_Text_Engine(benchmark::State& state) {
  TheScene();
  SetBuffer(BackBuffer());
  SetBlend(1);
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) DrawText(kLine, (i * 7) % 400, (i * 13) % 700);
    glFinish();
  }
  SetBlend(0);
}
BENCHMARK(BM_Text_Engine)->Unit(benchmark::kMillisecond);

// The same number of textured quads in immediate mode, one batch per line.
void BM_Text_Reference(benchmark::State& state) {
  TheScene();
  SetBuffer(BackBuffer());
  TGLFont* font = LoadFont("incbin::Arial9");
  TRef<TGLFont> hold(font);
  glEnable(GL_TEXTURE_2D);
  font->TexInd->Bind(0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      float x = float((i * 7) % 400);
      const float y = float((i * 13) % 700);
      glBegin(GL_QUADS);
      for (size_t c = 0; c < kLine.size(); ++c, x += 7) {
        glTexCoord2f(0, 0), glVertex2f(x, y), glTexCoord2f(0.05f, 0), glVertex2f(x + 7, y);
        glTexCoord2f(0.05f, 0.13f), glVertex2f(x + 7, y + 17), glTexCoord2f(0, 0.13f), glVertex2f(x, y + 17);
      }
      glEnd();
    }
    glFinish();
  }
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}
BENCHMARK(BM_Text_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  StartAssetModules();
  RenderModuleInit();
  EffectsModuleInit();
  if (!OpenBenchWindow()) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"BM_EmitterStep", "BM_EmitterDraw", "BM_Text"});
  return 0;
}
