// The world the dynamics tests share: gravity on, collision type 1 colliding
// with itself, and helpers for static boxes and for reading warnings.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/dynamics/controller.h"
#include "engine/dynamics/joint.h"
#include "engine/dynamics/vehicle.h"
#include "engine/physics/collisions.h"
#include "engine/scene/world.h"
#include "tests/common/collision_world.h"
#include "tests/common/log_capture.h"

class DynamicsTest : public CollisionWorldTest {
 protected:
  // A static box of the given size whose centre is at `at`, rotated by `euler`.
  static TBody* Block(const TVec3& size, const TVec3& at, const TVec3& euler = {}) {
    TBody* b = CreateBodyBox(size.x, size.y, size.z);
    RotateEntity(b, euler);
    PositionEntity(b, at);
    b->SetCollisionType(1, 0);
    return b;
  }
  // Flat ground whose top is at y = 0.
  static TBody* Ground(float size = 60) { return Block({size, 1, size}, {0, -0.5f, 0}); }
  static TBody* Dynamic(const TVec3& size, const TVec3& at, float mass, bool gravity = true) {
    TBody* b = Block(size, at);
    SetBodyMass(b, mass);
    SetBodyGravityMode(b, gravity ? 1 : 0);
    SetBodyAutoSleep(b, 0);
    return b;
  }
};

// Runs `f` and gives what it printed (warnings go to the log on standard output).
inline float Deg(float radians) { return radians * 180.0f / 3.14159265f; }
