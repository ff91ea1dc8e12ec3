// Scene benchmarks: eager subtree transform updates, the world update and the
// group box query, each over 10,000 entities.
// Run: build/bin/bench_scene   (ALSOFT_DRIVERS=null keeps audio headless)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"
#include "tests/scene/box_entity.h"

namespace {

// A root with 99 children, each with 100 grandchildren: 10,000 entities.
void TurnRootOfHierarchy(benchmark::State& state) {
  TWorld* w = CreateWorld();
  TPivot* root = CreatePivot();
  for (int i = 0; i < 99; ++i) {
    TEntity* kid = (i % 2) ? static_cast<TEntity*>(CreatePivot(root)) : new TBoxEntity(0.5f);
    if (!kid->parent) kid->SetParent(root, 0);
    PositionEntity(kid, {float(i), 0, 1}, 0);
    for (int j = 0; j < 100; ++j) {
      TPivot* g = CreatePivot(kid);
      PositionEntity(g, {0, float(j), 0}, 0);
    }
  }
  for (auto _ : state) {
    TurnEntity(root, {0, 1, 0}, 0);
    benchmark::DoNotOptimize(root->kids.Last()->mat);
  }
  state.counters["entities/s"] = benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
  FreeWorld(w);
}
BENCHMARK(TurnRootOfHierarchy)->Unit(benchmark::kMicrosecond);

void UpdateCallback(TEntity* e) { e->Turnf(0, 1, 0, 0); }

// 10,000 entities; with arg 1 each has an update callback that turns it.
void UpdateWorld10000(benchmark::State& state) {
  TWorld* w = CreateWorld();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-500, 500);
  for (int i = 0; i < 10000; ++i) {
    auto* e = new TBoxEntity(0.5f);
    PositionEntity(e, {pos(rng), 0, pos(rng)}, 0);
    if (state.range(0)) SetEntityCallback(e, reinterpret_cast<void*>(&UpdateCallback), CALLBACK_UPDATE);
  }
  for (auto _ : state) benchmark::DoNotOptimize(UpdateWorld(1.0f));
  FreeWorld(w);
}
BENCHMARK(UpdateWorld10000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void Count(TEntity*, void* data) { ++*static_cast<int*>(data); }

// 10,000 boxes in 100 groups laid out as a 10 x 10 grid of 100-unit cells;
// queries of 20-unit boxes at random places.
void BoxQuery10000(benchmark::State& state) {
  TWorld* w = CreateWorld();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> cell(0, 100), where(-500, 500);
  std::vector<TGroup*> groups;
  for (int g = 0; g < 100; ++g) groups.push_back(CreateGroup());
  for (int i = 0; i < 10000; ++i) {
    int g = i % 100;
    auto* e = new TBoxEntity(0.5f);
    PositionEntity(e, {(g % 10) * 100.0f - 500 + cell(rng), 0, (g / 10) * 100.0f - 500 + cell(rng)}, 0);
    SetEntityGroup(e, groups[g]);
  }
  UpdateGroups(w);
  std::vector<TAABB> queries(256);
  for (TAABB& q : queries) {
    float x = where(rng), z = where(rng);
    q.x0 = x;
    q.x1 = x + 20;
    q.y0 = -1;
    q.y1 = 1;
    q.z0 = z;
    q.z1 = z + 20;
    q.Update();
  }
  size_t k = 0;
  int found = 0;
  for (auto _ : state) {
    w->root->ForEachEntityInAABBDo(queries[k++ % queries.size()], &Count, &found, CLASS_MESH);
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits/query"] = double(found) / double(state.iterations());
  FreeWorld(w);
}
BENCHMARK(BoxQuery10000)->Unit(benchmark::kMicrosecond);

// Resident memory of this process in KiB.
long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Creating and freeing entities must not grow the process: a freed entity
// that nothing refers to gives its memory back. The reference is the same
// loop of plain new/delete of an object of the same size.
constexpr int kWarmUpCycles = 10000;
constexpr int kCycles = 1000000;

template <class Cycle>
void MeasureCycles(benchmark::State& state, Cycle cycle) {
  for (auto _ : state) {
    for (int i = 0; i < kWarmUpCycles; ++i) cycle();
    const long start = ResidentKiB();
    for (int i = 0; i < kCycles; ++i) cycle();
    const long end = ResidentKiB();
    state.counters["rss_start_KiB"] = double(start);
    state.counters["rss_end_KiB"] = double(end);
    state.counters["growth_%"] = start > 0 ? 100.0 * double(end - start) / double(start) : 0.0;
  }
  state.counters["cycles/s"] = benchmark::Counter(double(kCycles) * state.iterations(), benchmark::Counter::kIsRate);
}

void CreateAndFreePivot(benchmark::State& state) {
  TWorld* w = CreateWorld();
  MeasureCycles(state, [] { FreeEntity(CreatePivot()); });
  FreeWorld(w);
}
BENCHMARK(CreateAndFreePivot)->Iterations(1)->Unit(benchmark::kMillisecond);

void CreateAndFreeGroup(benchmark::State& state) {
  TWorld* w = CreateWorld();
  MeasureCycles(state, [] { FreeGroup(CreateGroup()); });
  FreeWorld(w);
}
BENCHMARK(CreateAndFreeGroup)->Iterations(1)->Unit(benchmark::kMillisecond);

struct alignas(alignof(TPivot)) TSameSize {
  unsigned char bytes[sizeof(TPivot)];
};

void CreateAndFreePivotReference(benchmark::State& state) {
  MeasureCycles(state, [] {
    auto* p = new TSameSize();
    benchmark::DoNotOptimize(p);
    delete p;
  });
}
BENCHMARK(CreateAndFreePivotReference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
