/*
 * Each scene test gets a fresh world from CreateWorld in SetUp, freed in TearDown, plus tolerance
 * checks for vectors axis by axis and for matrices.
 */
#pragma once
// Shared test set-up: a fresh world per test and a small entity with extent.
#include <gtest/gtest.h>

#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"
#include "tests/scene/box_entity.h"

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
  // All 16 floats are compared through Pointer(), and the index of each mismatch is reported.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.Pointer()[i], b.Pointer()[i], eps) << "element " << i;
}
