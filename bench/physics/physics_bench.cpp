// 1,000 boxes dropped in a heap onto a 20,000-triangle tree, 600 steps:
// once through the engine's physics layer, once through the body commands
// (entities, world update), once written against Bullet directly, in the
// same run. Prints steps per second for both, their ratio and the memory
// per body (heap and resident). Run: build/bin/bench_physics
//
// Each side runs the same three heaps, whose boxes start up to a millimetre
// apart. A heap is chaotic: moving one box by 0.01 mm decides whether it
// falls asleep before step 600, and a sleeping heap costs a fraction of an
// awake one. One heap would measure that luck, not the engine.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <malloc.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/terrain.h"
#include "engine/assets/mesh.h"
#include "engine/assets/surface.h"
#include "engine/bodies/body.h"
#include "engine/bodies/commands.h"
#include "engine/physics/collisions.h"
#include "engine/physics/physics.h"
#include "engine/scene/world.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kSteps = 600;
constexpr int kHeaps = 3;
constexpr float kGround = 60;

const TBenchTerrain& Ground() {
  static const TBenchTerrain t(kGround);
  return t;
}

// The engine's default contact material (static friction 0.9, kinetic 0.5,
// elasticity 0.4 and softness 0.1 per side) is not Bullet's: Bullet gives
// each body friction 0.5 and no restitution and multiplies the two sides,
// so its contacts slide at friction 0.25. With the engine's default, or
// with 0.5 per side, the heap keeps shifting and never falls asleep, and
// the two sides would simulate different scenes. Every engine body here
// gets the material Bullet's contacts end up with.
constexpr float kFriction = 0.25f;
void BulletMaterial(TPhysicsBody* b) {
  b->elasticity = 0;
  b->softness = 0;
  b->staticFriction = b->kineticFriction = kFriction;
}
void BulletMaterial(TEntity* b) {
  SetBodyElasticity(b, 0);
  SetBodySoftness(b, 0);
  SetBodyFriction(b, kFriction, kFriction);
}

// Heap layout: 10 x 10 columns, 10 layers, slightly staggered; heap h
// moves each box by its own fixed offset of at most 1 mm.
btVector3 Place(int i, int heap) {
  const int x = i % 10, z = (i / 10) % 10, y = i / 100;
  const float jx = float((i * 7 + heap * 13) % 11 - 5) * 2e-4f, jz = float((i * 5 + heap * 17) % 13 - 6) * 1.6e-4f;
  return btVector3(x * 1.1f - 5 + (y % 2) * 0.3f + jx, 2 + y * 1.2f, z * 1.1f - 5 + (y % 3) * 0.2f + jz);
}

// Heap bytes in use: resident pages are reused between runs, so the
// allocator's own count is the steadier measure of what bodies hold.
long HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return long(m.uordblks + m.hblkhd);
}

// Resident set size in bytes (pages the process holds in memory). Free
// pages go back to the system first, so that a run does not just reuse
// what the one before it left.
long ResidentBytes() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double g_engineRate = 0, g_bulletRate = 0, g_bodiesRate = 0;
// Per benchmark: the moved (awake) box-steps of each heap. When a heap falls
// asleep decides much of a run's cost, so the ratio is read together with
// these counts.
std::map<std::string, std::vector<long>> g_moved;

// Repetition k of a benchmark runs heap k.
int NextHeap(const char* name) { return int(g_moved[name].size()) % kHeaps; }
// Per benchmark: heap and resident bytes per body of its first run.
std::map<std::string, std::pair<double, double>> g_memory;

void Memory(benchmark::State& state, const char* name, long heapBefore, long residentBefore) {
  const double heap = double(HeapBytes() - heapBefore) / kBoxes;
  const double resident = double(ResidentBytes() - residentBefore) / kBoxes;
  state.counters["bytes_per_body"] = heap;
  state.counters["resident_per_body"] = resident;
  // Later runs reuse the pages the first one freed: keep the first, fresh figure.
  if (!g_memory.count(name)) g_memory[name] = {heap, resident};
}

void BM_EngineLayer(benchmark::State& state) {
  const TBenchTerrain& t = Ground();
  for (auto _ : state) {
    state.PauseTiming();
    const int heap = NextHeap("engine layer");
    std::unique_ptr<TPhysicsWorld> world(TPhysicsWorld::Create());
    auto tree = TShape::CreateTree(t.pos.data(), t.VertexCount(), t.idx.data(), t.TriangleCount());
    std::vector<std::unique_ptr<TPhysicsBody>> bodies;
    bodies.emplace_back(TPhysicsBody::Create(world.get(), tree, 0));
    BulletMaterial(bodies.back().get());
    auto box = TShape::CreateBox(1, 1, 1);
    const long before = HeapBytes(), residentBefore = ResidentBytes();
    std::vector<TMat4> matrices(kBoxes);
    long moved = 0;
    for (int i = 0; i < kBoxes; ++i) {
      TPhysicsBody* b = TPhysicsBody::Create(world.get(), box, 1);
      BulletMaterial(b);
      const btVector3 p = Place(i, heap);
      b->SetMatrix(TMat4::FromTranslation({p.x(), p.y(), p.z()}));
      // What a body entity does every step: gravity in, matrix out.
      b->forceCallback = [](TPhysicsBody* body, float, int) { body->AddForce(TVec3(0, -9.81f, 0) * body->Mass()); };
      b->transformCallback = [&matrices, &moved, i](TPhysicsBody*, const TMat4& m, int) {
        matrices[i] = m;
        ++moved;
      };
      bodies.emplace_back(b);
    }
    Memory(state, "engine layer", before, residentBefore);
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) world->Update(kPhysicsTimeStep);
    benchmark::DoNotOptimize(matrices.data());
    g_moved["engine layer"].push_back(moved);
    state.PauseTiming();
    bodies.clear();
    state.ResumeTiming();
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * state.iterations(), benchmark::Counter::kIsRate);
}

// The same scene as a program writes it: a mesh surface made a tree body,
// box bodies, and the world update at speed 1.
void BM_BodyCommands(benchmark::State& state) {
  const TBenchTerrain& t = Ground();
  SetSoundLibraryCheckOverride([] { return true; });  // no sound device needed here
  for (auto _ : state) {
    state.PauseTiming();
    const int heap = NextHeap("body commands");
    TWorld* world = CreateWorld();
    ClearCollisions();
    Collisions(1, 1, 1);
    TMesh* mesh = CreateMesh();
    TSurface* surface = CreateSurface(mesh);
    for (size_t v = 0; v < t.pos.size(); v += 3) AddVertex(surface, {t.pos[v], t.pos[v + 1], t.pos[v + 2]});
    for (size_t k = 0; k < t.idx.size(); k += 3)
      AddTriangle(surface, int(t.idx[k]), int(t.idx[k + 1]), int(t.idx[k + 2]));
    TBody* tree = CreateBodyTree(surface);
    tree->SetCollisionType(1, 0);
    BulletMaterial(tree);
    const long before = HeapBytes(), residentBefore = ResidentBytes();
    for (int i = 0; i < kBoxes; ++i) {
      TBody* b = CreateBodyBox(1, 1, 1);
      const btVector3 p = Place(i, heap);
      PositionEntity(b, {p.x(), p.y(), p.z()}, 1);
      SetBodyMass(b, 1);
      BulletMaterial(b);
      b->SetCollisionType(1, 0);
    }
    Memory(state, "body commands", before, residentBefore);
    state.ResumeTiming();
    long moved = 0;
    for (int s = 0; s < kSteps; ++s) {
      UpdateWorld(1);
      moved += world->LastUpdateActiveBodiesCount;
    }
    g_moved["body commands"].push_back(moved);
    state.PauseTiming();
    if (world->bodies.Count() != size_t(kBoxes) + 1) state.SkipWithError("bodies lost");
    FreeWorld(world);
    ClearCollisions();
    state.ResumeTiming();
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BulletDirect(benchmark::State& state) {
  const TBenchTerrain& t = Ground();
  for (auto _ : state) {
    state.PauseTiming();
    const int heap = NextHeap("Bullet directly");
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btAxisSweep3 broadphase(btVector3(-4096, -500, -4096), btVector3(4096, 500, 4096));
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity(btVector3(0, -9.81f, 0));
    world.getSolverInfo().m_numIterations = 12;
    world.getSolverInfo().m_solverMode = SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_SIMD;
    btTriangleIndexVertexArray mesh;
    t.AddTo(&mesh);
    btBvhTriangleMeshShape treeShape(&mesh, true, true);
    btRigidBody ground(0, nullptr, &treeShape);
    world.addRigidBody(&ground);
    btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
    btVector3 inertia;
    box.calculateLocalInertia(1, inertia);
    const long before = HeapBytes(), residentBefore = ResidentBytes();
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (int i = 0; i < kBoxes; ++i) {
      motions.emplace_back(new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), Place(i, heap))));
      bodies.emplace_back(new btRigidBody(1, motions.back().get(), &box, inertia));
      world.addRigidBody(bodies.back().get());
    }
    Memory(state, "Bullet directly", before, residentBefore);
    std::vector<TMat4> matrices(kBoxes);
    state.ResumeTiming();
    long moved = 0;
    for (int s = 0; s < kSteps; ++s) {
      world.stepSimulation(kPhysicsTimeStep, 0, kPhysicsTimeStep);
      for (int i = 0; i < kBoxes; ++i)
        if (bodies[i]->isActive()) {
          bodies[i]->getWorldTransform().getOpenGLMatrix(matrices[i].Pointer());
          ++moved;
        }
    }
    g_moved["Bullet directly"].push_back(moved);
    benchmark::DoNotOptimize(matrices.data());
    state.PauseTiming();
    for (auto& b : bodies) world.removeRigidBody(b.get());
    world.removeRigidBody(&ground);
    state.ResumeTiming();
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EngineLayer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kHeaps)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BodyCommands)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kHeaps)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BulletDirect)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kHeaps)
    ->ReportAggregatesOnly(true);

// Keeps the medians for the closing ratio line.
struct Reporter : benchmark::ConsoleReporter {
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "mean") {
        // CPU time: the machine is shared, wall time is noisy. The mean
        // over the three heaps, each run once.
        const double rate = double(kSteps) / (r.cpu_accumulated_time / double(r.iterations));
        if (r.benchmark_name().find("Engine") != std::string::npos)
          g_engineRate = rate;
        else if (r.benchmark_name().find("BodyCommands") != std::string::npos)
          g_bodiesRate = rate;
        else
          g_bulletRate = rate;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_engineRate > 0 && g_bulletRate > 0)
    std::printf("steps per second: engine layer %.1f, Bullet directly %.1f; time ratio engine/Bullet %.3f\n",
                g_engineRate, g_bulletRate, g_bulletRate / g_engineRate);
  if (g_bodiesRate > 0 && g_bulletRate > 0)
    std::printf("steps per second: body commands %.1f; time ratio body commands/Bullet %.3f\n", g_bodiesRate,
                g_bulletRate / g_bodiesRate);
  for (const auto& [name, heaps] : g_moved) {
    std::printf("awake box-steps of %d per heap, %s:", kBoxes * kSteps, name.c_str());
    for (long n : heaps) std::printf(" %ld", n);
    std::printf("\n");
  }
  for (const auto& [name, m] : g_memory)
    std::printf("memory per body, %s: %.0f heap bytes, %.0f resident bytes\n", name.c_str(), m.first, m.second);
  benchmark::Shutdown();
  return 0;
}
