/*
 * Loads model files into shared references and makes instances of them, switching their levels of
 * detail per camera. A load resolves the path, then either reuses a cached reference that has live
 * instances or reads the level files, the ".phy" shape and the ".ini" keys into a new reference.
 * When no shape could be read, one is built and saved. Each instance copies every master level,
 * shows only the coarsest at first and counts as one user of its reference; UpdateLOD later swaps
 * the shown level. Many model calls also reach the script service when the reference has a script.
 */
#include "engine/models/model.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/assets/mesh.h"
#include "engine/assets/surface.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/physics/shape.h"
#include "engine/scene/group.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {

// Created on the first level load and held by one added reference; LoadMesh puts the master levels
// into it.
TWorld* g_loadingWorld = nullptr;

void Warn(const std::string& text) { AppLog(text, kLogWarning); }

// The model's script, when the script host has one for it.
void InvokeScript(TModel* model, const char* function) {
  if (TScriptService* script = ScriptService()) script->InvokeModelScript(*model, function);
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  // An all-blank string gives an empty result rather than a substr from npos.
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Every entity of a level copy's subtree belongs to the model (counted).
void SetEntityModel(TEntity* e, TModel* model) {
  // Counts change only on a real change: the new model gains a reference before the old one loses
  // its own. The walk always goes on into every child.
  if (e->model != model) {
    if (model) model->AddRef();
    if (e->model) e->model->Release();
    e->model = model;
  }
  for (auto n = e->kids.FirstLink(); n; n = n->next) SetEntityModel(n->value, model);
}

// Appends each mesh surface below `e`, through that mesh's `mat`, to one vertex array. Each
// surface's indices are offset by the vertices already collected, so after a surface of 24
// vertices the next surface's index 0 becomes 24.
void CollectTriangles(const TEntity* e, std::vector<float>& positions, std::vector<uint32_t>& indices) {
  if (auto* mesh = dynamic_cast<const TMesh*>(e)) {
    for (const TSurface* s : mesh->surfaces) {
      const uint32_t first = uint32_t(positions.size() / 3);
      const int vertices = s->CountVertices();
      for (int i = 0; i < vertices; ++i) {
        const TVec3 p = mesh->mat.TimesPoint(s->GetVertexPosition(i));
        positions.insert(positions.end(), {p.x, p.y, p.z});
      }
      const int triangles = s->CountTriangles();
      for (int t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c) {
          const int v = s->TriangleVertex(t, c);
          if (v < 0 || v >= vertices) continue;  // the tree drops the short triangle
          indices.push_back(first + uint32_t(v));
        }
      // Drops a trailing partial triangle, so the index count stays a multiple of three before the
      // next surface.
      indices.resize(indices.size() - indices.size() % 3);
    }
  }
  for (auto n = e->kids.FirstLink(); n; n = n->next) CollectTriangles(n->value, positions, indices);
}

// Default keys: `key = value` per line, quotes dropped; "class" stays "Model".
void ReadDefaultKeys(const std::string& path, std::map<std::string, std::string>& keys) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) return;
  // Each line is copied so its quotes can be removed. `a = "b"` gives key `a` (as KeyName makes
  // it) and value `b`, and `a=b=c` keeps only `b`.
  for (std::string line : lines) {
    line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const size_t next = line.find('=', eq + 1);
    const std::string key = TEntity::KeyName(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
    // Blank keys are skipped, and "class" is never overwritten, so the map's own "Model" entry
    // stays.
    if (key == "class" || key.empty()) continue;
    keys[key] = value;
  }
}

// The loading world is current while a level loads, so the master lives there.
TEntity* LoadLevel(const std::string& file, int level) {
  // The caller's world is saved and restored around the load, so LoadMesh puts the new mesh into
  // the loading world without changing the current world afterwards.
  TWorld* previous = CurrentWorld();
  if (!g_loadingWorld) {
    g_loadingWorld = CreateWorld();
    if (g_loadingWorld) g_loadingWorld->AddRef();
  }
  // Without a loading world no level loads, and ReadModelFiles returns null.
  if (!g_loadingWorld) return nullptr;
  SetWorld(g_loadingWorld);
  TMesh* mesh = LoadMesh(file, nullptr, level > 0 ? 1 : 0);
  SetWorld(previous);
  return mesh;
}

TModelRef* ReadModelFiles(const std::string& resolved) {
  const std::string base = StripExt(resolved);
  const std::string ext = ExtractExt(resolved);
  TModelRef* ref = nullptr;
  // A level n>0 uses the same name with "lod<n>" before the extension, e.g. "rock.mdl", then
  // "rocklod1.mdl", then "rocklod2.mdl". The first missing or unloadable level ends the list.
  for (int n = 0; n < kMaxModelLODs; ++n) {
    const std::string file = n == 0 ? resolved : base + "lod" + std::to_string(n) + "." + ext;
    if (n > 0 && AbstractPath(file).empty()) break;  // missing levels end the list quietly
    TEntity* level = LoadLevel(file, n);
    if (!level) break;
    // The reference is made only once level 0 has loaded, so a failed first level gives null. The
    // shape and default keys are read once, beside level 0's file.
    if (n == 0) {
      ref = new TModelRef();
      std::vector<uint8_t> phy;
      if (ReadFileBytes(base + ".phy", phy)) ref->shape = TShape::FromBytes(phy.data(), phy.size(), base + ".phy");
      ReadDefaultKeys(base + ".ini", ref->keys);
    }
    ref->AddLODEntity(level);
  }
  return ref;
}

TModel* LoadModelAt(const std::string& path, TEntity* parent, const TMat4* matrix) {
  const std::string resolved = AbstractPath(path);
  if (resolved.empty()) {
    Warn("Failed to load model " + Quote(path) + ": Path not found.");
    return nullptr;
  }
  TWorld* world = CurrentWorld();
  // Instances need a Newton body, so a world without a physics world refuses the load.
  if (!world || !world->newtonWorld) {
    Warn("Failed to load model " + Quote(path) + ": No current world.");
    return nullptr;
  }
  // A cached reference is reused only while it has live instances (`refcount` counts them);
  // otherwise LoadResource runs the file reader.
  if (auto* r = FindResource<TModelRef>(resolved); r && r->refcount > 0) return r->Instance(parent, matrix);
  TModelRef* ref = LoadResource<TModelRef>(resolved, [&] { return ReadModelFiles(resolved); });
  if (!ref) {
    Warn("Failed to load model.");
    return nullptr;
  }
  // No shape came from a ".phy" file, so one is built from the coarsest level; it is still null
  // when that level has no triangles.
  if (!ref->shape) {
    const std::string phy = StripExt(resolved) + ".phy";
    ref->shape = ref->BuildShape();
    if (!ResolveFilePath(phy).empty()) {
      // A shape file that was refused (another version, damaged, another
      // tool's) may be hand-made: it is never replaced by a generated one.
      Warn("Body " + Quote(phy) + " could not be used; kept as it is, the shape is built from the model.");
    } else if (!ref->shape || !ref->shape->Save(phy)) {
      Warn("Failed to save body " + Quote(phy) + ".");
    }
  }
  // The script is loaded before the instance is made, because InstanceTo calls its "Spawn".
  if (TScriptService* script = ScriptService()) script->LoadModelScript(*ref);
  TModel* model = ref->Instance(parent, matrix);
  if (!model) {
    // No instance, no user: the reference goes again.
    ref->AddUser();
    ref->DropUser();
  }
  return model;
}

}  // namespace

const TResourceKind TModelRef::kKind = {"model", "model reference", "", false};

// With distances 20, 40, 80 and d2 = 900 (30 units), 900 < 400 fails and 900 < 1600 holds, so
// level 1 is chosen. A detail of 1 makes it 2, and a detail of 5 is clamped to the last level, 2.
// Distances are squared, so no root is taken.
int ChooseModelLOD(float d2, const float* distances, int count, int detail) {
  count = std::min(count, kMaxModelLODs);
  if (count <= 0) return -1;
  int level = count - 1;
  for (int i = 0; i < count; ++i)
    if (d2 < distances[i] * distances[i] || i == count - 1) {
      level = i;
      break;
    }
  // A negative detail would pick a level before 0.
  level += std::max(detail, 0);
  return std::min(level, count - 1);
}

TModel* AsModel(TEntity* e) { return e ? dynamic_cast<TModel*>(e) : nullptr; }

TWorld* ModelLoadingWorld() { return g_loadingWorld; }

// ------------------------------------------------------------------ TModelRef

void TModelRef::AddLODEntity(TEntity* entity) {
  // A level beyond kMaxModelLODs is freed instead of stored, so the array never overflows.
  if (LOD_count >= kMaxModelLODs) {
    FreeEntity(entity);
    return;
  }
  TList<TEntity>::Remove(entity->kindlink);
  entity->Hide();
  LODEntity[LOD_count++] = entity;
}

std::shared_ptr<TShape> TModelRef::BuildShape() const {
  if (LOD_count == 0) return nullptr;
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  // The coarsest level gives the collision mesh. The arrays are passed with counts of vertices and
  // triangles, not of floats and indices.
  CollectTriangles(LODEntity[LOD_count - 1], positions, indices);
  if (indices.empty()) return nullptr;
  return TShape::CreateTree(positions.data(), int(positions.size() / 3), indices.data(), int(indices.size() / 3));
}

TModel* TModelRef::Instance(TEntity* parent, const TMat4* matrix) {
  TWorld* world = CurrentWorld();
  // Without a physics world or any level there is nothing to instance, and LoadModelAt then drops
  // the reference's user itself.
  if (!world || !world->newtonWorld || LOD_count == 0) return nullptr;
  auto* model = new TModel();
  model->instancelink = instances.AddLast(model);
  InstanceTo(model, matrix);
  if (parent) model->SetParent(parent, 0);
  return model;
}

void TModelRef::InstanceTo(TModel* model, const TMat4* matrix) {
  for (int i = 0; i < LOD_count; ++i) {
    TEntity* copy = LODEntity[i]->Copy(1);  // hidden like its master
    copy->AddRef();                         // the model's slot
    model->LODEntity[i] = copy;
    SetEntityModel(copy, model);
  }
  // The coarsest copy is shown until the first UpdateLOD. The other copies stay hidden and
  // unparented, which is why ReleaseLevels frees them itself.
  TEntity* lowest = model->LODEntity[LOD_count - 1];
  lowest->SetParent(model, 0);
  lowest->Show();
  model->currentLODEntity = lowest;
  // Each instance holds one user of the reference, and TModel::Free drops it again.
  AddUser();
  model->reference = this;
  // Placed before its physics body exists, so the body starts where it
  // belongs instead of crossing the broadphase from the origin.
  if (matrix) model->SetMatrix(*matrix);
  model->CreateNewtonBody(shape ? shape : TShape::CreateNull());
  InvokeScript(model, "Spawn");
  // Default keys come after "Spawn" and go through TModel::SetKey, so a script may refuse each of
  // them.
  for (const auto& [key, value] : keys) model->SetKey(key, value);
}

void TModelRef::ResetLua() {
  TModel* first = instances.First();
  TWorld* world = first && first->world ? first->world : CurrentWorld();
  // With no instance in a world and no current world, nothing is relinked.
  if (!world) return;
  auto relink = [this](TList<TObject>::Link& link, TList<TObject>& list) {
    if (link && link->list) return;  // still in a list
    TList<TObject>::Remove(link);    // a node the update let go of is ours to free
    link = list.AddLast(this);
  };
  relink(updatescriptlink, world->updatemodels);
  relink(updatephysicsscriptlink, world->updatephysicsmodels);
}

void TModelRef::Free() {
  // The resource leaves the cache first. Each master slot is cleared as it is freed and LOD_count
  // is zeroed, so a second Free finds nothing left.
  TResource::Free();
  for (int i = 0; i < LOD_count; ++i)
    if (TEntity* master = std::exchange(LODEntity[i], nullptr)) FreeEntity(master);
  if (TScriptService* script = ScriptService()) script->FreeModelScript(*this);
  lua.reset();
  TList<TObject>::Remove(updatescriptlink);
  TList<TObject>::Remove(updatephysicsscriptlink);
  LOD_count = 0;
  shape.reset();
}

// --------------------------------------------------------------------- TModel

TModel::TModel() {
  // Every model has class "Model" from the start; the ".ini" defaults never change it.
  SetKey("class", "Model");
  if (world) modellink = world->models.AddFirst(this);
  // The body constructor put it in its group's body list; models have their own.
  if (grouplink) {
    RemoveFromGroup();
    grouplink = AddToGroup(group);
  }
}

TModel::~TModel() = default;

TList<TEntity>::Link TModel::AddToGroup(TGroup* g) { return g->models.AddFirst(this); }

template <class Fn>
void TModel::ForDetachedLevels(Fn&& fn) {
  for (TEntity* level : LODEntity)
    if (level && level != currentLODEntity && level->valid) fn(level);
}

void TModel::ReleaseLevels() {
  // Levels that are not shown are not children, so the entity's own freeing
  // would leave them in the world; they go with the model.
  ForDetachedLevels([](TEntity* level) { level->Free(); });
  // Every slot, shown or not, then drops the reference that InstanceTo took.
  for (TEntity*& level : LODEntity)
    if (TEntity* e = std::exchange(level, nullptr)) e->Release();
}

void TModel::Free() {
  if (!valid) return;
  // The held reference keeps the model alive while its lists, script and levels are let go. "Kill"
  // runs while the levels still exist.
  TRef<TEntity> keep(this);
  TList<TEntity>::Remove(modellink);
  TList<TModel>::Remove(instancelink);
  InvokeScript(this, "Kill");
  ReleaseLevels();
  currentLODEntity = nullptr;
  TBody::Free();  // frees the shown level with the other children
  // The reference loses its user last, once the instance no longer holds copies of its masters.
  if (TModelRef* r = std::exchange(reference, nullptr)) r->DropUser();
}

void TModel::UpdateLOD(TEntity* camera) {
  updateflag = 0;
  if (!reference || reference->LOD_count == 0 || !camera) return;
  // Squared distance between camera and model, e.g. an offset of (3, 4, 0) gives 25, which is
  // compared with the squared switch distances.
  const TVec3 d = camera->GetPosition(1) - GetPosition(1);
  const int level = ChooseModelLOD(d.x * d.x + d.y * d.y + d.z * d.z, reference->LODDistance.data(),
                                   reference->LOD_count, GetModelDetail());
  TEntity* next = level < 0 ? nullptr : LODEntity[level];
  // Nothing changes when no level is chosen, when the chosen level is already shown, or when its
  // copy has been freed.
  if (!next || next == currentLODEntity || !next->valid) return;
  if (TEntity* old = currentLODEntity) {
    // Only unlinked: it stays hidden where it was, so its subtree's matrices
    // need no recomputing (it is placed again when it is shown again).
    old->Hide();
    TList<TEntity>::Remove(old->parentLink);
    old->parent = nullptr;
  }
  next->SetParent(this, 0);
  next->UpdateAABB();
  next->Show();
  currentLODEntity = next;
}

void TModel::SetLODDistance(float distance, int level) {
  if (level < 0 || level >= kMaxModelLODs) {
    Warn("SetModelLODDistance: level " + std::to_string(level) + " is outside 0..7.");
    return;
  }
  // The distance is stored on the reference, so it moves the switch for every instance of the
  // model.
  if (reference) reference->LODDistance[level] = distance;
}

TEntity* TModel::Copy(int recursive) {
  if (!reference) return nullptr;
  // A copy is a fresh instance of the same reference, unplaced and unparented, with the body's own
  // state copied over it; it is null when no instance can be made.
  TModel* copy = reference->Instance(nullptr, nullptr);
  if (copy) TBody::CopyTo(copy, 0);  // the levels come from the reference
  return copy;
}

TEntity* TModel::FindChild(const std::string& name) {
  // The model's own "name" key is checked first, then each level copy (hidden ones included), then
  // its other children.
  auto it = keys.find("name");
  if (it != keys.end() && it->second == name) return this;
  for (TEntity* level : LODEntity)
    if (level)
      if (TEntity* hit = level->FindChild(name)) return hit;
  // Entities attached to the model (a scene file's nested blocks) are found too.
  for (auto n = kids.FirstLink(); n; n = n->next)
    if (TEntity* hit = n->value->FindChild(name)) return hit;
  return nullptr;
}

void TModel::SetWorld(TWorld* w) {
  TWorld* old = world;
  TBody::SetWorld(w);
  // Only a real change of world moves the model between the worlds' `models` lists.
  if (world == old) return;
  TList<TEntity>::Remove(modellink);
  if (world) modellink = world->models.AddFirst(this);
}

// The whole-model settings reach the model and every level, shown or not.
#define VT_MODEL_SETTING(call, self)            \
  do {                                          \
    self;                                       \
    if (recursive)                              \
      for (TEntity * level : LODEntity)         \
        if (level && level->valid) level->call; \
  } while (0)

void TModel::Paint(TObject* material, int recursive) {
  // The body part is set with recursive 0, so every level is reached through the loop and not only
  // the shown child; other attached children keep their setting.
  VT_MODEL_SETTING(Paint(material, 1), TBody::Paint(material, 0));
}
void TModel::SetShadowMode(int mode, int recursive) {
  VT_MODEL_SETTING(SetShadowMode(mode, 1), TBody::SetShadowMode(mode, 0));
}
void TModel::SetOrder(int o, int recursive) { VT_MODEL_SETTING(SetOrder(o, 1), TBody::SetOrder(o, 0)); }
void TModel::SetColor(const TVec4& c, int recursive) { VT_MODEL_SETTING(SetColor(c, 1), TBody::SetColor(c, 0)); }
void TModel::SetOcclusionMode(int mode, int recursive) {
  VT_MODEL_SETTING(SetOcclusionMode(mode, 1), TBody::SetOcclusionMode(mode, 0));
}
void TModel::SetViewDistance(float nearValue, float farValue, int recursive) {
  VT_MODEL_SETTING(SetViewDistance(nearValue, farValue, 1), TBody::SetViewDistance(nearValue, farValue, 0));
}
void TModel::SetShadowRange(float range, int recursive) {
  VT_MODEL_SETTING(SetShadowRange(range, 1), TBody::SetShadowRange(range, 0));
}
void TModel::SetCollisionType(int type, int recursive) {
  VT_MODEL_SETTING(SetCollisionType(type, 1), TBody::SetCollisionType(type, 0));
}
void TModel::SetGroup(TGroup* g, int recursive) { VT_MODEL_SETTING(SetGroup(g, 1), TBody::SetGroup(g, 0)); }

#undef VT_MODEL_SETTING

void TModel::DoUpdateMatrixStuff() {
  TBody::DoUpdateMatrixStuff();
  InvokeScript(this, "UpdateMatrix");
}

void TModel::Fix() {
  TBody::Fix();
  InvokeScript(this, "Reset");
}

void TModel::SendMessage(const std::string& text, TObject* extra, int delay) {
  TBody::SendMessage(text, extra, delay);
  // Only immediate messages to a live model reach the script; delayed ones go to the body alone.
  if (delay == 0 && valid)
    if (TScriptService* script = ScriptService()) script->ReceiveMessage(*this, text, extra);
}

namespace {
bool HasScript(const TModelRef* r) { return r && r->lua && ScriptService(); }
}  // namespace

void TModel::SetKey(const std::string& key, const std::string& value) {
  // With a script, its ModelSetKey decides, and false leaves the key unset.
  if (HasScript(reference) && !ScriptService()->ModelSetKey(*this, key, value)) return;
  TBody::SetKey(key, value);
}

std::string TModel::GetKey(const std::string& key, const std::string& defaultValue) const {
  std::string value = TBody::GetKey(key, defaultValue);
  // The script sees the model as an object it may change, as every callback does.
  if (HasScript(reference)) ScriptService()->ModelGetKey(*const_cast<TModel*>(this), key, value);
  return value;
}

void TModel::SetTarget(TEntity* target, int index) {
  // The script is told before the body stores the target.
  if (HasScript(reference)) ScriptService()->ModelSetTarget(*this, target, index);
  TBody::SetTarget(target, index);
}

// Collision callbacks are used only with a script whose flag bit 0x20 is still set.
bool TModel::UseCollisionScript() { return HasScript(reference) && (reference->scriptflags & 0x20); }

void TModel::RunCollisionScript(TEntity* other, const TVec3& position, const TVec3& normal, const TVec3& force,
                                float speed) {
  if (HasScript(reference)) ScriptService()->RunCollisionScript(*this, *other, position, normal, force, speed);
}

// ------------------------------------------------------------------- commands

TModel* LoadModel(const std::string& path, TEntity* parent) { return LoadModelAt(path, parent, nullptr); }

TModel* LoadModel(const std::string& path, TEntity* parent, const TMat4& matrix) {
  return LoadModelAt(path, parent, &matrix);
}

TModelRef* FindModelReference(const std::string& path) {
  const std::string resolved = AbstractPath(path);
  if (resolved.empty()) return nullptr;
  TModelRef* r = FindResource<TModelRef>(resolved);
  // As in LoadModelAt, a cached reference with no live instances is not returned.
  return r && r->refcount > 0 ? r : nullptr;
}

void SetModelLODDistance(TEntity* model, float distance, int level) {
  if (TModel* m = AsModel(model)) m->SetLODDistance(distance, level);
}

std::string ModelName(TEntity* model) {
  TModel* m = AsModel(model);
  // Empty for anything that is not a model or has no reference.
  return m && m->reference ? m->reference->path : "";
}
