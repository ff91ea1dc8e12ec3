#pragma once
// Models: bodies that show one of up to eight levels of detail of a mesh.
// A model file is loaded once per resolved path into a TModelRef, which keeps
// the master level entities (in a private loading world), the shared
// collision shape, the default keys from the ".ini" file and the switch
// distances. Every LoadModel of the same path makes a TModel instance that
// copies the masters (the copies share their surfaces).
#include <array>
#include <map>
#include <memory>
#include <string>

#include "engine/bodies/body.h"
#include "engine/core/resources.h"
#include "engine/scene/list.h"

class TModel;
class TShape;
class TWorld;

inline constexpr int kMaxModelLODs = 8;

// The level shown at squared distance `d2`: the first level whose distance
// is beyond it (the last loaded level at the latest), moved `detail` levels
// coarser. A negative detail counts as 0 and the result never passes the
// last level; -1 when there are no levels.
int ChooseModelLOD(float d2, const float* distances, int count, int detail);

class TModelRef : public TResource {
 public:
  static const TResourceKind kKind;
  TModelRef() : TResource(kKind) {}

  std::string& path = name;                         // the resolved model file
  std::array<TEntity*, kMaxModelLODs> LODEntity{};  // masters, level 0 most detailed
  std::array<float, kMaxModelLODs> LODDistance{20, 40, 80, 160, 320, 1000, 10000, 100000};
  int LOD_count = 0;
  std::shared_ptr<TShape> shape;
  int& instancecount = refcount;                                // live instances
  std::map<std::string, std::string> keys{{"class", "Model"}};  // defaults for every instance
  TList<TModel> instances;
  // The script beside the model file: its text, its state (null without a
  // script) and one bit per optional callback still worth calling. Kept by
  // the script host.
  std::string scriptsource;
  TRef<TObject> lua;
  int scriptflags = 0x7FFF;
  TList<TObject>::Link updatescriptlink = nullptr;         // in a world's `updatemodels`
  TList<TObject>::Link updatephysicsscriptlink = nullptr;  // in a world's `updatephysicsmodels`

  // A new instance in the current world, attached to `parent` when given.
  TModel* Instance(TEntity* parent, const TMat4* matrix);
  void InstanceTo(TModel* model, const TMat4* matrix);
  // Appends a master level (taken out of the loading world's mesh list and hidden).
  void AddLODEntity(TEntity* entity);
  // A triangle-tree shape from every surface below the lowest level; null
  // when that level has no triangles.
  std::shared_ptr<TShape> BuildShape() const;
  // Puts the reference back into its world's script update lists (the world
  // update lets go of it where its script lacks the function), so a script
  // that has gained the function since is called again. Its world is that of
  // its first instance, or the current one.
  void ResetLua();
  // Leaves the cache and frees the master levels.
  void Free() override;
};

class TModel : public TBody {
 public:
  TModel();
  ~TModel() override;

  TList<TEntity>::Link modellink = nullptr;  // in the world's `models`
  TList<TModel>::Link instancelink = nullptr;
  TModelRef* reference = nullptr;  // one user while the instance lives
  TEntity* currentLODEntity = nullptr;
  std::array<TEntity*, kMaxModelLODs> LODEntity{};  // held: this instance's copies
  int updateflag = 0;

  // Picks the level for the camera's distance and the model detail, and
  // attaches it in place of the current one.
  void UpdateLOD(TEntity* camera) override;
  // Levels outside 0..7 are refused with a warning.
  void SetLODDistance(float distance, int level);

  int GetClass() const override { return CLASS_MODEL; }
  TList<TEntity>::Link AddToGroup(TGroup* g) override;
  void Free() override;
  TEntity* Copy(int recursive) override;
  TEntity* FindChild(const std::string& name) override;
  void SetWorld(TWorld* world) override;
  // Whole-model settings: the model and, with `recursive`, every level copy.
  void Paint(TObject* material, int recursive) override;
  void SetShadowMode(int mode, int recursive) override;
  void SetOrder(int order, int recursive) override;
  void SetColor(const TVec4& c, int recursive) override;
  void SetOcclusionMode(int mode, int recursive) override;
  void SetViewDistance(float nearValue, float farValue, int recursive) override;
  void SetShadowRange(float range, int recursive) override;
  void SetCollisionType(int type, int recursive) override;
  void SetGroup(TGroup* group, int recursive) override;
  void SendMessage(const std::string& text, TObject* extra, int delay) override;
  // As for entities, with the script's "SetKey", "GetKey" and "SetTarget".
  void SetKey(const std::string& key, const std::string& value) override;
  std::string GetKey(const std::string& key, const std::string& defaultValue = "") const override;
  void SetTarget(TEntity* target, int index) override;
  bool UseCollisionScript() override;
  void RunCollisionScript(TEntity* other, const TVec3& position, const TVec3& normal, const TVec3& force,
                          float speed) override;
  // As for bodies, then the script's "UpdateMatrix".
  void DoUpdateMatrixStuff() override;
  // As for bodies, then the script's "Reset".
  void Fix() override;

 private:
  friend class TModelRef;
  // Applies `fn` to each level copy that is not the current one (the current
  // one is a child and is reached by the entity's own recursion).
  template <class Fn>
  void ForDetachedLevels(Fn&& fn);
  void ReleaseLevels();
};

// The model or null.
TModel* AsModel(TEntity* e);
// The private world that holds the master levels (null before the first load).
TWorld* ModelLoadingWorld();

#include "engine/models/commands.h"  // LoadModel ... LoadScene
