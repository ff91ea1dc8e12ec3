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

// Returns 0 to let the pick pass through the entity. Must not start a pick.
using TPickFilter = int (*)(TEntity* entity);

// Collision type 0 tests every entity; another type tests only entities whose
// type collides with it in the collision response table. A null filter means
// no filter. A pick that hits nothing returns null.
TRef<TPick> LinePick(const TVec3& p0, const TVec3& p1, float radius = 0, int collisiontype = 0,
                     TPickFilter filter = nullptr);
// `screen` holds window pixel x, y and a distance along the view.
TRef<TPick> CameraPick(TCamera* camera, const TVec3& screen, float radius = 0, int collisiontype = 0,
                       TPickFilter filter = nullptr);
// Along the entity's forward (local +Z) axis for `range` units.
TRef<TPick> EntityPick(TEntity* entity, float range, float radius = 0, int collisiontype = 0,
                       TPickFilter filter = nullptr);
// 1 when nothing lies between the points (stops at the first hit found).
int PointVisible(const TVec3& p0, const TVec3& p1, float radius = 0, int collisiontype = 0,
                 TPickFilter filter = nullptr);
int EntityVisible(TEntity* e1, TEntity* e2, float radius = 0, int collisiontype = 0, TPickFilter filter = nullptr);
