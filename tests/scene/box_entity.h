#pragma once
// A small entity with extent, grouped like a mesh, for the scene tests and the
// scene benchmark.
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

// An entity with a local box, grouped like a mesh.
class TBoxEntity : public TEntity {
 public:
  explicit TBoxEntity(float half = 0.5f) {
    localAABB = new TAABB();
    localAABB->x0 = localAABB->y0 = localAABB->z0 = -half;
    localAABB->x1 = localAABB->y1 = localAABB->z1 = half;
    localAABB->Update();
    UpdateMatrix(1);
    if (world) {
      kindlink = world->meshes.AddFirst(this);
      SetGroup(world->root, 0);
    }
  }
  int GetClass() const override { return CLASS_MESH; }
  TList<TEntity>* KindList(TWorld* w) override { return &w->meshes; }
  TList<TEntity>::Link AddToGroup(TGroup* g) override { return g->meshes.AddFirst(this); }
  TEntity* Copy(int recursive) override {
    auto* c = new TBoxEntity();
    CopyTo(c, recursive);
    return c;
  }
};
