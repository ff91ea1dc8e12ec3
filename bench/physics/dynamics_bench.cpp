// 100 character controllers walking on a 20,000-triangle mesh and 20
// vehicles driving on it, 300 steps each, through the engine; and the same
// library work written against Bullet directly in the same run (per
// controller a ground cast, a box query and the pair contacts; per vehicle
// four tire casts and the forces). Prints steps per second, microseconds per
// controller or vehicle per step, and the engine/Bullet time ratios.
// Run: build/bin/bench_dynamics
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btTriangleMesh.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/terrain.h"
#include "engine/dynamics/controller.h"
#include "engine/dynamics/vehicle.h"
#include "engine/physics/collisions.h"
#include "engine/scene/world.h"

namespace {

// The same counts and grid spots serve both sides, so the engine and Bullet runs move the same
// numbers of bodies from the same starting places.
constexpr int kControllers = 100;
constexpr int kVehicles = 20;
constexpr int kSteps = 300;
constexpr float kGround = 120;

// Built once, on the first call, and shared by every benchmark, so both sides drive over the same
// triangles.
const TBenchTerrain& Ground() {
  static const TBenchTerrain t(kGround);
  return t;
}

// Lays index i on a grid of `columns` per row, centred with columns/2 on both axes, with y left at
// 0 for the caller to raise. Example: i=23, columns 10, spacing 4 gives x=(3-5)*4=-8,
// z=(2-5)*4=-12. With 20 vehicles in 5 columns there are only 4 rows, so z runs from -25 to 5.
TVec3 Spot(int i, int columns, float spacing) {
  return {(float(i % columns) - columns / 2.0f) * spacing, 0, (float(i / columns) - columns / 2.0f) * spacing};
}

// Filled by Reporter from the median aggregates and keyed by function name; PrintRatio reads it
// with operator[], so a benchmark that did not run reads as 0 and its line is skipped.
std::map<std::string, double> g_rate;  // steps per second by benchmark, medians

// ---------------------------------------------------------------- engine

TWorld* EngineWorld() {
  // Each call makes a fresh world and resets the collision table before adding the ground. Only
  // the world is returned, so the caller frees the ground only through FreeWorld.
  TWorld* w = CreateWorld();
  ClearCollisions();
  Collisions(1, 1, 1);
  const TBenchTerrain& t = Ground();
  TBody* ground = TBody::Create(TShape::CreateTree(t.pos.data(), t.VertexCount(), t.idx.data(), t.TriangleCount()));
  // Type 1, the same type every controller and chassis gets.
  ground->SetCollisionType(1, 0);
  return w;
}

void BM_EngineControllers(benchmark::State& state) {
  for (auto _ : state) {
    // Setup and teardown run with timing paused, so only the 300 UpdateWorld calls are measured.
    state.PauseTiming();
    TWorld* w = EngineWorld();
    for (int i = 0; i < kControllers; ++i) {
      TController* c = CreateController(1.8f, 0.4f, 0.5f, 45);
      c->SetCollisionType(1, 0);
      PositionEntity(c, Spot(i, 10, 4) + TVec3{0, 1.5f, 0});
      SetBodyMass(c, 80);
      UpdateController(c, float(i * 37 % 360), 2, 0, 0, 10);
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) UpdateWorld(1);
    state.PauseTiming();
    FreeWorld(w);
    state.ResumeTiming();
  }
  // kIsRate divides by elapsed time and kInvert turns that over, so the counter is timed seconds
  // per controller per step, with the paused parts excluded.
  state.counters["us_per_controller_step"] = benchmark::Counter(
      double(kSteps) * kControllers * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineVehicles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TWorld* w = EngineWorld();
    std::vector<TVehicle*> cars;
    for (int i = 0; i < kVehicles; ++i) {
      TBody* chassis = CreateBodyBox(2, 0.5f, 4);
      PositionEntity(chassis, Spot(i, 5, 10) + TVec3{0, 1.2f, 0});
      chassis->SetCollisionType(1, 0);
      SetBodyMass(chassis, 1000);
      TVehicle* v = CreateVehicle(chassis);
      // The same four corners as the Bullet side, each 0.25 below the chassis centre.
      for (TVec3 p :
           {TVec3{-1, -0.25f, 1.5f}, TVec3{1, -0.25f, 1.5f}, TVec3{-1, -0.25f, -1.5f}, TVec3{1, -0.25f, -1.5f}})
        AddTire(v, p, 0.4f, 0.4f, 50000, 150000);
      AddTireTorque(v, 1500, -1);
      SetTireSteerAngle(v, 10, 0);
      SetTireSteerAngle(v, 10, 1);
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) UpdateWorld(1);
    state.PauseTiming();
    FreeWorld(w);
    state.ResumeTiming();
  }
  state.counters["us_per_vehicle_step"] = benchmark::Counter(double(kSteps) * kVehicles * state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------- Bullet directly

struct RawWorld {
  // Members are built in declaration order and destroyed in reverse. So the dispatcher and world
  // find their parts already built, and groundShape is destroyed before the mesh it reads.
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btTriangleIndexVertexArray mesh;
  std::unique_ptr<btBvhTriangleMeshShape> groundShape;
  btCollisionObject ground;
  RawWorld() {
    const TBenchTerrain& t = Ground();
    t.AddTo(&mesh);
    // The BVH is built here, outside the timed part, because every RawWorld is made while timing
    // is paused.
    groundShape = std::make_unique<btBvhTriangleMeshShape>(&mesh, true);
    ground.setCollisionShape(groundShape.get());
    world.addCollisionObject(&ground);
    world.setGravity(btVector3(0, -9.81f, 0));
  }
  // The ground is a member, so it must leave the world before the world member is destroyed.
  // Walkers and cars are removed by the benchmarks before reset().
  ~RawWorld() { world.removeCollisionObject(&ground); }
};

// Accepts every hit without recording it, so the sweep only pays for the query. `self` has no
// initializer and must be set before each sweep; needsCollision uses it to keep the walker from
// hitting itself.
struct AnyHit : btCollisionWorld::ConvexResultCallback {
  const btCollisionObject* self;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override { return 1; }
  bool needsCollision(btBroadphaseProxy* p) const override { return p->m_clientObject != self; }
};

// Counts the contact points of one pair; the count itself is never read.
struct CountContacts : btCollisionWorld::ContactResultCallback {
  int n = 0;
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    ++n;
    return 0;
  }
};

struct Overlaps : btBroadphaseAabbCallback {
  std::vector<btCollisionObject*> found;
  // Returning true keeps the broadphase walk going, so every overlapping proxy is collected.
  bool process(const btBroadphaseProxy* p) override {
    found.push_back(static_cast<btCollisionObject*>(p->m_clientObject));
    return true;
  }
};

// These are plain collision objects, not rigid bodies, so stepSimulation never moves them; the
// loop below moves each one.
void BM_BulletControllers(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<RawWorld>();
    // Half extents 0.4 and 0.9 give radius 0.4 and height 1.8, the sizes passed to
    // CreateController.
    btCylinderShape cylinder(btVector3(0.4f, 0.9f, 0.4f));
    std::vector<std::unique_ptr<btCollisionObject>> walkers;
    std::vector<btVector3> velocity;
    for (int i = 0; i < kControllers; ++i) {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(&cylinder);
      const TVec3 p = Spot(i, 10, 4);
      o->getWorldTransform().setOrigin(btVector3(p.x, 1.2f, p.z));
      raw->world.addCollisionObject(o.get());
      const float a = float(i * 37 % 360) * 3.14159265f / 180;
      // Degrees to radians, then 2 units per second along (-sin a, cos a); i=0 walks (0, 0, 2).
      velocity.emplace_back(-std::sin(a) * 2, 0, std::cos(a) * 2);
      walkers.push_back(std::move(o));
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
      for (int i = 0; i < kControllers; ++i) {
        btCollisionObject* o = walkers[i].get();
        btTransform t = o->getWorldTransform();
        // Ground cast, move, box query, contacts with what is near.
        btTransform from = t, to = t;
        // The sweep runs from 0.5 above the origin to 0.05 below it.
        from.setOrigin(t.getOrigin() + btVector3(0, 0.5f, 0));
        to.setOrigin(t.getOrigin() - btVector3(0, 0.05f, 0));
        AnyHit hit;
        hit.self = o;
        raw->world.convexSweepTest(&cylinder, from, to, hit);
        t.setOrigin(t.getOrigin() + velocity[i] / 60);
        // Kept standing on the ground, as the controllers are, so the contacts are real.
        const btVector3 o2 = t.getOrigin();
        // 0.89 is 0.01 less than the cylinder's 0.9 half height, so its base dips just below the
        // height this formula gives.
        t.setOrigin(btVector3(o2.x(), 0.3f * std::sin(o2.x() * 0.5f) * std::cos(o2.z() * 0.4f) + 0.89f, o2.z()));
        o->setWorldTransform(t);
        // Without this the broadphase would still hold the box from before the move, and the query
        // below would miss neighbours.
        raw->world.updateSingleAabb(o);
        btVector3 lo, hi;
        o->getCollisionShape()->getAabb(t, lo, hi);
        Overlaps near;
        // The box grows by 2 on each side, reaching 2.4 from the centre. At the start, neighbours
        // 4 apart have boxes from 3.6 outward, so only the ground is found at first.
        raw->broadphase.aabbTest(lo - btVector3(2, 2, 2), hi + btVector3(2, 2, 2), near);
        for (btCollisionObject* other : near.found) {
          if (other == o) continue;
          CountContacts contacts;
          raw->world.contactPairTest(other, o, contacts);
        }
      }
      // With maxSubSteps 0, Bullet takes one step of exactly 1/60 s instead of accumulating time.
      raw->world.stepSimulation(1.0f / 60, 0, 1.0f / 60);
    }
    state.PauseTiming();
    for (auto& o : walkers) raw->world.removeCollisionObject(o.get());
    walkers.clear();
    raw.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_controller_step"] = benchmark::Counter(
      double(kSteps) * kControllers * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BulletVehicles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<RawWorld>();
    // Half extents 1, 0.25, 2 give the engine's 2 x 0.5 x 4 chassis. The small box is the shape
    // each tire cast sweeps.
    btBoxShape chassisShape(btVector3(1, 0.25f, 2)), probe(btVector3(0.05f, 0.05f, 0.05f));
    btVector3 inertia;
    chassisShape.calculateLocalInertia(1000, inertia);
    std::vector<std::unique_ptr<btRigidBody>> cars;
    for (int i = 0; i < kVehicles; ++i) {
      const TVec3 p = Spot(i, 5, 10);
      btRigidBody::btRigidBodyConstructionInfo info(1000, nullptr, &chassisShape, inertia);
      info.m_startWorldTransform.setOrigin(btVector3(p.x, 1.2f, p.z));
      auto body = std::make_unique<btRigidBody>(info);
      // This keeps every car awake for all 300 steps.
      body->setActivationState(DISABLE_DEACTIVATION);
      raw->world.addRigidBody(body.get());
      cars.push_back(std::move(body));
    }
    const btVector3 corners[4] = {{-1, -0.25f, 1.5f}, {1, -0.25f, 1.5f}, {-1, -0.25f, -1.5f}, {1, -0.25f, -1.5f}};
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
      for (auto& car : cars) {
        const btTransform& t = car->getWorldTransform();
        const btVector3 up = t.getBasis().getColumn(1);
        for (const btVector3& c : corners) {
          // One cast per tire, then a spring force and a side force at the contact.
          const btVector3 bottom = t * c - up * 0.4f;
          btTransform from(t.getBasis(), bottom + btVector3(0, 0.45f, 0)), to(t.getBasis(), bottom - up * 0.5f);
          btCollisionWorld::ClosestConvexResultCallback hit(from.getOrigin(), to.getOrigin());
          raw->world.convexSweepTest(&probe, from, to, hit);
          if (!hit.hasHit()) continue;
          // Example: ground found 0.1 above `bottom` gives x = -0.1 - 0.4 = -0.5, so the spring
          // term pushes 25000 along up.
          const float x = (bottom - hit.m_hitPointWorld).dot(up) - 0.4f;
          const btVector3 rel = hit.m_hitPointWorld - car->getCenterOfMassPosition();
          const btVector3 side = t.getBasis().getColumn(0);
          // Sideways speed at the contact point; it is damped by 1000 per unit, and a constant
          // 1500 pushes along the local z axis.
          const float slip = car->getVelocityInLocalPoint(rel).dot(side);
          car->applyForce(up * (-x * 50000) - side * (slip * 1000) + t.getBasis().getColumn(2) * 1500, rel);
        }
      }
      raw->world.stepSimulation(1.0f / 60, 0, 1.0f / 60);
    }
    state.PauseTiming();
    for (auto& car : cars) raw->world.removeRigidBody(car.get());
    cars.clear();
    raw.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_vehicle_step"] = benchmark::Counter(double(kSteps) * kVehicles * state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each repetition runs the scene once; only mean, median and deviation are reported, and Reporter
// takes the median.
BENCHMARK(BM_EngineControllers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BulletControllers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineVehicles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BulletVehicles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps the medians for the closing lines.
struct Reporter : benchmark::ConsoleReporter {
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median")  // CPU time: the machine is shared, wall time is noisy
        g_rate[r.run_name.function_name] = double(kSteps) / (r.cpu_accumulated_time / double(r.iterations));
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatio(const char* what, const char* engine, const char* bullet, int count) {
  // Example: e=200 steps/s with 100 controllers gives 1e6/(200*100) = 50 us. Since time is the
  // inverse of rate, b/e is engine time over Bullet time.
  const double e = g_rate[engine], b = g_rate[bullet];
  if (e > 0 && b > 0)
    std::printf(
        "%s: steps per second engine %.1f, Bullet directly %.1f; %.1f us per %s per step through the engine; "
        "time ratio engine/Bullet %.2f\n",
        what, e, b, 1e6 / (e * count), what, b / e);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs after every benchmark has reported, so g_rate holds all the medians that exist.
  PrintRatio("controller", "BM_EngineControllers", "BM_BulletControllers", kControllers);
  PrintRatio("vehicle", "BM_EngineVehicles", "BM_BulletVehicles", kVehicles);
  benchmark::Shutdown();
  return 0;
}
