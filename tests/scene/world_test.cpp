/*
 * Exercises the world update and the calls around it: how a speed becomes whole physics steps with
 * the fraction carried, pausing, failed world creation, defaults and size rules, entity lists,
 * moving entities between worlds, collision responses and events, and the order of the per-object
 * phases. Several tests share file-level globals (g_physicsCalls, g_hits, g_trace). Each test
 * points them at its own locals or resets them before use, and clears the pointers at the end.
 * AttachBody connects a physics body to an entity: its user data, its starting matrix, gravity as
 * a force, and reporting moved bodies to the world. The last test swaps PATH between temporary
 * directories to catch the handler MakeFPSGame runs.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/physics/collisions.h"
#include "engine/physics/physics.h"
#include "engine/scene/services.h"
#include "scene_fixture.h"

namespace {

using WorldTest = SceneTest;

// Incremented by CountPhysics and zeroed before each UpdateWorld, so it holds the number of
// physics callbacks of that one call.
int g_physicsCalls = 0;
void CountPhysics(TEntity*) { ++g_physicsCalls; }

// Each call adds the speed to the carried fraction, runs the whole steps and keeps the rest: at
// 2.5 the first call runs 2 and keeps 0.5, the second has 0.5 + 2.5 = 3.0 and runs 3 with nothing
// left. Zero, negative, NaN and infinite speeds run nothing and keep nothing. A large finite speed
// is cut to kMaxStepsPerUpdate, and the excess is not carried.
TEST_F(WorldTest, StepCountsFollowTheSpeedWithTheRemainderCarried) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float speed;
    std::vector<int> steps;
    std::vector<float> remainder;  // empty: not checked
  } cases[] = {
      {"1.0", 1.0f, {1, 1, 1, 1}, {}},
      {"0.5 alternates", 0.5f, {0, 1, 0, 1}, {0.5f, 0, 0.5f, 0}},
      {"2.5 carries", 2.5f, {2, 3, 2, 3}, {0.5f, 0, 0.5f, 0}},
      {"0", 0.0f, {0, 0}, {0, 0}},
      {"negative", -3.0f, {0, 0}, {0, 0}},
      {"NaN", nan, {0, 0}, {0, 0}},
      {"infinite", inf, {0}, {0}},
      {"huge is capped", 1000.0f, {kMaxStepsPerUpdate, kMaxStepsPerUpdate}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a world of its own, so no remainder leaks into the next case; the pivot and
    // UpdateWorld act on this new world.
    TWorld* w = CreateWorld();
    ASSERT_NE(w, nullptr);
    TPivot* p = CreatePivot();
    SetEntityCallback(p, reinterpret_cast<void*>(&CountPhysics), CALLBACK_UPDATEPHYSICS);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      g_physicsCalls = 0;
      // The return value, the physics world's step count and the callback count must all agree for
      // each call.
      long long before = w->newtonWorld->StepCount();
      EXPECT_EQ(UpdateWorld(c.speed), c.steps[i]) << "call " << i;
      EXPECT_EQ(w->newtonWorld->StepCount() - before, c.steps[i]) << "call " << i;
      EXPECT_EQ(g_physicsCalls, c.steps[i]) << "call " << i;
      if (!c.remainder.empty()) {
        EXPECT_FLOAT_EQ(w->accumulatedPhysicsSteps, c.remainder[i]) << "call " << i;
      }
    }
    FreeWorld(w);
  }
}

// Paused, both steps still call the physics callback, but the physics world's step count does not
// move; after unpausing, one step runs again.
TEST_F(WorldTest, PausedPhysicsStillRunsThePhysicsCallbacks) {
  TPivot* p = CreatePivot();
  SetEntityCallback(p, reinterpret_cast<void*>(&CountPhysics), CALLBACK_UPDATEPHYSICS);
  PausePhysics(1);
  EXPECT_EQ(PhysicsPaused(), 1);
  g_physicsCalls = 0;
  long long before = world->newtonWorld->StepCount();
  UpdateWorld(2.0f);
  EXPECT_EQ(g_physicsCalls, 2);
  EXPECT_EQ(world->newtonWorld->StepCount(), before);
  PausePhysics(0);
  UpdateWorld(1.0f);
  EXPECT_EQ(world->newtonWorld->StepCount(), before + 1);
}

// Keeps the text of the last serious message instead of showing it; the title is ignored.
struct CapturedMessageBox : TMessageBoxService {
  std::string text;
  void ShowSerious(const char*, const char* t) override { text = t; }
};

// A freed world lets go of its root group, so nothing but other holders keep it.
TEST(WorldCreation, AFreedWorldReleasesItsRootGroup) {
  TWorld* previous = CurrentWorld();
  TWorld* w = CreateWorld();
  ASSERT_NE(w, nullptr);
  TRef<TGroup> root(w->root);
  FreeWorld(w);
  EXPECT_EQ(root->RefCount(), 1);  // ours alone
  // Freeing w left no current world, so the world that was current before, if any, is made current
  // again.
  if (previous) SetWorld(previous);
}

// In each case one library check says no. CreateWorld must then return null, print the case's
// warning line and show the case's message (empty for the physics cases). The world made before
// the loop stays current.
TEST(WorldCreation, FailsSoftlyWhenALibraryCheckSaysNo) {
  TWorld* current = CreateWorld();
  ASSERT_NE(current, nullptr);
  CapturedMessageBox box;
  TMessageBoxService* previous = SetMessageBoxService(&box);
  struct Case {
    int physicsYes;  // how many physics checks answer yes before the first no
    bool sound;
    const char* line;
    const char* message;
  } cases[] = {
      {0, true, "Warning: Failed to initialize Newton.", ""},
      {1000, false, "Warning: Failed to initialize OpenAL.", "OpenAL is not installed."},
      // Yes to the first question, then the physics world cannot be made.
      {1, true, "Warning: Failed to initialize Newton.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    box.text.clear();
    int asked = 0;
    // The lambdas capture `asked` and `c` of this pass by reference, so each pass installs new
    // ones and both overrides are cleared after the loop. With physicsYes 0 the first physics
    // question fails; with 1 the first passes and the second fails.
    SetPhysicsLibraryCheckOverride([&] { return asked++ < c.physicsYes; });
    SetSoundLibraryCheckOverride([&] { return c.sound; });
    // The warning goes to stdout, so stdout is captured around CreateWorld alone.
    testing::internal::CaptureStdout();
    TWorld* w = CreateWorld();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w, nullptr);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(CurrentWorld(), current);
  }
  SetPhysicsLibraryCheckOverride(nullptr);
  SetSoundLibraryCheckOverride(nullptr);
  SetMessageBoxService(previous);
  FreeWorld(current);
}

TEST_F(WorldTest, NewWorldDefaultsAndSettings) {
  EXPECT_EQ(CurrentWorld(), world);
  ExpectNear(world->gravity, {0, -9.81f, 0});
  ExpectNear(world->AmbientLight, {0.5f, 0.5f, 0.5f});
  EXPECT_EQ(world->fluiddensity, 50.0f);
  ExpectNear(world->size, {8192, 1000, 8192});
  ExpectNear(world->newtonWorld->WorldMin(), {-4096, -500, -4096});
  ExpectNear(world->newtonWorld->WorldMax(), {4096, 500, 4096});
  ASSERT_NE(world->root, nullptr);
  EXPECT_EQ(world->root->isRoot, 1);

  // The physics box is the size centred on the origin: 100, 50, 100 gives min -50, -25, -50 and
  // max 50, 25, 50, just as 8192, 1000, 8192 gave ±4096, ±500.
  SetWorldSize({100, 50, 100});
  ExpectNear(world->newtonWorld->WorldMin(), {-50, -25, -50});
  ExpectNear(world->newtonWorld->WorldMax(), {50, 25, 50});
  // A box that is empty or not finite on some axis leaves the physics box as it was.
  for (TVec3 bad : {TVec3{0, 10, 10}, TVec3{10, -5, 10}, TVec3{10, 10, std::numeric_limits<float>::infinity()}}) {
    SetWorldSize(bad);
    ExpectNear(world->newtonWorld->WorldMin(), {-50, -25, -50});
    ExpectNear(world->size, {100, 50, 100});
  }
  UpdateWorld(1.0f);
  // A negative angular value takes the linear one, so both read 0.3.
  SetFluidViscosity(0.3f, -1.0f);
  EXPECT_FLOAT_EQ(world->fluidLinearViscosity, 0.3f);
  EXPECT_FLOAT_EQ(world->fluidAngularViscosity, 0.3f);
  AmbientLight({0.1f, 0.2f, 0.3f});
  ExpectNear(world->AmbientLight, {0.1f, 0.2f, 0.3f});
  // The fourth float becomes the plane's d; passing null afterwards removes the plane.
  const float plane[4] = {0, 1, 0, -2};
  SetFluidPlane(plane, 0.5f);
  ASSERT_NE(world->fluidplane, nullptr);
  EXPECT_EQ(world->fluidplane->d, -2);
  SetFluidPlane(nullptr, 0);
  EXPECT_EQ(world->fluidplane, nullptr);
}

TEST_F(WorldTest, ListsAreNewestFirstAndClearKeepsTheRoot) {
  TPivot* a = CreatePivot();
  TPivot* b = CreatePivot();
  auto* box = new TBoxEntity();
  // The list is newest first: box, then b, then a.
  const TSnapshot<TEntity> order = world->entities.Snapshot();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], box);
  EXPECT_EQ(order[1], b);
  EXPECT_EQ(order[2], a);
  TGroup* g = CreateGroup();
  SetEntityGroup(box, g);
  TGroup* root = world->root;
  TRef<TEntity> heldA(a), heldBox(box);  // as handles would
  TRef<TGroup> heldG(g);

  // The references taken above keep a, box and g readable after ClearWorld frees them, so their
  // freed state can still be queried. The root group object stays the same.
  ClearWorld();
  EXPECT_TRUE(world->entities.Empty());
  EXPECT_TRUE(root->subgroups.Empty());
  EXPECT_EQ(world->root, root);
  EXPECT_EQ(EntityExists(a), 0);
  EXPECT_EQ(EntityExists(box), 0);
  EXPECT_EQ(g->valid, 0);
  // A pivot made after clearing heads the empty list and belongs to the same world.
  TPivot* again = CreatePivot();
  EXPECT_EQ(world->entities.First(), again);
  EXPECT_EQ(again->world, world);
}

// Declared here because the world-switch test below uses it before its definition.
TPhysicsBody* AttachBody(TEntity* e, std::shared_ptr<TPhysicsShape> shape, float mass);

// CreateWorld makes the new world current. SetEntityWorld moves an entity onto the other world's
// lists. Freeing the current world leaves none current and frees its entities. The held reference
// keeps `second` usable, so it can be made current again and still step.
TEST_F(WorldTest, FreeingTheCurrentWorldLeavesNoneAndSetWorldSwitches) {
  TWorld* second = CreateWorld();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(CurrentWorld(), second);
  SetWorld(world);
  TPivot* p = CreatePivot();
  TRef<TEntity> heldP(p);  // as a handle would
  EXPECT_EQ(p->world, world);
  SetEntityWorld(p, second);
  EXPECT_EQ(p->world, second);
  EXPECT_TRUE(second->entities.Contains(p));
  EXPECT_FALSE(world->entities.Contains(p));
  // A kind list member moves with it; its group becomes the new world's root.
  auto* box = new TBoxEntity();
  SetEntityWorld(box, second);
  EXPECT_TRUE(second->meshes.Contains(box));
  EXPECT_FALSE(world->meshes.Contains(box));
  EXPECT_EQ(GetEntityGroup(box), second->root);
  // Freeing the mesh removes it from both the kind list and the entity list of its new world.
  FreeEntity(box);
  EXPECT_FALSE(second->meshes.Contains(box));
  EXPECT_FALSE(second->entities.Contains(box));
  SetWorld(second);
  TRef<TWorld> heldSecond(second);  // as a handle would
  FreeWorld(second);
  EXPECT_EQ(CurrentWorld(), nullptr);
  // p is kept readable by heldP, so EntityExists can still report that FreeWorld freed it.
  EXPECT_EQ(EntityExists(p), 0);
  // Made current again, the freed world still simulates.
  SetWorld(second);
  ASSERT_NE(second->newtonWorld, nullptr);
  auto* falling = new TBoxEntity();
  PositionEntity(falling, {0, 5, 0}, 0);
  ASSERT_NE(AttachBody(falling, TPhysicsShape::Box({1, 1, 1}), 1), nullptr);
  // Thirty one-step updates under the world's gravity must carry the box from y 5 to below 4.5.
  for (int i = 0; i < 30; ++i) UpdateWorld(1.0f);
  EXPECT_LT(EntityPosition(falling, 1).y, 4.5f);
  FreeEntity(falling);
  SetWorld(world);
}

// ---------------------------------------------------------------- bodies and collision events

struct Hit {
  TEntity* entity;
  TEntity* other;
  float normalY;
};
// Set to a test's local vector for the collision test only, and null otherwise.
std::vector<Hit>* g_hits = nullptr;
// Only element 1 of the normal is recorded; the other pointer and float arguments are not read.
void RecordHit(TEntity* e, TEntity* other, float*, float* normal, float*, float) {
  g_hits->push_back({e, other, normal[1]});
}

// Attaches a physics body to an entity the way bodies will: the entity is the
// body's user data, moved bodies are reported to the world, gravity comes from
// the force callback.
TPhysicsBody* AttachBody(TEntity* e, std::shared_ptr<TPhysicsShape> shape, float mass) {
  TPhysicsBody* body = TPhysicsBody::Create(e->world->newtonWorld, std::move(shape), mass);
  body->userData = e;
  e->newtonBody = body;
  // The body starts from the entity's matrix at this moment, so PositionEntity has to come before
  // AttachBody for the start position to apply.
  body->SetMatrix(e->mat);
  TWorld* w = e->world;
  // The force is gravity times mass at each call, so the mass-0 ground gets a zero force.
  body->forceCallback = [w](TPhysicsBody* b, float, int) { b->AddForce(w->gravity * b->Mass()); };
  body->transformCallback = [w](TPhysicsBody* b, const TMat4& m, int thread) {
    auto* ent = static_cast<TEntity*>(b->userData);
    // A body whose user data is null is skipped.
    if (!ent) return;
    ent->SetMatrix(m);  // no write-back: the physics-step flag is set
    w->RecordActiveBody(thread, ent);
  };
  return body;
}

// Types 1 and 2 get the case's response: 1 stops the box on the ground and reports events, 2
// reports events but lets the box fall through, and 0 does neither. The ground hears events only
// when it has its own callback.
TEST_F(WorldTest, CollisionTableDecidesResponseAndEventsReachTheCallbacks) {
  std::vector<Hit> hits;
  g_hits = &hits;
  struct Case {
    const char* name;
    int response;
    bool bothCallbacks;
    bool expectEvents;
    bool expectRest;  // the falling box stops on the ground
  } cases[] = {
      {"collide", 1, false, true, true},
      {"collide, both report", 1, true, true, true},
      {"report only", 2, false, true, false},
      {"none", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hits.clear();
    // Each case starts with no bodies and an empty table, so only the pair set next applies.
    ClearWorld();
    ClearCollisions();
    Collisions(1, 2, c.response);
    auto* ground = new TBoxEntity();
    auto* box = new TBoxEntity();
    EntityType(ground, 2, 0);
    EntityType(box, 1, 0);
    AttachBody(ground, TPhysicsShape::Box({20, 1, 20}), 0);
    // The ground's top is at 0.5, so the unit box resting on it has its centre at 0.5 + 0.5 = 1.0,
    // which the 0.1 tolerance checks; starting at 1.2, it drops 0.2 first.
    PositionEntity(box, {0, 1.2f, 0}, 0);
    AttachBody(box, TPhysicsShape::Box({1, 1, 1}), 1);
    SetEntityCallback(box, reinterpret_cast<void*>(&RecordHit), CALLBACK_COLLISION);
    if (c.bothCallbacks) SetEntityCallback(ground, reinterpret_cast<void*>(&RecordHit), CALLBACK_COLLISION);
    for (int i = 0; i < 90; ++i) UpdateWorld(1.0f);
    const float y = EntityPosition(box, 1).y;
    if (c.expectRest) {
      EXPECT_NEAR(y, 1.0f, 0.1f);
    } else {
      // With no collision, 90 updates take the box below 0.
      EXPECT_LT(y, 0.0f);
    }
    EXPECT_EQ(!hits.empty(), c.expectEvents);
    if (hits.empty()) continue;
    bool groundHeard = false;
    for (const Hit& h : hits) {
      // Every event pairs the box and the ground, whichever of them receives it.
      ASSERT_TRUE((h.entity == box && h.other == ground) || (h.entity == ground && h.other == box));
      groundHeard |= h.entity == ground;
      // The normal points at the receiver, away from the other entity
      // (while the box stays above the ground).
      if (c.expectRest) {
        EXPECT_NEAR(h.normalY, h.entity == box ? 1.0f : -1.0f, 1e-3f);
      }
    }
    EXPECT_EQ(groundHeard, c.bothCallbacks);
  }
  ClearCollisions();
  g_hits = nullptr;
}

// A collision table registered by a higher layer replaces the physics layer's.
struct TNoCollisions : TCollisionTableService {
  // Answers 0 for every pair of types.
  int Response(int, int) override { return 0; }
};

// The table says type 1 collides with type 1, yet in each case the box must fall through the
// ground: with the ground hidden, with a filter on the box that returns 0, or with a table service
// that answers 0.
TEST_F(WorldTest, HiddenEntitiesAndFiltersKeepBodiesApart) {
  Collisions(1, 1, 1);
  TNoCollisions noCollisions;
  struct Case {
    const char* name;
    bool hide;
    bool veto;
    TCollisionTableService* table;
  } cases[] = {{"hidden", true, false, nullptr},
               {"filter veto", false, true, nullptr},
               {"replaced table", false, false, &noCollisions}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearWorld();
    auto* ground = new TBoxEntity();
    auto* box = new TBoxEntity();
    EntityType(ground, 1, 0);
    EntityType(box, 1, 0);
    AttachBody(ground, TPhysicsShape::Box({20, 1, 20}), 0);
    PositionEntity(box, {0, 1.2f, 0}, 0);
    AttachBody(box, TPhysicsShape::Box({1, 1, 1}), 1);
    if (c.hide) HideEntity(ground);
    if (c.veto) box->collisionfilter = [](TEntity*, TEntity*) { return 0; };
    // The first two cases pass null. The returned service is put back right after the updates, so
    // the replacing table affects only its own case.
    TCollisionTableService* previous = SetCollisionTableService(c.table);
    for (int i = 0; i < 60; ++i) UpdateWorld(1.0f);
    SetCollisionTableService(previous);
    EXPECT_LT(EntityPosition(box, 1).y, 0.0f);
  }
  ClearCollisions();
}

// ---------------------------------------------------------------- order of the update phases

std::vector<std::string>* g_trace = nullptr;
// Appends to the vector g_trace points at, which is set only during the phase-order test.
void Trace(const std::string& line) { g_trace->push_back(line); }
void TracePhysicsCallback(TEntity*) { Trace("physics callback"); }
void TraceUpdateCallback(TEntity*) { Trace("update callback"); }

// An entity of one of the kinds the world update works on (by its kind list),
// writing each per-object call into the trace.
class TTracedEntity : public TBoxEntity {
 public:
  // Takes the entity off the list its kindlink was on and puts it at the front of the chosen list
  // in its world.
  explicit TTracedEntity(TList<TEntity> TWorld::*kind) : kind_(kind) {
    TList<TEntity>::Remove(kindlink);
    kindlink = (world->*kind_).AddFirst(this);
  }
  // Answering with the chosen list makes the world handle the entity as that kind.
  TList<TEntity>* KindList(TWorld* w) override { return &(w->*kind_); }
  void UpdateStep() override { Trace(kind_ == &TWorld::controllers ? "controller step" : "emitter step"); }
  void Tween() override { Trace("tween"); }
  bool PlaceFromSimulation() override {
    Trace("place");
    return true;
  }
  // Clearing active lets the transform callback record the body as moved again in the next update.
  void FinishActive() override {
    Trace("finish active");
    active = false;
  }
  void Reset() override { Trace("reset"); }
  void Updatesources() override { Trace("sounds"); }  // stays on the list: no sources to retire
  bool UseCollisionScript() override { return true; }
  void RunCollisionScript(TEntity*, const TVec3&, const TVec3&, const TVec3&, float) override {
    // A box on the ground touches at several points: one line per run of events.
    if (g_trace->back() != "collision script") Trace("collision script");
  }

  bool active = false;  // recorded as moved in this update

 private:
  TList<TEntity> TWorld::*kind_;
};

// Put straight on the world's vehicles list by the test; it writes one line per step.
struct TTracedVehicle : TStepUpdater {
  void UpdateStep() override { Trace("vehicle step"); }
};

// One object serves as both the script service and the sound service. A model script call for
// `failing` returns false without a line; any other call traces the function name.
struct TTracedServices : TScriptService, TSoundService {
  TObject* failing = nullptr;  // its script call fails
  bool CallModelScript(TObject* reference, const char* function, TWorld&) override {
    if (reference == failing) return false;
    Trace(std::string("script ") + function);
    return true;
  }
  void RunCollisionScript(TEntity&, TEntity&, const TVec3&, const TVec3&, const TVec3&, float) override {}
  TEntitySource* MakeSource(TObject*, int, float, float) override { return nullptr; }
  void CollectFinishedSources(TWorld&) override { Trace("sources collected"); }
};

TEST_F(WorldTest, UpdateRunsThePerObjectWorkInThePhaseOrder) {
  std::vector<std::string> trace;
  g_trace = &trace;
  TTracedServices services;
  TScriptService* previousScript = SetScriptService(&services);
  TSoundService* previousSound = SetSoundService(&services);

  Collisions(1, 1, 1);
  auto* ground = new TBoxEntity();
  EntityType(ground, 1, 0);
  AttachBody(ground, TPhysicsShape::Box({20, 1, 20}), 0);
  auto* body = new TTracedEntity(&TWorld::bodies);
  EntityType(body, 1, 0);
  PositionEntity(body, {0, 3, 0}, 0);
  TPhysicsBody* physics = AttachBody(body, TPhysicsShape::Box({1, 1, 1}), 1);
  // A body joins the moved list once per update, however many steps move it.
  physics->transformCallback = [w = world, body](TPhysicsBody*, const TMat4& m, int thread) {
    Trace("library step");
    body->SetMatrix(m);
    // The result is kept in active, so later steps in the same update do not record the body again
    // until FinishActive clears the flag.
    if (!body->active) body->active = w->RecordActiveBody(thread, body);
  };
  SetEntityCallback(body, reinterpret_cast<void*>(&TracePhysicsCallback), CALLBACK_UPDATEPHYSICS);
  SetEntityCallback(body, reinterpret_cast<void*>(&TraceUpdateCallback), CALLBACK_UPDATE);
  // Putting the body on the emit-sound list gives the "sounds" line.
  body->emitsoundlistlink = world->emitsoundlist.AddFirst(body);
  new TTracedEntity(&TWorld::controllers);
  new TTracedEntity(&TWorld::emitters);
  TTracedVehicle vehicle;
  // The vehicle lives on the stack, so this link has to be removed before the test returns.
  auto vehicleLink = world->vehicles.AddFirst(&vehicle);
  // Model references keep the links they got, as their owner does; a failed
  // script leaves that stored link safe to remove later.
  struct TLinkedReference : TObject {
    TList<TObject>::Link update = nullptr, physics = nullptr;
  };
  // Only `reference` shows "script UpdatePhysics" and "script Update"; `failing` writes no line
  // and is off both model lists after the first update.
  TRef<TLinkedReference> reference(new TLinkedReference), failing(new TLinkedReference);
  services.failing = failing.get();
  for (TLinkedReference* r : {reference.get(), failing.get()}) {
    r->update = world->updatemodels.AddFirst(r);
    r->physics = world->updatephysicsmodels.AddFirst(r);
  }

  using Lines = std::vector<std::string>;
  // One physics step writes these lines in order: the physics callback, the vehicle, the
  // controller, the library moving the body, then the UpdatePhysics model script.
  const Lines step = {"physics callback", "vehicle step", "controller step", "library step", "script UpdatePhysics"};
  auto join = [](std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };

  // Two steps in the air: at a speed other than 1.0 the moved body is tweened once.
  UpdateWorld(2.0f);
  EXPECT_EQ(
      trace,
      join({{"sources collected"},
            step,
            step,
            {"tween", "finish active", "script Update", "sounds", "emitter step", "emitter step", "update callback"}}));
  EXPECT_FALSE(world->updatemodels.Contains(failing.get()));
  EXPECT_FALSE(world->updatephysicsmodels.Contains(failing.get()));
  EXPECT_TRUE(world->updatemodels.Contains(reference.get()));

  // The frame the box lands: placed from the simulation, then its collision script.
  bool landed = false;
  // At most 120 one-step updates, stopping at the first one whose trace holds the collision
  // script; at speed 1.0 the body is placed from the simulation instead of tweened.
  for (int i = 0; i < 120 && !landed; ++i) {
    trace.clear();
    UpdateWorld(1.0f);
    landed = std::find(trace.begin(), trace.end(), "collision script") != trace.end();
  }
  ASSERT_TRUE(landed);
  EXPECT_EQ(trace, join({{"sources collected"},
                         step,
                         {"place", "finish active", "script Update", "collision script", "sounds", "emitter step",
                          "update callback"}}));

  // Paused: the physics callbacks still run, nothing steps or moves.
  PausePhysics(1);
  trace.clear();
  UpdateWorld(1.0f);
  // Besides the physics callback, no step lines, and no tween, place or finish active, since
  // nothing moved.
  EXPECT_EQ(trace, (Lines{"sources collected", "physics callback", "script Update", "sounds", "emitter step",
                          "update callback"}));
  PausePhysics(0);

  trace.clear();
  ResetPhysics();
  EXPECT_EQ(trace, Lines{"reset"});

  TList<TStepUpdater>::Remove(vehicleLink);
  for (TLinkedReference* r : {reference.get(), failing.get()}) {
    TList<TObject>::Remove(r->update);
    TList<TObject>::Remove(r->physics);
  }
  EXPECT_TRUE(world->updatemodels.Empty());
  SetScriptService(previousScript);
  SetSoundService(previousSound);
  ClearCollisions();
  g_trace = nullptr;
}

}  // namespace

// A temporary "with" directory gets a shell script named xdg-open that records its argument count
// and first argument. MakeFPSGame runs first with PATH set to an empty directory, where a warning
// is expected, and then with the script's directory first on PATH.
TEST(FPSGameVideo, GoesToTheUrlHandlerAsOneArgument) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vt_urlhandler_" + std::to_string(::getpid()));
  fs::create_directories(dir / "with");
  fs::create_directories(dir / "without");
  const fs::path record = dir / "opened.txt";
  {
    std::ofstream handler(dir / "with" / "xdg-open");
    // The script writes a .tmp file and then moves it into place, so the polling loop never reads
    // a half-written record.
    handler << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
            << ".tmp' '" << record.string() << "'\n";
  }
  // owner_all includes execute, so the shell can run the script.
  fs::permissions(dir / "with" / "xdg-open", fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  // PATH is copied into a string, because setenv may change what the getenv pointer shows.
  const std::string savedPath = oldPath ? oldPath : "";

  // No handler on the path: a warning, nothing else.
  setenv("PATH", (dir / "without").c_str(), 1);
  testing::internal::CaptureStdout();
  MakeFPSGame();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning: MakeFPSGame"), std::string::npos);

  setenv("PATH", ((dir / "with").string() + ":/usr/bin:/bin").c_str(), 1);
  MakeFPSGame();
  // The record appears only once the script has run, so it is checked every 10 ms for up to 500
  // tries, about 5 s.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  setenv("PATH", savedPath.c_str(), 1);
  std::ifstream in(record);
  std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text before the bar is the argument count and the text after it is the first argument.
  EXPECT_EQ(opened.substr(0, 10), "1|https://");  // exactly one argument, a web address
  fs::remove_all(dir);
}
