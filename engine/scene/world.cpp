#include "engine/scene/world.h"
#include "engine/scene/internal.h"

#include <cmath>
#include <cstdio>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/physics/collisions.h"
#include "engine/physics/physics.h"
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/messages.h"
#include "engine/scene/module.h"
#include "engine/scene/services.h"

namespace {

TWorld* g_current = nullptr;
int g_physicsQuality = 1;
int g_modelDetail = 0;
int g_physicsStepFlag = 0;
bool g_rendererStarted = false;

bool PhysicsOk() { return PhysicsLibraryCheck(); }
bool SoundOk() { return SoundLibraryCheck(); }

TEntity* EntityOfBody(TPhysicsBody* b) { return b ? static_cast<TEntity*>(b->userData) : nullptr; }

int CollisionResponse(TEntity* a, TEntity* b) {
  const int ta = int(a->collisiontype), tb = int(b->collisiontype);
  TCollisionTableService* table = CollisionTableService();
  return table ? table->Response(ta, tb) : GetCollisionResponse(ta, tb);
}

bool WantsCollisionEvents(TEntity* e) { return e->CollisionCallback || e->UseCollisionScript(); }

TVec3 Vec(const float* v) { return TVec3{v[0], v[1], v[2]}; }

}  // namespace

void SceneModuleInit() {}

int PhysicsStepFlag() { return g_physicsStepFlag; }
void SetPhysicsLibraryCheckOverride(std::function<bool()> check) { SetPhysicsLibraryOverride(std::move(check)); }
void SetSoundLibraryCheckOverride(std::function<bool()> check) { SetSoundLibraryOverride(std::move(check)); }

// ---------------------------------------------------------------- world

TWorld::TWorld() {
  AddRef();  // the engine's reference, held until Free; handles keep a freed world allocated
  g_current = this;
  for (auto& v : collisionEvents) v.reserve(kMaxCollisionEvents);
  newtonWorld = TPhysicsWorld::Create();
  if (newtonWorld) {
    newtonWorld->SetSolverModel(g_physicsQuality);
    newtonWorld->SetFrictionModel(2);
    NewtonDefaultGroupID = newtonWorld->DefaultGroupID();
    // The pair filter of the default material pair.
    newtonWorld->SetPairFilter([](TPhysicsBody* b0, TPhysicsBody* b1, int) -> int {
      TEntity* e0 = EntityOfBody(b0);
      TEntity* e1 = EntityOfBody(b1);
      if (!e0 || !e1) return 0;
      // Whether a side has a contact material of its own is its physics
      // body's to say (every body, a terrain too, sets it when made).
      if (e0->collisionfilter && !e0->collisionfilter(e0, e1)) return 0;
      if (e1->collisionfilter && !e1->collisionfilter(e1, e0)) return 0;
      if (e0->Hidden() || e1->Hidden()) return 0;
      if (e0->CollidesBySweeping() || e1->CollidesBySweeping()) return 0;
      const int response = CollisionResponse(e0, e1);
      if (response == 0) return kPairReject;
      // The contact step below has nothing to do for a colliding pair that
      // no callback or script listens to: its contacts skip it.
      const bool heard =
          e0->HasContactProcess() || e1->HasContactProcess() || WantsCollisionEvents(e0) || WantsCollisionEvents(e1);
      return response == 2 || heard ? kPairCollide : kPairCollideQuietly;
    });
    // The contact step: reject, or record collision events.
    newtonWorld->SetContactProcess([this](TPhysicsContact& c) -> int {
      TEntity* e0 = EntityOfBody(c.body0);
      TEntity* e1 = EntityOfBody(c.body1);
      if (!e0 || !e1) return 1;
      float pos[3] = {c.position.x, c.position.y, c.position.z};
      float nrm[3] = {c.normal.x, c.normal.y, c.normal.z};
      if (e0->ContactProcessCallback && !e0->ContactProcessCallback(&c, e0, e1, pos, nrm)) return 0;
      if (e1->ContactProcessCallback && !e1->ContactProcessCallback(&c, e1, e0, pos, nrm)) return 0;
      // Each receiver gets the normal pointing at itself, away from the other.
      auto queue = [&](TEntity* a, TEntity* b, float sign) {
        TCollisionEvent ev;
        ev.entity = a;
        ev.other = b;
        for (int i = 0; i < 3; ++i) ev.position[i] = pos[i];
        ev.normal[0] = sign * c.normal.x;
        ev.normal[1] = sign * c.normal.y;
        ev.normal[2] = sign * c.normal.z;
        ev.force[0] = c.force.x;
        ev.force[1] = c.force.y;
        ev.force[2] = c.force.z;
        ev.speed = c.normalSpeed;
        QueueCollisionEvent(c.thread, ev);
      };
      if (WantsCollisionEvents(e0)) queue(e0, e1, 1);
      if (WantsCollisionEvents(e1)) queue(e1, e0, -1);
      // Report-only pairs are heard but get no collision response.
      return CollisionResponse(e0, e1) == 2 ? 0 : 1;
    });
    newtonWorld->SetPlatformArchitecture(g_physicsQuality);
    newtonWorld->SetThreadsCount(1);
  }
  SetSize(size);
  if (TRendererService* renderer = RendererService(); renderer && !g_rendererStarted) {
    g_rendererStarted = true;
    renderer->StartRenderer(*this);
  }
  // The group's own engine reference is the world's: a root is never freed
  // on its own, and the world's destructor releases it.
  root = TGroup::Create(nullptr);
  root->isRoot = 1;
  root->world = this;
}

TWorld::~TWorld() {
  delete newtonWorld;
  delete fluidplane;
  if (root) {
    root->world = nullptr;
    root->Release();
  }
}

bool TWorld::QueueCollisionEvent(int thread, const TCollisionEvent& e) {
  if (thread < 0 || thread >= kPhysicsThreads) return false;
  auto& q = collisionEvents[thread];
  if (int(q.size()) >= kMaxCollisionEvents) return false;  // beyond 1000 the events are lost
  e.entity->AddRef();
  e.other->AddRef();
  q.push_back(e);
  return true;
}

bool TWorld::RecordActiveBody(int thread, TEntity* body) {
  if (thread < 0 || thread >= kPhysicsThreads) return false;
  auto& v = activebodiesarray[thread];
  if (int(v.size()) > countActiveBodies[thread])
    v[countActiveBodies[thread]] = body;
  else
    v.push_back(body);
  ++countActiveBodies[thread];
  return true;
}

void TWorld::ForgetActiveBody(TEntity* body) {
  // The slot is emptied rather than closed up: the list may be being walked.
  for (int t = 0; t < kPhysicsThreads; ++t) {
    auto& v = activebodiesarray[t];
    for (int k = 0; k < countActiveBodies[t] && k < int(v.size()); ++k)
      if (v[k] == body) v[k] = nullptr;
  }
}

int TWorld::ActiveBodies() const {
  int sum = 0;
  for (int t = 0; t < kPhysicsThreads; ++t)
    for (int k = 0; k < countActiveBodies[t] && k < int(activebodiesarray[t].size()); ++k)
      sum += activebodiesarray[t][k] != nullptr;
  return sum;
}

void TWorld::SetSize(const TVec3& v) {
  if (newtonWorld && !newtonWorld->SetWorldSize(v * -0.5f, v * 0.5f)) return;  // refused: keep the old size
  size = v;
}

void TWorld::ResetPhysics() {
  for (TEntity* b : bodies.Snapshot()) b->Reset();
  if (newtonWorld) newtonWorld->InvalidateCache();
}

void TWorld::Clear() {
  // Emptied first, so that bodies going below have nothing to leave.
  for (auto& v : activebodiesarray) v.clear();
  countActiveBodies.fill(0);
  for (TEntity* e : entities.Snapshot()) e->Free();
  entities.Clear();
  cameras.Clear();
  batches.Clear();
  emitters.Clear();
  bodies.Clear();
  terrains.Clear();
  activelights.Clear();
  lights.Clear();
  meshes.Clear();
  islands.Clear();
  listeners.Clear();
  coronas.Clear();
  models.Clear();
  TEntityMessage::Clear(*this);
  controllers.Clear();
  sprites.Clear();
  cuedchannels.Clear();
  emitsoundlist.Clear();
  vehicles.Clear();
  grounds.Clear();
  updateentities.Clear();
  updatephysicsentities.Clear();
  updateentitygrouplist.Clear();
  for (auto& v : activebodiesarray) v.clear();
  countActiveBodies.fill(0);
  meshupdatemap.clear();
  meshupdatecount = 0;
  if (root)
    for (TGroup* g : root->subgroups.Snapshot()) g->Free();
}

void TWorld::Free() {
  if (!valid) return;
  TRef<TWorld> keep(this);
  Clear();
  valid = 0;
  if (g_current == this) g_current = nullptr;
  // The physics world goes with the object, not here: a program that still
  // holds the freed world may make it current again and step it.
  Release();
}

// One frame. Each phase is a function below, in this order.
int TWorld::Update(float speed) {
  const int64_t start = MilliSecs();
  if (newtonWorld) newtonWorld->SetSolverModel(g_physicsQuality);  // SetPhysicsQuality takes effect here
  CollectFinishedSources();
  ++updateTicks;
  const int steps = CountPhysicsSteps(speed);

  // From here until the messages are delivered entities do not write their
  // matrices into the physics library.
  g_physicsStepFlag = 1;
  for (auto& q : collisionEvents) q.clear();
  const int64_t physicsStart = MilliSecs();
  physicscallbacktime = 0;
  for (int i = 1; i <= steps; ++i) RunPhysicsStep(i == 1);
  physicsTime = int(MilliSecs() - physicsStart);

  PlaceMovedBodies(speed);
  RunModelScripts(updatemodels, "Update");
  DispatchCollisionEvents();
  UpdateEmittedSounds();
  UpdateEmitters(steps);
  DeliverDueMessages();
  g_physicsStepFlag = 0;

  RunUpdateCallbacks();
  updatetime = int(MilliSecs() - start);
  return steps;
}

int TWorld::PhysicsThreads() const {
  const int threads = newtonWorld ? newtonWorld->GetThreadsCount() : 1;
  return threads < kPhysicsThreads ? threads : kPhysicsThreads;
}

void TWorld::CollectFinishedSources() {
  if (TSoundService* sound = SoundService()) sound->CollectFinishedSources(*this);
}

int TWorld::CountPhysicsSteps(float speed) {
  int n = 0;
  if (speed == 1.0f) {
    n = 1;
  } else if (std::isfinite(speed) && speed > 0) {
    float s = speed + accumulatedPhysicsSteps;
    n = int(std::floor(s));
    accumulatedPhysicsSteps = s - float(n);
  }
  // A negative or non-finite speed runs no step and leaves the remainder alone.
  if (n > kMaxStepsPerUpdate) n = kMaxStepsPerUpdate;
  lastSteps = n;
  return n;
}

void TWorld::RunPhysicsStep(bool first) {
  ++updatePhysicsTicks;
  RunUpdatePhysicsCallbacks();
  if (first)
    for (int t = 0; t < PhysicsThreads(); ++t) countActiveBodies[t] = 0;
  if (physicsPaused) return;
  UpdateVehiclesAndControllers();
  if (newtonWorld) newtonWorld->Update(kPhysicsStep);
  RunModelScripts(updatephysicsmodels, "UpdatePhysics");
}

void TWorld::RunUpdatePhysicsCallbacks() {
  for (TEntity* e : updatephysicsentities.Snapshot())
    if (e->valid && e->UpdatePhysicsCallback) e->UpdatePhysicsCallback(e);
}

void TWorld::UpdateVehiclesAndControllers() {
  for (TStepUpdater* v : vehicles.Snapshot()) v->UpdateStep();
  for (TEntity* c : controllers.Snapshot()) c->UpdateStep();
}

void TWorld::RunModelScripts(TList<TObject>& references, const char* function) {
  TScriptService* script = ScriptService();
  if (!script) return;
  // The walk holds the references, and a failed one is only unlinked: its
  // owner keeps the stored link and frees the node when it lets go.
  for (TObject* reference : references.Snapshot()) {
    if (!references.Contains(reference)) continue;  // dropped by an earlier script
    if (!script->CallModelScript(reference, function, *this)) references.Detach(reference);
  }
}

// Only the bodies the library reported as moved; resting bodies cost nothing.
// Each is placed once: at speed 1 at its last simulated matrix, otherwise
// tweened between its last two steps. (A tween before the placement, or a
// second identical tween, would be overwritten with the same result.)
void TWorld::PlaceMovedBodies(float speed) {
  LastUpdateActiveBodiesCount = ActiveBodies();
  for (int t = 0; t < kPhysicsThreads; ++t) {
    for (int k = 0; k < countActiveBodies[t] && k < int(activebodiesarray[t].size()); ++k) {
      // A body freed since it moved has left its slot empty.
      TEntity* body = activebodiesarray[t][k];
      if (!body || !body->valid) continue;
      TRef<TEntity> hold(body);  // a matrix callback below may free it
      if (speed != 1.0f) {
        body->Tween();
      } else if (body->PlaceFromSimulation()) {
        body->UpdateLocalOrientation();
        body->localOrientationChanged = 1;
        body->DoUpdateMatrixStuff();
        body->UpdateChildren();
      }
      body->FinishActive();
    }
  }
}

void TWorld::DispatchCollisionEvents() {
  for (int t = 0; t < PhysicsThreads(); ++t) {
    for (TCollisionEvent& ev : collisionEvents[t]) {
      TEntity* e = ev.entity;
      if (e->valid && e->CollisionCallback)
        e->CollisionCallback(e, ev.other, ev.position, ev.normal, ev.force, ev.speed);
      if (e->valid && e->UseCollisionScript())
        e->RunCollisionScript(ev.other, Vec(ev.position), Vec(ev.normal), Vec(ev.force), ev.speed);
      e->Release();
      ev.other->Release();
    }
    collisionEvents[t].clear();
  }
}

void TWorld::UpdateEmittedSounds() {
  for (TEntity* e : emitsoundlist.Snapshot()) e->Updatesources();
}

// Emitters advance in the same fixed steps as the physics.
void TWorld::UpdateEmitters(int steps) {
  for (int i = 0; i < steps; ++i)
    for (TEntity* em : emitters.Snapshot())
      if (em->valid && !em->Hidden()) em->UpdateStep();
}

// After the physics and the emitters.
void TWorld::DeliverDueMessages() { TEntityMessage::Update(*this); }

void TWorld::RunUpdateCallbacks() {
  for (TEntity* e : updateentities.Snapshot())
    if (e->valid && e->UpdateCallback) e->UpdateCallback(e);
}

// ---------------------------------------------------------------- commands

TWorld* CreateWorld() {
  if (!PhysicsOk()) {
    AppLog("Failed to initialize Newton.", kLogWarning);
    return nullptr;
  }
  if (!SoundOk()) {
    AppLog("Failed to initialize OpenAL.", kLogWarning);
    if (TMessageBoxService* box = MessageBoxService())
      box->ShowSerious("Error", "OpenAL is not installed.");
    else
      std::fprintf(stderr, "OpenAL is not installed.\n");
    return nullptr;
  }
  TWorld* previous = g_current;
  auto* w = new TWorld();
  if (!w->newtonWorld) {
    // The library answered yes but the world could not be made.
    AppLog("Failed to initialize Newton.", kLogWarning);
    w->Free();
    g_current = previous;  // the failed world must not cost the caller its current one
    return nullptr;
  }
  return w;
}

void SetWorld(TWorld* world) {
  g_current = world;
  if (TRendererService* renderer = RendererService(); renderer && world) renderer->ApplyAmbientLight(*world);
}

TWorld* CurrentWorld() { return g_current; }

void FreeWorld(TWorld* world) {
  if (world) world->Free();
}

void ClearWorld() {
  if (g_current) g_current->Clear();
}

int UpdateWorld(float speed) { return g_current ? g_current->Update(speed) : 0; }

void SetWorldSize(const TVec3& size) {
  if (g_current) g_current->SetSize(size);
}

void SetWorldGravity(const TVec3& gravity) {
  if (g_current) g_current->gravity = gravity;
}

void PausePhysics(int flag) {
  if (g_current) g_current->physicsPaused = flag;
}

int PhysicsPaused() { return g_current ? g_current->physicsPaused : 0; }

void ResetPhysics() {
  if (g_current) g_current->ResetPhysics();
}

void SetPhysicsQuality(int quality) { g_physicsQuality = quality; }
int GetPhysicsQuality() { return g_physicsQuality; }

void SetFluidDensity(float density) {
  if (g_current) g_current->fluiddensity = density;
}

void SetFluidViscosity(float linear, float angular) {
  if (!g_current) return;
  g_current->fluidLinearViscosity = linear;
  g_current->fluidAngularViscosity = angular == -1.0f ? linear : angular;
}

void SetFluidPlane(const float* plane, float waveAmplitude) {
  if (!g_current) return;
  if (plane) {
    if (!g_current->fluidplane) g_current->fluidplane = new TPlane();
    *g_current->fluidplane = TPlane(plane[0], plane[1], plane[2], plane[3]);
  } else {
    delete g_current->fluidplane;
    g_current->fluidplane = nullptr;
  }
  g_current->fluidwaveamplitude = waveAmplitude;
}

void AmbientLight(const TVec3& color) {
  if (g_current) g_current->AmbientLight = color;
}

void SceneGraphMode(int flag) {
  if (g_current) g_current->usescenegraph = flag;
}

void ModelDetail(int detail) { g_modelDetail = detail; }
int GetModelDetail() { return g_modelDetail; }
