// The terrain's CPU work on a 2048 x 2048 generated landscape, each beside a
// reference doing the same in plain C++ or raw Bullet in the same run:
// TerrainElevation queries per second (reference: the same bilinear lookup
// on a bare array), SetTerrainHeight over a 64 x 64 brush per second
// (reference: the same quantised writes into a bare array) and ray casts
// straight down per second (reference: Bullet's own height field of the
// same samples under a collision-world ray test). Prints each ratio.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "engine/physics/collisions.h"
#include "engine/scene/world.h"
#include "engine/terrain/module.h"
#include "engine/terrain/terrain.h"
#include "tools/terrainmap/landscape.h"

namespace {

// Sample count per side of the engine terrain and of every reference grid; the references centre
// it on the origin, so sample 0 lies at -1024 and the ±1000 query range stays inside.
constexpr int kResolution = 2048;
// World height of a full-scale sample: the engine gets it as the terrain's y scale and each
// reference multiplies its normalised sample by it, so 65535 maps to 300.
constexpr float kAltitude = 300;

// Built once on first use and shared, so the engine terrain and every reference read identical
// samples.
const TLandscape& Land() {
  static const TLandscape land = MakeLandscape(kResolution, 11);
  return land;
}

// Created on the first call, after module start-up and a world exist; every later engine benchmark
// reuses this one terrain.
TTerrain* Terrain() {
  static TTerrain* t = [] {
    TerrainModuleInit();
    CreateWorld();
    TTerrain* terrain = CreateTerrain(kResolution);
    ScaleEntity(terrain, TVec3{1, kAltitude, 1});
    terrain->SetHeightData(Land().heights.data());
    return terrain;
  }();
  return t;
}

// Per-second rates by benchmark name, filled by the reporter as runs finish and read by main for
// the ratio lines.
std::map<std::string, double> g_rates;

// Items per CPU second (the machine is shared: wall time is noisy).
void Record(benchmark::State& state, double perIteration) {
  // A rate counter divides the item total by the measured time: 50 iterations of 100000 queries in
  // 2 CPU seconds give 2.5 million per second.
  state.counters["per_s"] = benchmark::Counter(perIteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr int kQueries = 100000;

void BM_TerrainElevation(benchmark::State& state) {
  TTerrain* t = Terrain();
  // Seed 3 is shared with the reference, so both time the same sequence of query points.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> at(-1000, 1000);
  float sum = 0;
  // The sum goes to DoNotOptimize so the queries cannot be discarded.
  for (auto _ : state)
    for (int i = 0; i < kQueries; ++i) sum += TerrainElevation(t, at(rng), at(rng));
  benchmark::DoNotOptimize(sum);
  Record(state, kQueries);
}

void BM_ReferenceElevation(benchmark::State& state) {
  const std::vector<uint16_t>& h = Land().heights;
  // Adding half the resolution turns a world coordinate into a grid coordinate: x = -1024 is
  // sample 0.
  const float half = kResolution / 2.0f;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> at(-1000, 1000);
  auto get = [&](int x, int y) {
    // Indices beyond the grid read the edge sample.
    x = std::clamp(x, 0, kResolution - 1);
    y = std::clamp(y, 0, kResolution - 1);
    return h[size_t(x) + size_t(y) * kResolution] / 65535.0f;
  };
  float sum = 0;
  for (auto _ : state)
    for (int i = 0; i < kQueries; ++i) {
      const float gx = at(rng) + half, gz = at(rng) + half;
      // Example: gx = 1.25 gives x0 = 1 and fx = 0.25, so each row blends 0.75 of sample 1 with
      // 0.25 of sample 2, and fz then blends the two rows.
      const float x0 = std::floor(gx), z0 = std::floor(gz), fx = gx - x0, fz = gz - z0;
      const int ix = int(x0), iz = int(z0);
      sum += ((get(ix + 1, iz + 1) * fx + get(ix, iz + 1) * (1 - fx)) * fz +
              (get(ix + 1, iz) * fx + get(ix, iz) * (1 - fx)) * (1 - fz)) *
             kAltitude;
    }
  benchmark::DoNotOptimize(sum);
  Record(state, kQueries);
}

void BM_TerrainBrush64(benchmark::State& state) {
  TTerrain* t = Terrain();
  int k = 0;
  for (auto _ : state) {
    // The brush origin steps over a 30 x 30 grid of 64-sample tiles, one tile per iteration,
    // repeating after 900; k = 31 gives (64, 64), and the largest origin, 1856, plus 63 stays
    // below 2048.
    const int ox = 64 * (k % 30), oy = 64 * ((k / 30) % 30);
    ++k;
    // Heights rise from 0.25 at one tile corner to 0.2626 at the opposite one.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) SetTerrainHeight(t, ox + x, oy + y, 0.25f + 0.0001f * (x + y), 1);
  }
  Record(state, 1);
}

void BM_ReferenceBrush64(benchmark::State& state) {
  // A private copy, so the writes leave the shared landscape unchanged.
  std::vector<uint16_t> h = Land().heights;
  int k = 0;
  for (auto _ : state) {
    const int ox = 64 * (k % 30), oy = 64 * ((k / 30) % 30);
    ++k;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        // Same quantisation as a 16-bit sample: 0.25 becomes 16383.75 and is truncated to 16383.
        const float v = (0.25f + 0.0001f * (x + y)) * 65535.0f;
        h[size_t(ox + x) + size_t(oy + y) * kResolution] = uint16_t(std::clamp(v, 0.0f, 65535.0f));
      }
    // Marks the array as used each iteration so the stores are kept.
    benchmark::DoNotOptimize(h.data());
  }
  Record(state, 1);
}

constexpr int kRays = 20000;

void BM_TerrainRayCast(benchmark::State& state) {
  TTerrain* t = Terrain();
  // Seed 5 matches the Bullet reference, so both cast identical rays.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> at(-1000, 1000);
  int hits = 0;
  TVec3 hit, n;
  for (auto _ : state)
    for (int i = 0; i < kRays; ++i) {
      const float x = at(rng), z = at(rng);
      // Each ray runs from 400 above to 10 below ground, shifted by 3 in x and z between its ends;
      // the return value is summed into the hit count.
      hits += t->RayCast({x, 400, z + 3}, {x + 3, -10, z}, &hit, &n);
    }
  benchmark::DoNotOptimize(hits);
  Record(state, kRays);
}

void BM_ReferenceBulletRayCast(benchmark::State& state) {
  const std::vector<uint16_t>& h = Land().heights;
  std::vector<short> signedHeights(h.size());
  // Halving maps 0..65535 onto 0..32767, the non-negative range of a short.
  for (size_t i = 0; i < h.size(); ++i) signedHeights[i] = short(h[i] / 2);  // Bullet reads signed samples
  // A height scale of kAltitude / 32767 puts the largest sample, 32767, at 300, as 65535 is in the
  // engine; then come min and max height 0 and kAltitude, up axis 1 (y), PHY_SHORT samples and no
  // flipped quad edges.
  btHeightfieldTerrainShape shape(kResolution, kResolution, signedHeights.data(), kAltitude / 32767.0f, 0, kAltitude, 1,
                                  PHY_SHORT, false);
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  btCollisionObject object;
  object.setCollisionShape(&shape);
  btTransform place;
  place.setIdentity();
  // Bullet centres a height field on the middle of its bounds, here 0..kAltitude and
  // -1023.5..1023.5; raising by kAltitude / 2 puts height 0 at y = 0, and the -0.5 shift puts
  // sample 0 at -1024 as in the other benchmarks.
  place.setOrigin(btVector3(-0.5f, kAltitude / 2, -0.5f));
  object.setWorldTransform(place);
  world.addCollisionObject(&object);
  // Bounds must be current before the first ray test can find the object.
  world.updateAabbs();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> at(-1000, 1000);
  int hits = 0;
  for (auto _ : state)
    for (int i = 0; i < kRays; ++i) {
      const float x = at(rng), z = at(rng);
      // A fresh callback per ray, since it keeps the closest hit found so far.
      btCollisionWorld::ClosestRayResultCallback cb(btVector3(x, 400, z + 3), btVector3(x + 3, -10, z));
      world.rayTest(cb.m_rayFromWorld, cb.m_rayToWorld, cb);
      hits += cb.hasHit() ? 1 : 0;
    }
  benchmark::DoNotOptimize(hits);
  // Taken out of the world before the world and the object, both on the stack, go out of scope.
  world.removeCollisionObject(&object);
  Record(state, kRays);
}

// Units set only how times are printed; the rates come from the per_s counter.
BENCHMARK(BM_TerrainElevation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceElevation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainBrush64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceBrush64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TerrainRayCast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBulletRayCast)->Unit(benchmark::kMillisecond);

// Keeps each run's rate for the ratio lines.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0 && r.counters.count("per_s")) g_rates[r.benchmark_name()] = r.counters.at("per_s").value;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each entry pairs an engine benchmark with its reference by registered name.
  const struct {
    const char *what, *engine, *reference;
  } pairs[] = {{"TerrainElevation queries", "BM_TerrainElevation", "BM_ReferenceElevation"},
               {"64 x 64 SetTerrainHeight brushes", "BM_TerrainBrush64", "BM_ReferenceBrush64"},
               {"terrain ray casts", "BM_TerrainRayCast", "BM_ReferenceBulletRayCast"}};
  for (const auto& p : pairs) {
    // A benchmark that did not run, for example one excluded by a filter, has rate 0, and its line
    // is left out.
    const double e = g_rates.count(p.engine) ? g_rates[p.engine] : 0,
                 r = g_rates.count(p.reference) ? g_rates[p.reference] : 0;
    // Reference rate over engine rate is engine time per item over reference time: engine 2
    // million per second against reference 4 million prints 2.000.
    if (e > 0 && r > 0)
      std::printf("%s per second: engine %.0f, reference %.0f; time ratio engine/reference %.3f\n", p.what, e, r,
                  r / e);
  }
  benchmark::Shutdown();
  return 0;
}
