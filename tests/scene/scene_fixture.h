#pragma once
// Shared test set-up: a fresh world per test and a small entity with extent.
#include <gtest/gtest.h>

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

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world = CreateWorld();
    ASSERT_NE(world, nullptr);
  }
  void TearDown() override { FreeWorld(world); }
  TWorld* world = nullptr;
};

inline void ExpectNear(const TVec3& a, const TVec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

inline void ExpectMatNear(const TMat4& a, const TMat4& b, float eps = 1e-4f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.Pointer()[i], b.Pointer()[i], eps) << "element " << i;
}
