#pragma once
// TWorld: container of a scene. Typed entity lists (newest first), the
// physics world, gravity and fluid settings, ambient light, the root group,
// and the per-frame update with fixed 1/60 s physics steps.
#include <array>
#include <functional>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/physics/physics.h"
#include "engine/scene/list.h"

class TEntity;
class TGroup;
class TPhysicsWorld;

// One recorded collision: delivered to `entity`'s collision callback during
// the world update.
struct TCollisionEvent {
  TEntity* entity = nullptr;
  TEntity* other = nullptr;
  float position[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
  float force[3] = {0, 0, 0};
  float speed = 0;
};

inline constexpr int kPhysicsThreads = 8;
inline constexpr int kMaxCollisionEvents = 1000;
inline constexpr int kMaxActiveBodies = 100000;
// One update never runs more steps than this; the excess is dropped, so a
// long stall (or a huge speed) cannot freeze the program while it catches up.
inline constexpr int kMaxStepsPerUpdate = 10;
inline constexpr float kPhysicsStep = kPhysicsTimeStep;  // one definition, in physics.h

// What the world runs once per physics step, before the library step, that is
// not an entity (vehicles, which are joints); entities use TEntity::UpdateStep.
class TStepUpdater {
 public:
  virtual ~TStepUpdater() = default;
  virtual void UpdateStep() = 0;
};

class TWorld : public TObject {
 public:
  TWorld();  // use CreateWorld: it runs the library checks first
  ~TWorld() override;

  TList<TObject> updatemodels;
  TList<TObject> updatephysicsmodels;
  TList<TEntity> updateentitygrouplist;
  TList<TEntity> updatephysicsentities;
  TList<TEntity> ungroupedentities;
  TList<TEntity> ungroupedlights;
  TList<TEntity> ungroupedmeshes;
  TGroup* root = nullptr;
  TList<TEntity> emitsoundlist;
  TVec3 size{8192, 1000, 8192};
  TPhysicsWorld* newtonWorld = nullptr;
  TList<TEntity> entities;
  TList<TEntity> cameras;
  TList<TObject> batches;
  TList<TEntity> emitters;
  TList<TEntity> bodies;
  TList<TEntity> terrains;
  TList<TEntity> meshes;
  TList<TObject> meshlayers;
  TList<TEntity> lights;
  TList<TStepUpdater> vehicles;
  TList<TEntity> activelights;
  TList<TEntity> listeners;
  TList<TEntity> coronas;
  TList<TEntity> models;
  TList<TEntity> controllers;
  TList<TObject> sprites;
  TList<TEntity> queriedentities;
  TList<TEntity> updateentities;
  TList<TObject> islands;
  // Bodies the physics library reported as moved, per thread (filled by the
  // body transform callback, consumed by Update).
  std::array<std::vector<TEntity*>, kPhysicsThreads> activebodiesarray;
  std::array<int, kPhysicsThreads> countActiveBodies{};
  TList<TObject> grounds;
  int renderTicks = 0;
  int updateTicks = 0;
  int renderTime = 0;
  int updatetime = 0;
  int physicsTime = 0;
  int physicscallbacktime = 0;
  int updatePhysicsTicks = 0;
  float lastUpdateWorldTime = 0;
  float lastAccumulatedPhysicsSteps = 0;
  float accumulatedPhysicsSteps = 0;
  int NewtonDefaultGroupID = 0;
  int queriesperformed = 0, groupsrendered = 0, UpdatedGroups = 0;
  TList<TObject> queuedmessages;
  int renderelements = 0;
  int BatchesDrawn = 0, MeshesDrawn = 0, BatchPassesDrawn = 0, TerrainSectorsDrawn = 0, LightsDrawn = 0;
  TVec3 gravity{0, -9.81f, 0};
  int ShadowsDrawn = 0;
  int physicsPaused = 0;
  // Optional fluid surface by place: called with the centre of a buoyant
  // body's box and a plane that starts as (0, 1, 0, 0), which it may change.
  // Set, it makes a fluid (with viscosities 1.5) even without `fluidplane`.
  void (*SetBuoyancyHeight)(const TVec3& centre, TPlane& plane) = nullptr;
  float fluiddensity = 50.0f;
  TPlane* fluidplane = nullptr;  // owned; null = no fluid
  float fluidwaveamplitude = 0;
  float fluidLinearViscosity = 0;
  float fluidAngularViscosity = 0;
  std::vector<TEntity*> meshupdatemap;
  int meshupdatecount = 0;
  TList<TEntity> lightupdatemap;
  TList<TObject> cuedchannels;
  TList<TEntity> visibleentities;
  TVec3 AmbientLight{0.5f, 0.5f, 0.5f};
  TList<TEntity> nodeupdatelist;
  int ScenegraphTime = 0;
  int usescenegraph = 1;
  int LastUpdateActiveBodiesCount = 0;
  int valid = 1;

  // Collision events queued by the contact callback during the physics
  // steps (per thread, at most kMaxCollisionEvents each; the rest is lost).
  std::array<std::vector<TCollisionEvent>, kPhysicsThreads> collisionEvents;
  bool QueueCollisionEvent(int thread, const TCollisionEvent& e);
  // Records a body the physics library moved in this update (its transform
  // callback calls this); the list grows as needed, so no moved body is dropped.
  bool RecordActiveBody(int thread, TEntity* body);
  // Takes a body out of the moved lists (it is being freed): the lists keep
  // plain pointers, read until the next update's first step refills them.
  void ForgetActiveBody(TEntity* body);

  virtual void Free();
  virtual int ActiveBodies() const;
  virtual void Clear();
  virtual void SetGravity(const TVec3& v) { gravity = v; }
  void SetGravityf(float x, float y, float z) { gravity = TVec3{x, y, z}; }
  virtual void ResetPhysics();
  virtual void PausePhysics(int flag) { physicsPaused = flag; }
  // Advances the world by one frame; returns the number of physics steps run.
  virtual int Update(float speed);
  virtual void ResumePhysics() { physicsPaused = 0; }
  virtual void SetSize(const TVec3& v);

  // Step count of the last Update (for statistics and tests).
  int lastSteps = 0;

 private:
  // The phases of Update, in the order Update runs them.
  void CollectFinishedSources();
  int CountPhysicsSteps(float speed);  // this frame's steps; the fraction is carried over
  void RunPhysicsStep(bool first);     // each step: the two below, the library step, the scripts
  void RunUpdatePhysicsCallbacks();    // also while physics is paused
  void UpdateVehiclesAndControllers();
  // Per physics step with "UpdatePhysics", once after the moved bodies with "Update".
  void RunModelScripts(TList<TObject>& references, const char* function);
  void PlaceMovedBodies(float speed);
  void DispatchCollisionEvents();
  void UpdateEmittedSounds();
  void UpdateEmitters(int steps);
  void DeliverDueMessages();
  void RunUpdateCallbacks();

  int PhysicsThreads() const;  // as many as the library reports, at most kPhysicsThreads
};

// ---- module state ----
// The same switches as SetPhysicsLibraryOverride and SetSoundLibraryOverride
// (physics.h, audio.h), which CreateWorld's checks go through; kept under these
// names for the callers that still use them.
void SetPhysicsLibraryCheckOverride(std::function<bool()> check);
void SetSoundLibraryCheckOverride(std::function<bool()> check);

#include "engine/scene/commands.h"  // CreateWorld ... MakeFPSGame
