#pragma once
// The few calls the scene layer makes into layers built on it. Each is a small
// interface that its owning layer registers in its module start-up; while none
// is registered (the layer is not linked in) the scene does without it.
// Every setter returns the service it replaces, so a caller can put it back.
#include <string>

class TWorld;
class TEntity;
class TObject;
class TEntitySource;
struct TVec3;
struct TAABB;

// The renderer: its one-time start-up, the fixed-function ambient term, debug
// outlines and the shadow maps that hold a mesh.
class TRendererService {
 public:
  virtual ~TRendererService() = default;
  // Run once, by the constructor of the first world made while registered.
  virtual void StartRenderer(TWorld& first) = 0;
  // SetWorld: light 0's ambient term becomes the world's AmbientLight.
  virtual void ApplyAmbientLight(TWorld& world) = 0;
  // The outline of a world-space box, over the current camera's image.
  virtual void DrawDebugBox(const TAABB& box) = 0;
  // A mesh being freed: every light whose shadow map holds it lets it go.
  virtual void ForgetShadowCaster(TEntity& mesh) = 0;
};

// The platform's message box, for failures the user must see.
class TMessageBoxService {
 public:
  virtual ~TMessageBoxService() = default;
  virtual void ShowSerious(const char* title, const char* text) = 0;
};

// Sound sources: made for EmitSound, retired by the world update.
class TSoundService {
 public:
  virtual ~TSoundService() = default;
  // A playing source of `sound`; null when it cannot be made.
  virtual TEntitySource* MakeSource(TObject* sound, int loop, float range, float volume) = 0;
  // First phase of the world update: sources that have finished playing.
  virtual void CollectFinishedSources(TWorld& world) = 0;
};

// The script host, for model scripts.
class TScriptService {
 public:
  virtual ~TScriptService() = default;
  // Calls `function` ("Update", "UpdatePhysics") of a model reference's
  // script with the world; false takes the reference off that list for good.
  virtual bool CallModelScript(TObject* modelReference, const char* function, TWorld& world) = 0;
  // One collision event for a model whose script answers collisions (models
  // forward their TEntity::RunCollisionScript here).
  virtual void RunCollisionScript(TEntity& model, TEntity& other, const TVec3& position, const TVec3& normal,
                                  const TVec3& force, float speed) = 0;
  // A message delivered to a model: its script's "ReceiveMessage", when it has one.
  virtual void ReceiveMessage(TEntity& model, const std::string& message, TObject* extra) {}
  // Any other function of a model's script that takes only the model
  // ("Spawn", "Kill", "UpdateMatrix", "LockKeys", "UnlockKeys", "Reset");
  // nothing when it has none.
  virtual void InvokeModelScript(TEntity& model, const char* function) {}
  // A model reference was read: its script beside the model file, when there is one.
  virtual void LoadModelScript(TObject& modelReference) {}
  // A model reference is freed: its script's "Cleanup", then the script goes.
  virtual void FreeModelScript(TObject& modelReference) {}
  // A key about to change on a model: false keeps the old value.
  virtual bool ModelSetKey(TEntity& model, const std::string& key, const std::string& value) { return true; }
  // A key read from a model: the script may replace `value`.
  virtual void ModelGetKey(TEntity& model, const std::string& key, std::string& value) {}
  // A target about to be set on a model.
  virtual void ModelSetTarget(TEntity& model, TEntity* target, int index) {}
};

// A collision-type table that replaces the physics layer's own.
class TCollisionTableService {
 public:
  virtual ~TCollisionTableService() = default;
  // 0 no collision, 1 collide, 2 report contacts without a response.
  virtual int Response(int typeA, int typeB) = 0;
};

TRendererService* SetRendererService(TRendererService* service);
TRendererService* RendererService();
TMessageBoxService* SetMessageBoxService(TMessageBoxService* service);
TMessageBoxService* MessageBoxService();
TSoundService* SetSoundService(TSoundService* service);
TSoundService* SoundService();
TScriptService* SetScriptService(TScriptService* service);
TScriptService* ScriptService();
TCollisionTableService* SetCollisionTableService(TCollisionTableService* service);
TCollisionTableService* CollisionTableService();
