// CameraPick rays per second: over 100 meshes of 2,000 triangles each, and
// over the chess scene as the game builds it (pieces and board hidden, as
// during the game's click).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/core/handles.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/pick/pick.h"
#include "engine/render/camera.h"
#include "engine/render/module.h"
#include "engine/scene/entity.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"
#include "game/engine_ops.h"
#include "game/scene.h"

namespace {

// Runs the lambda once, on the first call, and caches its result. Later benchmarks reuse the same
// hidden 1024 x 768 window, and a failed open is not retried.
bool StartEngine() {
  static bool ok = [] {
    CoreModuleInit();
    PhysicsModuleInit();
    SceneModuleInit();
    AssetsModuleInit();
    RenderModuleInit();
    RegisterAbstractPath(AppDir());
    return OpenWindow(1024, 768, 0, 60, kWindowHidden);
  }();
  return ok;
}

// A wavy patch of 2,000 triangles (a 10 x 100 quad grid), 8 units wide.
TMesh* Patch() {
  // The grid has (nx + 1) x (nz + 1) = 11 x 101 vertices, all with an upward normal even where the
  // surface is wavy.
  TMesh* m = CreateMesh(nullptr);
  TSurface* s = CreateSurface(m);
  const int nx = 10, nz = 100;
  for (int j = 0; j <= nz; ++j)
    for (int i = 0; i <= nx; ++i) {
      const float x = -4 + 8.0f * i / nx, z = -4 + 8.0f * j / nz;
      AddVertex(s, TVec3{x, 0.3f * std::sin(x * 1.7f) * std::cos(z * 1.3f), z}, TVec3{0, 1, 0});
    }
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      // a is the quad's corner in row j, with a row stride of nx + 1 = 11. For i = 0 and j = 1, a
      // = 11, giving triangles (11, 22, 23) and (11, 23, 12).
      const int a = j * (nx + 1) + i;
      AddTriangle(s, a, a + nx + 1, a + nx + 2);
      AddTriangle(s, a, a + nx + 2, a + 1);
    }
  UpdateMesh(m);
  return m;
}

// Picks at random cursor points in the given window rectangle, counting hits.
void PickAtRandomPoints(benchmark::State& state, TCamera* cam, unsigned seed, float x0, float x1, float y0, float y1) {
  // A fixed seed gives every run the same sequence of cursor points.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> px(x0, x1), py(y0, y1);
  int hits = 0;
  for (auto _ : state) {
    TRef<TPick> p = CameraPick(cam, TVec3{px(rng), py(rng), 1000.0f});
    // A null pick counts as a miss, so hit_ratio is hits over iterations.
    hits += p ? 1 : 0;
  }
  state.SetItemsProcessed(state.iterations());
  // The max with 1 keeps the ratio finite when the loop ran no iterations.
  state.counters["hit_ratio"] = static_cast<double>(hits) / std::max<int64_t>(1, state.iterations());
}

void BM_CameraPick_100Meshes(benchmark::State& state) {
  if (!StartEngine()) return state.SkipWithError("no window");
  TWorld* world = CreateWorld();
  TCamera* cam = CreateCamera(nullptr);
  PositionEntity(cam, TVec3{0, 60, -60});
  RotateEntity(cam, TVec3{45, 0, 0});
  // Lays out 100 patches on a 10 x 10 grid, 10 units apart, with centres from -45 to 45. The
  // 8-unit patches leave 2-unit gaps, and i = 23 lands at x = -15, z = -25.
  for (int i = 0; i < 100; ++i) {
    TMesh* m = Patch();
    PositionEntity(m, TVec3{(i % 10) * 10 - 45.0f, 0, (i / 10) * 10 - 45.0f});
  }
  // Samples the whole window, so the rays that miss the gaps and edges are timed too.
  PickAtRandomPoints(state, cam, 7, 0, 1024, 0, 768);
  FreeWorld(world);
}
BENCHMARK(BM_CameraPick_100Meshes)->Unit(benchmark::kMicrosecond);

void BM_CameraPick_ChessScene(benchmark::State& state) {
  if (!StartEngine()) return state.SkipWithError("no window");
  TWorld* world = CreateWorld();
  TEngineSceneOps ops;
  TChessGame game(ops);
  TGameScene scene;
  scene.world = MakeHandle(world);
  TPosition start;
  std::string why;
  if (LoadPositionFile(AppDir() + "/DATA/Start.dat", start, &why) != TLoadResult::Ok)
    return state.SkipWithError("no DATA/Start.dat next to the benchmark");
  // The lambda hands BuildGameScene the position loaded above.
  BuildGameScene(scene, game, [&] { return start; });
  game.HideForPick(scene.board);
  TCamera* cam = ResolveHandle<TCamera>(scene.camera);
  // Samples only the central rectangle, 200 pixels in from each side and 100 from the top and
  // bottom of the window.
  PickAtRandomPoints(state, cam, 11, 200, 824, 100, 668);
  FreeWorld(world);
}
BENCHMARK(BM_CameraPick_ChessScene)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
