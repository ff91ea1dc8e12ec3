// The chess scene's frame cost without the 30 Hz cap: the game's own scene
// set-up, then a fixed number of uncapped frames. Prints the start-up time
// (program start to the first frame finished), the median milliseconds per
// frame as the game's loop draws it (one fence per frame), per step (world
// update, scene into the render buffer, lighting onto the back buffer, flip;
// each step fenced so its drawing is counted in it), then the renderer's
// passes (shadow maps, G-buffer, lighting) fenced one by one. With
// "--thinking" after the frame count it also runs whole frames while the
// computer opponent searches on its worker thread, in blocks alternating with
// frames without it, and prints both medians and their ratio.
#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/fragment_count.h"
#include "engine/assets/module.h"
#include "engine/core/clock.h"
#include "engine/core/handles.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/render/buffer.h"
#include "engine/render/internal.h"
#include "engine/render/module.h"
#include "engine/render/renderer.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"
#include "game/computer.h"
#include "game/engine_ops.h"
#include "game/scene.h"

namespace {
double Now() {
  return static_cast<double>(PerformanceCounter()) * 1000.0 / static_cast<double>(PerformanceFrequency());
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  const double started = Now();
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  CoreModuleInit();
  PhysicsModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  RenderModuleInit();
  RegisterAbstractPath(AppDir());
  SetAppTitle("Tavlor frame benchmark");
  if (!OpenWindow(1024, 768, 0, 60, 0)) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  TWorld* world = CreateWorld();
  if (!world) {
    std::fprintf(stderr, "no world\n");
    return 1;
  }
  TEngineSceneOps ops;
  TChessGame game(ops);
  TGameScene scene;
  scene.world = MakeHandle(world);
  BuildGameScene(scene, game, [] {
    TPosition pos;
    std::string why;
    if (LoadPositionFile(AppDir() + "/DATA/Start.dat", pos, &why) != TLoadResult::Ok) {
      std::fprintf(stderr, "no start position: %s\n", why.c_str());
      std::exit(1);
    }
    return pos;
  });
  PlaceCamera(scene, 20, 0.0f);  // a tilted view: board, pieces and shadows all in sight

  // Whole frames as the game's loop runs them, one fence per frame for the
  // clock: the driver may overlap one step's drawing with the next step's
  // commands, as it does in the game.
  std::vector<double> total;
  double startup = 0;
  for (int i = 0; i < frames + 10; ++i) {
    const double t0 = Now();
    UpdateAndRender(scene);
    Flip(0);
    glFinish();
    if (i == 0) startup = Now() - started;
    if (i >= 10) total.push_back(Now() - t0);  // first frames upload textures and build shadow maps
  }

  // The same steps fenced one by one, to see where a frame's time goes.
  std::vector<double> update, renderWorld, renderLights, flip;
  for (int i = 0; i < std::max(20, frames / 2); ++i) {
    const double t0 = Now();
    UpdateWorld(1.0f);
    const double t1 = Now();
    SetBuffer(ResolveHandle<TBuffer>(scene.buffer));
    RenderWorld(45843);
    glFinish();
    const double t2 = Now();
    SetBuffer(BackBuffer());
    RenderLights(ResolveHandle<TBuffer>(scene.buffer));
    glFinish();
    const double t3 = Now();
    Flip(0);
    const double t4 = Now();
    update.push_back(t1 - t0);
    renderWorld.push_back(t2 - t1);
    renderLights.push_back(t3 - t2);
    flip.push_back(t4 - t3);
  }
  // VT_BENCH_SHOT=file.ppm keeps the last frame, to compare pictures
  // between builds.
  if (const char* shot = std::getenv("VT_BENCH_SHOT")) {
    SetBuffer(ResolveHandle<TBuffer>(scene.buffer));
    RenderWorld(45843);
    SetBuffer(BackBuffer());
    RenderLights(ResolveHandle<TBuffer>(scene.buffer));
    int w = 0, h = 0;
    const std::vector<uint8_t> rgba = BackBuffer()->GetPixels(&w, &h);
    if (FILE* f = std::fopen(shot, "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", w, h);
      for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::fwrite(&rgba[i], 1, 3, f);
      std::fclose(f);
    }
  }

  // The renderer's passes, fenced one by one.
  SetPassTiming(1);
  std::vector<double> shadows, gbuf, queries, lighting;
  for (int i = 0; i < std::max(20, frames / 2); ++i) {
    UpdateWorld(1.0f);
    glFinish();
    const double t0 = Now();
    SetBuffer(ResolveHandle<TBuffer>(scene.buffer));
    RenderWorld(45843);
    glFinish();
    const double t1 = Now();
    SetBuffer(BackBuffer());
    RenderLights(ResolveHandle<TBuffer>(scene.buffer));
    glFinish();
    const double t2 = Now();
    Flip(0);
    shadows.push_back(ShadowPassMilliseconds());
    queries.push_back(QueryPassMilliseconds());
    gbuf.push_back(t1 - t0 - ShadowPassMilliseconds() - QueryPassMilliseconds());
    lighting.push_back(t2 - t1);
  }
  SetPassTiming(0);

  // One frame's G-buffer fragments; queries off for it, since the counter
  // cannot nest in the engine's own sample queries.
  OcclusionCulling(0);
  TFragmentCount fragments;
  UpdateWorld(1.0f);
  SetBuffer(ResolveHandle<TBuffer>(scene.buffer));
  TrisRendered(0);  // counted since the last call
  fragments.Begin();
  RenderWorld(45843);
  fragments.End();
  const long long triangles = TrisRendered(0);
  SetBuffer(BackBuffer());
  OcclusionCulling(1);

  std::printf("chess scene, %d frames, 1280x1024 render buffer, 1024x768 window, renderer: %s\n", frames,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("median ms per frame: %.2f (%.1f frames/s), one fence per frame as the game runs\n", Median(total),
              1000.0 / std::max(1e-6, Median(total)));
  std::printf("median ms per step (each fenced): UpdateWorld %.3f, RenderWorld %.2f, RenderLights %.2f, Flip %.2f\n",
              Median(update), Median(renderWorld), Median(renderLights), Median(flip));
  std::printf(
      "median ms per renderer pass: shadow maps %.2f, G-buffer %.2f, occlusion queries %.2f, lighting %.2f (fenced)\n",
      Median(shadows), Median(gbuf), Median(queries), Median(lighting));
  if (fragments.shaded)
    std::printf(
        "G-buffer: %lld triangles, fragments shaded / passing the depth test %llu / %llu (%.2f per pixel of the "
        "buffer)\n",
        triangles, static_cast<unsigned long long>(fragments.shaded), static_cast<unsigned long long>(fragments.passed),
        double(fragments.shaded) / (1280.0 * 1024.0));
  std::printf("start-up: %.0f ms from program start to the first frame on screen\n", startup);

  if (argc > 2 && std::string(argv[2]) == "--thinking") {
    // Blocks of frames alternate, so both sides see the same machine load.
    std::vector<double> idle, thinking;
    TComputerPlayer player;
    TSearchLimits endless;
    endless.thinkMs = 0;
    for (int block = 0; block < 10; ++block) {
      const bool think = block % 2 == 1;
      if (think) player.Start(TSearchBoard::FromGame(game), endless);
      for (int i = 0; i < std::max(10, frames / 10); ++i) {
        const double t0 = Now();
        UpdateAndRender(scene);
        Flip(0);
        glFinish();
        (think ? thinking : idle).push_back(Now() - t0);
      }
      player.Stop();
    }
    std::printf("median ms per frame while the computer thinks: %.2f, without: %.2f (reference), ratio %.3f\n",
                Median(thinking), Median(idle), Median(thinking) / std::max(1e-6, Median(idle)));
  }
  std::fflush(stdout);
  std::_Exit(0);
}
