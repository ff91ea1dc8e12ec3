// Picking: what a line hits first. A radius of 0 casts a ray against the
// triangles of visible meshes (and terrain); a radius above 0 sweeps a thin
// cylinder through the physics world.
#pragma once

#include "engine/core/math.h"
#include "engine/core/object.h"

class TEntity;
class TSurface;
class TCamera;

// Result of a pick.
class TPick : public TObject {
 public:
  TEntity* entity = nullptr;
  TSurface* surface = nullptr;  // null for terrain and for swept picks
  float x = 0, y = 0, z = 0;    // world position, the same as `position`
  float nx = 0, ny = 0, nz = 0; // world normal, the same as `normal`
  int triangle = 0;             // index of the triangle hit within `surface`
  TVec3 position{0, 0, 0};
  TVec3 normal{0, 0, 0};
};

#include "engine/pick/commands.h"  // LinePick ... EntityVisible
