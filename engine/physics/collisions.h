#pragma once
// The collision table: one byte per pair of collision types 1..999 (symmetric).
// 0 = no collision, 1 = collide, 2 = report contacts without a response.
// Types outside 1..999 always read 0.
inline constexpr int kCollisionTypes = 1000;

#include "engine/physics/commands.h"  // Collisions, GetCollisionResponse, ClearCollisions
