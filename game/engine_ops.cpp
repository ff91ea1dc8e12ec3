#include "game/engine_ops.h"

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/core/handles.h"
#include "engine/scene/entity.h"

namespace {
TEntity* E(int h) { return ResolveHandle<TEntity>(h); }
TVec3 V(TGameVec3 v) { return TVec3{v.x, v.y, v.z}; }
}  // namespace

// A handle that names no entity (0, or a failed copy) is passed over rather
// than handed to a command that requires an entity.
int TEngineSceneOps::CopyEntity(int entity) {
  TEntity* e = E(entity);
  return e ? MakeHandle(::CopyEntity(e, 1)) : 0;
}
// The game never uses a freed piece's handle again (a new copy takes its
// place), so the handle goes too and the entity's memory comes back.
void TEngineSceneOps::FreeEntity(int entity) {
  if (TEntity* e = E(entity)) {
    ::FreeEntity(e);
    DropHandle(entity);
  }
}
void TEngineSceneOps::ShowEntity(int entity) {
  if (TEntity* e = E(entity)) ::ShowEntity(e);
}
void TEngineSceneOps::HideEntity(int entity) {
  if (TEntity* e = E(entity)) ::HideEntity(e);
}
void TEngineSceneOps::RotateEntity(int entity, TGameVec3 euler) {
  if (TEntity* e = E(entity)) ::RotateEntity(e, V(euler), 0);
}
void TEngineSceneOps::PositionEntity(int entity, TGameVec3 p) {
  if (TEntity* e = E(entity)) ::PositionEntity(e, V(p), 0);
}
void TEngineSceneOps::MoveEntity(int entity, TGameVec3 d) {
  if (TEntity* e = E(entity)) ::MoveEntity(e, V(d), 0);
}
TGameVec3 TEngineSceneOps::EntityPosition(int entity) {
  TEntity* e = E(entity);
  if (!e) return {};
  const TVec3 p = ::EntityPosition(e, 0);
  return {p.x, p.y, p.z};
}
void TEngineSceneOps::EntityColor(int entity, TGameColor c) {
  if (TEntity* e = E(entity)) ::EntityColor(e, TVec4{c.r, c.g, c.b, c.a});
}
void TEngineSceneOps::PaintEntity(int entity, int material) {
  TEntity* e = E(entity);
  TMaterial* m = ResolveHandle<TMaterial>(material);
  if (e && m) ::PaintEntity(e, m, 0);
}
