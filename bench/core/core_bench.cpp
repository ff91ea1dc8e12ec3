// Figures for the hot paths of the foundation. Run: build/bin/bench_core
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/handles.h"
#include "engine/core/math.h"
#include "engine/core/paths.h"

namespace fs = std::filesystem;

// The inputs pass through DoNotOptimize on every iteration, so the product cannot be computed once
// and hoisted out of the loop.
static void BM_Mat4Times(benchmark::State& state) {
  TMat4 a = TMat4::FromTransRotScale({1, 2, 3}, TVec3(10, 20, 30).ToQuat(), {1, 2, 1});
  TMat4 b = TMat4::FromYawPitchRoll(40, 50, 60);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    TMat4 c = a.Times(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Mat4Times);

static void BM_EulerToMatrixAndBack(benchmark::State& state) {
  TVec3 e(33, -71, 12);
  for (auto _ : state) {
    benchmark::DoNotOptimize(e);
    // The vector's y feeds yaw, x pitch and z roll; the round trip extracts the rotation and
    // converts it back to Euler angles.
    TMat4 m = TMat4::FromYawPitchRoll(e.y, e.x, e.z);
    TVec3 back = m.Rotation().ToEuler();
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_EulerToMatrixAndBack);

namespace {
// 10,000 files in 100 directories, registered once.
struct PathTree {
  fs::path root;
  PathTree() {
    // The process id in the folder name keeps simultaneous runs from sharing a tree.
    root = fs::temp_directory_path() / ("vt_bench_paths_" + std::to_string(getpid()));
    for (int d = 0; d < 100; ++d) {
      fs::path dir = root / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("File" + std::to_string(d * 100 + f) + ".dat"));
    }
    ClearAbstractPaths();
    RegisterAbstractPath(root.string());
  }
  ~PathTree() { fs::remove_all(root); }
};
}  // namespace

static void BM_AbstractPathLookup(benchmark::State& state) {
  // Static, so the 10,000 files are made on the first call only and removed at program exit.
  static PathTree tree;
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    // These names differ in letter case from the files on disk ("File…dat").
    for (int i = 0; i < 10000; ++i) n.push_back("abstract::file" + std::to_string(i) + ".DAT");
    return n;
  }();
  size_t i = 0;
  for (auto _ : state) {
    std::string r = AbstractPath(names[i]);
    benchmark::DoNotOptimize(r);
    // 7919 shares no factor with 10,000, so every name is visited before any repeats, in a
    // scattered order: 0, 7919, 5838, and so on.
    i = (i + 7919) % names.size();
  }
  state.counters["indexed"] = static_cast<double>(AbstractPathCount());
}
BENCHMARK(BM_AbstractPathLookup);

namespace {
struct Thing : TObject {};
}  // namespace

static void BM_ResolveHandle(benchmark::State& state) {
  static std::vector<int> handles = [] {
    std::vector<int> h;
    // The objects are never freed; the static vector builds them once.
    for (int i = 0; i < 4096; ++i) h.push_back(MakeHandle(new Thing));
    return h;
  }();
  size_t i = 0;
  for (auto _ : state) {
    Thing* t = ResolveHandle<Thing>(handles[i]);
    benchmark::DoNotOptimize(t);
    // 4096 is a power of two, so the mask wraps the index through 0 to 4095.
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ResolveHandle);

BENCHMARK_MAIN();
