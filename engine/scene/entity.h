#pragma once
// TEntity: the base of every object with a place in a world, its transform
// kept eagerly in step (local values <-> global matrix, whole subtree at once),
// the hierarchy, hiding inherited down the tree, subtree settings, copying,
// freeing, targets, callbacks set by number. TPivot is the plain node.
#include <map>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/scene/list.h"

class TWorld;
class TGroup;
class TQuadTree;
class TEntity;
class TVisibilityTester;

// Class codes returned by GetClass (bit values).
enum TEntityClass : int {
  CLASS_MESH = 1,
  CLASS_EMITTER = 2,
  CLASS_MODEL = 4,
  CLASS_BODY = 8,
  CLASS_TERRAIN = 16,
  CLASS_BONE = 64,
  CLASS_CAMERA = 128,
  CLASS_CORONA = 256,
  CLASS_SPOTLIGHT = 512,
  CLASS_LISTENER = 1024,
  CLASS_PIVOT = 2048,
  CLASS_POINTLIGHT = 8192,
  CLASS_DIRECTIONALLIGHT = 16384,
  CLASS_CONTROLLER = 65536,
};

// Callback ids for SetCallback.
enum TEntityCallbackId : int {
  CALLBACK_FREE = 1,
  CALLBACK_UPDATEMATRIX = 2,
  CALLBACK_COLLISION = 3,
  CALLBACK_UPDATE = 8,
  CALLBACK_MESSAGE = 9,
  CALLBACK_UPDATEPHYSICS = 10,
};

using TEntityFn = void (*)(TEntity* entity);
using TMessageReceiveFn = void (*)(TEntity* entity, const char* message, TObject* extra);
using TCollisionFn = void (*)(TEntity* entity, TEntity* other, float* position, float* normal, float* force,
                              float speed);
using TCollisionFilterFn = int (*)(TEntity* entity, TEntity* other);
// `material` is the contact under test (a TPhysicsContact*): its values may be changed.
using TContactProcessFn = int (*)(void* material, TEntity* entity, TEntity* other, float* position, float* normal);

// Sound source attached by EmitSound; the audio subsystem supplies the class.
class TEntitySource : public TObject {
 public:
  virtual int State() = 0;  // 0 = stopped
  virtual void Stop() = 0;
  virtual void SetPosition(const TVec3& p) = 0;
};

inline constexpr int kMaxTargets = 16;

class TEntity : public TObject {
 public:
  TEntity();  // registers in the current world (front of `entities`)
  ~TEntity() override;
  TEntity(const TEntity&) = delete;
  TEntity& operator=(const TEntity&) = delete;

  // ---- fields, in the order of the class table ----
  float hierarchalhidestate = 0;
  float collisiontype = 0;
  float usegravity = 1.0f;
  float mass = 0;
  TList<TEntity>::Link link = nullptr;
  TWorld* world = nullptr;
  TVec3 position{0, 0, 0};
  TVec3 rotation{0, 0, 0};
  TQuat quaternion{0, 0, 0, 1};
  TVec3 scale{1, 1, 1};
  TMat4 mat = TMat4::Identity();
  std::map<std::string, std::string> keys;  // keyed by lower-cased name
  TList<TEntity> kids;
  TEntity* parent = nullptr;
  TList<TEntity>::Link parentLink = nullptr;
  int order = 0;
  TList<TEntity>::Link emitsoundlistlink = nullptr;
  int _hidden = 0;
  TAABB* localAABB = nullptr;  // owned; null for entities without extent
  TAABB aabb;
  TVec4 color{1, 1, 1, 1};
  TVec4 specular{1, 1, 1, 1};
  TVec4 ambient{0, 0, 0, 0};
  float shadowdistance = 0;
  TObject* material = nullptr;  // counted reference (a TMaterial)
  float viewDistance1 = 0;
  float viewDistance2 = 0;
  int castShadows = 1;
  void* newtonBody = nullptr;  // a TPhysicsBody* once a body exists
  int useSceneGraph = 0;
  TList<TEntity>::Link nodeupdatelink = nullptr;
  int valid = 1;
  std::vector<TEntitySource*>* sources = nullptr;
  int sceneGraphID = 0;
  int cullaabb = 0;
  int fastAABBTForm = 1;
  TObject* model = nullptr;  // counted reference (a TModel)
  int localOrientationChanged = 1;
  int autogroup = 1;
  TList<TEntity>::Link autogrouplink = nullptr;
  TList<TEntity>::Link updatelink = nullptr;
  TList<TEntity>::Link updatephysicslink = nullptr;
  int queriesenabled = 0;
  std::map<std::string, TObject*>* objects = nullptr;
  int groupindex = -1;
  std::vector<TEntity*> target;                  // 16 slots once allocated
  std::vector<TList<TEntity>::Link> targetlink;  // link in target's targetingentities
  TList<TEntity>* targetingentities = nullptr;
  TList<TEntity>::Link grouplink = nullptr;
  TGroup* group = nullptr;
  TObject* userdata = nullptr;
  TObject* userdata1 = nullptr;
  TObject* userdata2 = nullptr;
  TObject* userdata3 = nullptr;
  int cullticks = 0, cullstate = 0;
  TCollisionFn CollisionCallback = nullptr;
  void* Callback = nullptr;
  TEntityFn UpdateMatrixCallback = nullptr;
  TEntityFn HideCallback = nullptr, ShowCallback = nullptr;
  TEntityFn FreeCallback = nullptr;
  TEntityFn UpdateCallback = nullptr;
  TMessageReceiveFn MessageReceiveCallback = nullptr;
  TCollisionFilterFn collisionfilter = nullptr;
  TEntityFn UpdatePhysicsCallback = nullptr;
  TContactProcessFn ContactProcessCallback;  // do-nothing default accepting every contact
  // Whether a contact process other than the default is set.
  bool HasContactProcess() const;
  TMat4* lastRenderMatrix = nullptr;
  int addedToUpdateList = 0;
  TObject* animation = nullptr;  // animation data of the animation subsystem
  int animMatrixIndex = 0;
  TEntity* animMesh = nullptr;
  TMat4* originalmatinverse = nullptr;
  int bonecount = 0;
  TList<TEntity>::Link querylink = nullptr;
  // Link in the world's list for the entity's kind (meshes, cameras, ...):
  // a subclass constructor sets it with `kindlink = KindList(world)->AddFirst(this)`;
  // Free removes it and SetWorld moves it. (`link` is the `entities` link.)
  TList<TEntity>::Link kindlink = nullptr;

  // ---- virtual operations ----
  virtual TVec3 GetPosition(int global);
  virtual void Free();
  virtual void RemoveFromGroup();
  virtual void FreeNewtonBody();
  virtual int UpdateLocalAABB() { return 0; }
  virtual int GetClass() const { return 0; }
  // Which registered kind draws and picks this entity. The engine's own
  // classes use their class code; a class added above the renderer returns
  // an id from NewEntityKind, so GetClass keeps its fixed values.
  virtual int Kind() const { return GetClass(); }
  virtual void SetPosition(const TVec3& v, int global);
  void SetPositionf(float x, float y, float z, int global) { SetPosition(TVec3{x, y, z}, global); }
  virtual void SetQuat(const TQuat& q, int global);
  virtual void SetRotation(const TVec3& euler, int global);
  void SetRotationf(float p, float y, float r, int global) { SetRotation(TVec3{p, y, r}, global); }
  virtual void SetScale(const TVec3& v);
  void SetScalef(float x, float y, float z) { SetScale(TVec3{x, y, z}); }
  virtual void Move(const TVec3& v, int global);
  void Movef(float x, float y, float z, int global) { Move(TVec3{x, y, z}, global); }
  virtual void Turn(const TVec3& euler, int global);
  void Turnf(float p, float y, float r, int global) { Turn(TVec3{p, y, r}, global); }
  virtual void SetOrder(int order, int recursive);
  virtual void Translate(const TVec3& v, int global);
  virtual void Point(TEntity* target, int axis, float rate, float roll);
  virtual void SetGroup(TGroup* group, int recursive);
  // Links the entity at the front of the group's list for its kind.
  virtual TList<TEntity>::Link AddToGroup(TGroup* group) = 0;
  virtual void AlignToVector(const TVec3& v, int axis, float rate, float roll);
  virtual void CopyOrientation(TEntity* other);
  // Terrain height lookup comes from the terrain subsystem; any entity with
  // a `TerrainHeight` answer serves.
  virtual void AlignToTerrain(TEntity* terrain);
  virtual float TerrainHeight(float x, float z) { return 0; }
  // The quadtree of vegetation instances the entity carries (a terrain's);
  // null for entities without one. Vegetation drawing and its commands find
  // the tree here.
  virtual TQuadTree* VegetationTree() { return nullptr; }
  virtual void Hide();
  virtual void Show();
  virtual void ShowUpdate();
  virtual void HideUpdate();
  virtual bool Hidden() const;
  virtual int RefreshNode(int flag) { return 0; }
  virtual TEntitySource* EmitSound(TObject* sound, float range, float volume, int loop);
  virtual void Updatesources();
  virtual void Stopsources();
  virtual void UpdateMatrix(int updateChildren);
  virtual void DoUpdateMatrixStuff();
  virtual void UpdateChildren();
  virtual void SetNewtonBodyMatrix();
  virtual void UpdateLocalOrientation();
  virtual void SetMatrix(const TMat4& m);
  virtual void UpdateAABB();
  virtual void SetKey(const std::string& key, const std::string& value);
  virtual std::string GetKey(const std::string& key, const std::string& defaultValue = "") const;
  // The destination's keys become a copy of these; it keeps its own "class".
  void CopyKeysTo(TEntity* dest) const;
  // Delay 0 calls the message callback at once; otherwise the world delivers
  // the message in the first update at or after AppTime() + delay.
  virtual void SendMessage(const std::string& text, TObject* extra, int delay);
  // A null object clears the slot; slots hold what they store.
  virtual void SetObject(const std::string& name, TObject* object);
  // The object kept under the name, or `fallback` when there is none.
  virtual TObject* GetObject(const std::string& name, TObject* fallback = nullptr) const;
  virtual void ClearQueries(TEntity* camera) {}
  virtual void EnableQueries() { queriesenabled = 1; }
  virtual void DisableQueries() { queriesenabled = 0; }
  // Cull tests against a camera's tester (TVisibilityTester); the group walk
  // and EntityCulled both ask here, so a kind that is never culled says so once.
  virtual int OcclusionCulled(TVisibilityTester* camera);
  virtual int Culled(TVisibilityTester* camera);
  // As a camera: the tester that answers cull questions about other entities; null otherwise.
  virtual TVisibilityTester* VisibilityTester() { return nullptr; }
  // Occlusion queries and drawing belong to the renderer; these are its slots.
  virtual int QueryVolumeContainsPoint(const TVec3& p) { return 0; }
  virtual void DrawQueryGeometry(TEntity* camera) {}
  virtual int PerformQuery(TEntity* camera) { return 0; }
  virtual void DrawBegin() {}
  virtual void DrawEnd() {}
  // Returns 0 and changes nothing when newParent is this entity or one of its
  // descendants (that would make a cycle).
  virtual int SetParent(TEntity* newParent, int global);
  virtual TEntity* FindChild(const std::string& name);
  virtual int CountChildren() const { return static_cast<int>(kids.Count()); }
  virtual TEntity* GetChild(int index) const;  // 1-based; null outside 1..CountChildren
  virtual TEntity* Copy(int recursive) = 0;
  virtual void CopyTo(TEntity* copy, int recursive);
  // After a copy: bones (animation layer) find the mesh they deform; the
  // walk goes down the whole subtree.
  virtual void FixAnimMesh() {
    for (TEntity* kid : kids) kid->FixAnimMesh();
  }
  // The world list for this entity's kind, or null (pivots have none).
  virtual TList<TEntity>* KindList(TWorld* w) { return nullptr; }
  virtual void SetWorld(TWorld* world);
  virtual void SetShadowRange(float range, int recursive);
  virtual void Paint(TObject* material, int recursive);
  virtual int GetShadowMode() const { return castShadows; }
  virtual void SetShadowMode(int mode, int recursive);
  virtual void SetColor(const TVec4& c, int recursive);
  void SetColorf(float r, float g, float b, float a, int recursive) { SetColor(TVec4{r, g, b, a}, recursive); }
  virtual void SetCollisionType(int type, int recursive);
  virtual void SetViewDistance(float nearValue, float farValue, int recursive);
  virtual void SetOcclusionMode(int mode, int recursive);
  virtual int RayCast(const TVec3& p0, const TVec3& p1, void* pick, float radius, int closest) { return 0; }
  // Slots 0..15; other indices are ignored (GetTarget gives null).
  virtual void SetTarget(TEntity* target, int index);
  virtual void ClearTarget(int index);
  virtual TEntity* GetTarget(int index) const;
  virtual void RemoveTarget(TEntity* entity);
  // Stores a callback by number (see TEntityCallbackId); null clears it,
  // unknown ids are ignored.
  virtual void SetCallback(void* function, int id);

  // ---- per-object work of the world update and the visibility walk; the
  // kinds that need it override these, every other entity does nothing ----
  // Moved body: placed between the last two physics states (world accumulatedPhysicsSteps).
  virtual void Tween() {}
  // Moved body at speed 1.0: copies the last simulated matrix into `mat`; false when there is none.
  virtual bool PlaceFromSimulation() { return false; }
  // Moved body, last: leaves the active list, reads velocity and omega back, isactive 0.
  virtual void FinishActive() {}
  // ResetPhysics: back to the rest matrix with no motion (bodies).
  virtual void Reset() {}
  // Once per physics step: controllers before the library step, emitters after the copy-back.
  virtual void UpdateStep() {}
  // Picks the level of detail for a camera whose walk reached the entity's group (models).
  virtual void UpdateLOD(TEntity* camera) {}
  // Whether collision events also go to the entity's script (models).
  virtual bool UseCollisionScript() { return false; }
  // One collision event for the script; only called when UseCollisionScript() is true.
  virtual void RunCollisionScript(TEntity* other, const TVec3& position, const TVec3& normal, const TVec3& force,
                                  float speed) {}
  // Whether the entity makes its own contacts by sweeping (controllers); the physics pair filter refuses its pairs.
  virtual bool CollidesBySweeping() const { return false; }

  // Whether the entity lies inside (or is) `other`'s subtree.
  bool IsDescendantOf(const TEntity* other) const;
  // The stored form of a key: lower-cased over the whole of Unicode (UTF-8).
  static std::string KeyName(const std::string& key);

 protected:
  // Shared tail of the pivot-like constructors: class key.
  void SetClassKey(const char* name) { SetKey("class", name); }
};

// Plain transform node without geometry; joins no group on creation.
class TPivot : public TEntity {
 public:
  TPivot();
  int GetClass() const override { return CLASS_PIVOT; }
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  TEntity* Copy(int recursive) override;
};

#include "engine/scene/commands.h"  // TFormPoint ... SetEntityCallback

void PaintEntityMaterial(TEntity* entity, TObject* material,
                         int recursive = 0);  // the assets layer's PaintEntity forwards here
