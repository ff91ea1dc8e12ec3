// A fresh world for each test whose collision type 1 collides with itself,
// freed after the test: what the tests that step bodies all start from.
#pragma once
#include <gtest/gtest.h>

#include "engine/physics/collisions.h"
#include "engine/scene/world.h"

class CollisionWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world = CreateWorld();
    ASSERT_NE(world, nullptr);
    ClearCollisions();
    Collisions(1, 1, 1);
  }
  void TearDown() override {
    ClearCollisions();
    FreeWorld(world);
  }
  // n world updates at the given speed.
  static void Steps(int n, float speed = 1) {
    for (int i = 0; i < n; ++i) UpdateWorld(speed);
  }
  TWorld* world = nullptr;
};
