// Picking: what a line hits first. A radius of 0 casts a ray against the
// triangles of visible meshes (and terrain); a radius above 0 sweeps a thin
// cylinder through the physics world.
#pragma once

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/scene/group.h"

class TEntity;
class TSurface;
class TCamera;
class TWorld;

// Result of a pick.
class TPick : public TObject {
 public:
  TEntity* entity = nullptr;
  TSurface* surface = nullptr;   // null for terrain and for swept picks
  float x = 0, y = 0, z = 0;     // world position, the same as `position`
  float nx = 0, ny = 0, nz = 0;  // world normal, the same as `normal`
  int triangle = 0;              // index of the triangle hit within `surface`
  TVec3 position{0, 0, 0};
  TVec3 normal{0, 0, 0};
};

#include "engine/pick/commands.h"  // LinePick ... EntityVisible

// The pick in progress, handed to every test of an entity.
class TPickContext {
 public:
  TVec3 start, end;  // `end` moves to each hit, so later hits must be nearer
  float radius = 0;
  int collisiontype = 0;
  TPickFilter filter = nullptr;
  bool stopAtFirstHit = false;
  bool stopped = false;  // the box query cannot stop early; later candidates are skipped
  TRef<TPick> result;

  // Keeps a hit as the pick's answer and moves `end` to it.
  void Record(TEntity* e, TSurface* surface, int triangle, const TVec3& position, const TVec3& normal);
  // Collision type 0 accepts everything; another asks the collision table.
  bool TypeCollides(int entityType) const;
};

// How one kind of entity is picked. The test runs for each candidate whose
// box meets the line (when `boxTest` is on) and that the filter accepted; it
// records its hits and returns 0 to end the query.
using TPickTest = int (*)(TEntity* entity, TPickContext& pick);
// Hands every entity of a kind kept outside the group tree to `visit`.
using TPickOffer = void (*)(TWorld* world, TEntityVisitFn visit, void* data);
struct TPickKind {
  TPickTest test = nullptr;
  // Mask bit of the group list this kind's entities join, so the box query
  // over the group tree walks it: a class bit, or kRenderableEntitiesList
  // for kinds registered above the scene; 0 for kinds found another way.
  int groupList = 0;
  // For kinds outside the group tree (terrain comes from the world's list):
  // their entities, tested after everything the group walk found.
  TPickOffer offer = nullptr;
  bool boxTest = true;
};
// Registers, or replaces, how entities whose Kind() is `kind` are picked.
// Entities of unregistered kinds are never hit.
void RegisterPickKind(int kind, const TPickKind& handling);
