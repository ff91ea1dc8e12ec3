// The entity commands: thin glue over TEntity's operations.
#include "engine/core/log.h"
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

// The new pivot is created in the current world. A given parent is attached with global = 0, so
// the pivot's default local position and rotation are taken relative to that parent.
TPivot* CreatePivot(TEntity* parent) {
  auto* p = new TPivot();
  if (parent) p->SetParent(parent, 0);
  return p;
}

TEntity* CopyEntity(TEntity* entity, int recursive) { return entity->Copy(recursive); }
void FreeEntity(TEntity* entity) { entity->Free(); }
// Returns 0 for a null entity as well as for a freed one (`valid` is cleared by Free). The other
// commands dereference the entity with no null check.
int EntityExists(TEntity* entity) { return entity ? entity->valid : 0; }
void PositionEntity(TEntity* entity, const TVec3& v, int global) { entity->SetPosition(v, global); }
void RotateEntity(TEntity* entity, const TVec3& euler, int global) { entity->SetRotation(euler, global); }
void ScaleEntity(TEntity* entity, const TVec3& v) { entity->SetScale(v); }
void MoveEntity(TEntity* entity, const TVec3& v, int global) { entity->Move(v, global); }
void TranslateEntity(TEntity* entity, const TVec3& v, int global) { entity->Translate(v, global); }
void TurnEntity(TEntity* entity, const TVec3& euler, int global) { entity->Turn(euler, global); }
void PointEntity(TEntity* entity, TEntity* target, int axis, float rate, float roll) {
  entity->Point(target, axis, rate, roll);
}
void AlignToVector(TEntity* entity, const TVec3& v, int axis, float rate, float roll) {
  entity->AlignToVector(v, axis, rate, roll);
}
void SetEntityMatrix(TEntity* entity, const TMat4& m) { entity->SetMatrix(m); }
TMat4 GetEntityMatrix(TEntity* entity) { return entity->mat; }
// With global set, the position is read from the composed world matrix; otherwise the stored local
// position relative to the parent is returned.
TVec3 EntityPosition(TEntity* entity, int global) { return global ? entity->mat.Translation() : entity->position; }
TVec3 EntityRotation(TEntity* entity, int global) {
  // The global angles are recomputed from the matrix rotation, so they can differ from the Euler
  // values last passed to RotateEntity while describing the same orientation.
  return global ? entity->mat.Rotation().ToEuler() : entity->rotation;
}
TVec3 EntityScale(TEntity* entity) { return entity->scale; }
TQuat EntityQuat(TEntity* entity) { return entity->quaternion; }
// Measures between world-space translations, so parents and scale are already folded in.
float EntityDistance(TEntity* a, TEntity* b) { return a->mat.Translation().DistanceTo(b->mat.Translation()); }
// Returns 0 and leaves the hierarchy unchanged when the new parent is the entity itself or one of
// its descendants; returns 1 otherwise.
int EntityParent(TEntity* entity, TEntity* parent, int global) { return entity->SetParent(parent, global); }
TEntity* GetParent(TEntity* entity) { return entity->parent; }
int CountChildren(TEntity* entity) { return entity->CountChildren(); }
// Children are numbered from 1. For an entity with 3 children, index 0 or 4 gives null and logs
// "index 4 is outside 1..3.".
TEntity* GetChild(TEntity* entity, int index) {
  TEntity* c = entity->GetChild(index);
  if (!c)
    AppLog(
        "GetChild: index " + std::to_string(index) + " is outside 1.." + std::to_string(entity->CountChildren()) + ".",
        kLogWarning);
  return c;
}
TEntity* FindChild(TEntity* entity, const std::string& name) { return entity->FindChild(name); }
void HideEntity(TEntity* entity) { entity->Hide(); }
void ShowEntity(TEntity* entity) { entity->Show(); }
int EntityHidden(TEntity* entity) { return entity->Hidden() ? 1 : 0; }
// Passes recursive = 0: only this entity's colour changes, never its children's.
void EntityColor(TEntity* entity, const TVec4& color) { entity->SetColor(color, 0); }
TVec4 GetEntityColor(TEntity* entity) { return entity->color; }
void EntityOrder(TEntity* entity, int order, int recursive) { entity->SetOrder(order, recursive); }
void PaintEntityMaterial(TEntity* entity, TObject* material, int recursive) { entity->Paint(material, recursive); }
TObject* GetEntityMaterial(TEntity* entity) { return entity->material; }
void EntityShadowMode(TEntity* entity, int mode, int recursive) { entity->SetShadowMode(mode, recursive); }
void EntityShadowRange(TEntity* entity, float range, int recursive) { entity->SetShadowRange(range, recursive); }
void EntityViewRange(TEntity* entity, float nearValue, float farValue, int recursive) {
  entity->SetViewDistance(nearValue, farValue, recursive);
}
void EntityOcclusionMode(TEntity* entity, int mode, int recursive) { entity->SetOcclusionMode(mode, recursive); }
// The type is stored as a float, and GetEntityType converts it back with an int cast.
void EntityType(TEntity* entity, int type, int recursive) { entity->SetCollisionType(type, recursive); }
int GetEntityType(TEntity* entity) { return int(entity->collisiontype); }
// Frustum culling is checked first. Occlusion is asked only when that returns 0. With a null
// camera the tester is null and both tests give 0.
int EntityCulled(TEntity* entity, TEntity* camera) {
  // The same tester the camera's visibility walk uses, so both always agree.
  TVisibilityTester* tester = camera ? camera->VisibilityTester() : nullptr;
  int c = entity->Culled(tester);
  return c ? c : entity->OcclusionCulled(tester);
}
TAABB GetEntityAABB(TEntity* entity) { return entity->aabb; }
// A group the program chose, the root included, is never overridden by
// automatic grouping.
void SetEntityGroup(TEntity* entity, TGroup* group) {
  // Clearing `autogroup` first stops SetGroup from queuing the entity on the world's
  // automatic-grouping list, even when the chosen group is the world's root.
  entity->autogroup = 0;
  entity->SetGroup(group, 0);
}
TGroup* GetEntityGroup(TEntity* entity) { return entity->group; }
void SetEntityTarget(TEntity* entity, TEntity* target, int index) { entity->SetTarget(target, index); }
TEntity* GetEntityTarget(TEntity* entity, int index) { return entity->GetTarget(index); }
void SetEntityUserData(TEntity* entity, TObject* data) {
  // The new reference is added before the old one is released. Passing the object already stored
  // therefore never drops its count to zero in between.
  if (data) data->AddRef();
  if (entity->userdata) entity->userdata->Release();
  entity->userdata = data;
}
TObject* GetEntityUserData(TEntity* entity) { return entity->userdata; }
void SetEntityWorld(TEntity* entity, TWorld* world) { entity->SetWorld(world); }
int GetEntityClass(TEntity* entity) { return entity->GetClass(); }
TEntitySource* EmitSound(TEntity* entity, TObject* sound, float range, float volume, int loop) {
  return entity->EmitSound(sound, range, volume, loop);
}
void SetEntityKey(TEntity* entity, const std::string& key, const std::string& value) { entity->SetKey(key, value); }
// Key names are lower-cased by TEntity::KeyName, so "Name" and "name" read the same key. A missing
// or empty value yields defaultValue.
std::string GetEntityKey(TEntity* entity, const std::string& key, const std::string& defaultValue) {
  return entity->GetKey(key, defaultValue);
}
// `id` selects which callback slot the pointer is cast into. An unrecognised id changes nothing.
void SetEntityCallback(TEntity* entity, void* function, int id) { entity->SetCallback(function, id); }
