#include "engine/script/module.h"

#include <lua5.1/lua.hpp>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/models/model.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"
#include "engine/script/api.h"
#include "engine/script/lua.h"

namespace {

// Callbacks that are not looked up again once missing or failed.
constexpr int kSetKeyBit = 0x1, kGetKeyBit = 0x2, kUpdateMatrixBit = 0x10, kCollisionBit = 0x20, kSetTargetBit = 0x40,
              kReceiveMessageBit = 0x80, kResetBit = 0x100;

int FlagOf(const std::string& function) {
  if (function == "UpdateMatrix") return kUpdateMatrixBit;
  if (function == "Reset") return kResetBit;
  return 0;
}

TModelRef* ReferenceOf(TEntity& model) {
  auto* m = dynamic_cast<TModel*>(&model);
  return m ? m->reference : nullptr;
}

TLua* StateOf(TModelRef* r) { return r ? static_cast<TLua*>(r->lua.get()) : nullptr; }

enum class TCall { Missing, Failed, Done };

// Calls a global function of a model's state: `push` pushes the arguments
// and returns their number, `read` reads the results. The state is held for
// the call: a script may free its own model's last instance inside it, which
// drops the reference's state, and the state is closed only once the call has
// returned. The caller holds the reference itself.
template <class Push, class Read>
TCall CallScript(TModelRef* ref, const char* function, int results, Push push, Read read) {
  TRef<TObject> keepState(ref->lua);
  TLua* lua = StateOf(ref);
  if (!lua) return TCall::Missing;
  const int top = lua->StackSize();
  if (!lua_checkstack(lua->L, 8) || !lua->SetFunction(function)) return TCall::Missing;
  const int args = push(*lua);
  const bool ok = lua->Invoke(args, results);
  if (ok) read(*lua);
  lua->SetStackSize(top);
  return ok ? TCall::Done : TCall::Failed;
}

auto NoResults = [](TLua&) {};

// The arguments of most callbacks: the object given, or none.
auto Args(TObject* a = nullptr) {
  return [a](TLua& lua) {
    if (!a) return 0;
    lua.PushObject(a);
    return 1;
  };
}

// Drops the state of a reference: a failed load or "Spawn".
void DropState(TModelRef* ref) {
  ref->lua.reset();
  TList<TObject>::Remove(ref->updatescriptlink);
  TList<TObject>::Remove(ref->updatephysicsscriptlink);
}

class TModelScriptHost final : public TScriptService {
 public:
  void LoadModelScript(TObject& reference) override {
    auto* ref = dynamic_cast<TModelRef*>(&reference);
    if (!ref) return;
    const std::string base = StripExt(ref->path);
    std::string source;
    if (!ReadFileText(base + ".lua", source)) return;  // no script: silent
    ref->scriptsource = source;
    TRef<TLua> lua(new TLua);
    // Relative names start beside the model; a model in an archive has no folder.
    if (ref->path.find("::") == std::string::npos) lua->paths.folder = ExtractDir(ref->path);
    lua->file = FileType(base + ".luac") == TFileType::File ? base + ".luac" : base + ".lua";
    ref->lua.reset(lua.get());
    AppLog("Invoking script " + Quote(lua->file) + "...");
    // Run from the text already read: the file may sit in an archive.
    if (!lua->DoChunk(source, "@" + base + ".lua")) DropState(ref);
  }

  void FreeModelScript(TObject& reference) override {
    auto* ref = dynamic_cast<TModelRef*>(&reference);
    if (!ref) return;
    if (TLua* lua = StateOf(ref); lua && !lua->corrupt) CallScript(ref, "Cleanup", 0, Args(), NoResults);
    DropState(ref);
  }

  bool CallModelScript(TObject* modelReference, const char* function, TWorld& world) override {
    auto* ref = dynamic_cast<TModelRef*>(modelReference);
    TLua* lua = StateOf(ref);
    if (!lua || lua->corrupt) return false;
    TRef<TObject> keep(ref);
    return CallScript(ref, function, 0, Args(&world), NoResults) == TCall::Done;
  }

  void InvokeModelScript(TEntity& model, const char* function) override {
    TModelRef* ref = ReferenceOf(model);
    TLua* lua = StateOf(ref);
    if (!lua) return;
    const std::string name = function;
    if (name == "Spawn") {
      Spawn(*ref, model);
    } else if (const int bit = FlagOf(name)) {
      Instance(ref, bit, function, 0, Args(&model), NoResults);
    } else if (name == "Kill" || !lua->corrupt) {
      // "Kill" is attempted even on a corrupt state, so a script can let go of what it keeps.
      TRef<TObject> keep(ref);
      CallScript(ref, function, 0, Args(&model), NoResults);
    }
  }

  void RunCollisionScript(TEntity& model, TEntity& other, const TVec3& position, const TVec3& normal,
                          const TVec3& force, float speed) override {
    Instance(
        ReferenceOf(model), kCollisionBit, "Collision", 0,
        [&](TLua& lua) {
          lua.PushObject(&model);
          lua.PushObject(&other);
          PushVec3(lua, position);
          PushVec3(lua, normal);
          PushVec3(lua, force);
          lua.PushFloat(speed);
          return 6;
        },
        NoResults);
  }

  void ReceiveMessage(TEntity& model, const std::string& message, TObject* extra) override {
    Instance(
        ReferenceOf(model), kReceiveMessageBit, "ReceiveMessage", 0,
        [&](TLua& lua) {
          lua.PushObject(&model);
          lua.PushString(message);
          lua.PushObject(extra);
          return 3;
        },
        NoResults);
  }

  bool ModelSetKey(TEntity& model, const std::string& key, const std::string& value) override {
    TModelRef* ref = ReferenceOf(model);
    if (!ref || !(ref->scriptflags & kSetKeyBit)) return true;
    const std::string lower = TEntity::KeyName(key);
    if (model.TEntity::GetKey(lower) == value) return false;  // unchanged: no call, nothing stored
    int store = 1;
    Instance(
        ref, kSetKeyBit, "SetKey", 1,
        [&](TLua& lua) {
          lua.PushObject(&model);
          lua.PushString(lower);
          lua.PushString(value);
          return 3;
        },
        [&](TLua& lua) { store = lua.PopInt(); });
    return store != 0;
  }

  void ModelGetKey(TEntity& model, const std::string& key, std::string& value) override {
    Instance(
        ReferenceOf(model), kGetKeyBit, "GetKey", 1,
        [&](TLua& lua) {
          lua.PushObject(&model);
          lua.PushString(key);
          lua.PushString(value);
          return 3;
        },
        [&](TLua& lua) { value = lua.PopString(); });
  }

  void ModelSetTarget(TEntity& model, TEntity* target, int index) override {
    Instance(
        ReferenceOf(model), kSetTargetBit, "SetTarget", 0,
        [&](TLua& lua) {
          lua.PushObject(&model);
          lua.PushObject(target);
          lua.PushInt(index);
          return 3;
        },
        NoResults);
  }

 private:
  static void PushVec3(TLua& lua, const TVec3& v) { PushScriptValue(lua.L, v); }

  // An instance callback: skipped once its bit is clear or the state is
  // corrupt; the bit is cleared when the call is not made or fails.
  template <class Push, class Read>
  static void Instance(TModelRef* ref, int bit, const char* function, int results, Push push, Read read) {
    if (!ref || !(ref->scriptflags & bit)) return;
    TRef<TObject> keep(ref);  // the call may free the reference's last instance
    TLua* lua = StateOf(ref);
    TCall call = TCall::Missing;
    if (lua && !lua->corrupt) call = CallScript(ref, function, results, push, read);
    if (call != TCall::Done) ref->scriptflags &= ~bit;
  }

  // A new instance: the reference joins its world's script lists unless a
  // list dropped it before; a failing "Spawn" drops the state for good.
  static void Spawn(TModelRef& ref, TEntity& model) {
    TRef<TObject> keep(&ref);
    if (TWorld* world = model.world) {
      if (!ref.updatescriptlink) ref.updatescriptlink = world->updatemodels.AddLast(&ref);
      if (!ref.updatephysicsscriptlink) ref.updatephysicsscriptlink = world->updatephysicsmodels.AddLast(&ref);
    }
    if (CallScript(&ref, "Spawn", 1, Args(&model), NoResults) == TCall::Failed) DropState(&ref);
  }
};

}  // namespace

void ScriptModuleInit() {
  static TModelScriptHost host;
  SetScriptService(&host);
}
