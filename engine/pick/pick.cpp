#include "engine/pick/pick.h"

#include <cmath>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/surface.h"
#include "engine/core/geometry.h"
#include "engine/core/log.h"
#include "engine/physics/collision_tree.h"
#include "engine/physics/physics.h"
#include "engine/physics/collisions.h"
#include "engine/render/camera.h"
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {

// State of the pick in progress. Picks are not re-entrant: a filter callback
// that starts another pick is refused.
struct TPickState {
  TRef<TPick> result;
  TVec3 start, end;
  int collisiontype = 0;
  float radius = 0;
  TPickFilter filter = nullptr;
  int stopAtFirstHit = 0;
  int closestHit = 1;
  bool stopped = false;  // the box query cannot stop early; later candidates are skipped
  bool active = false;
};
TPickState gPick;

// Normal from an entity's space to world space: the inverse transpose, so
// scaled parents keep normals perpendicular to their faces.
TVec3 NormalToWorld(const TMat4& inverse, const TVec3& n) {
  TVec3 w{inverse.ix * n.x + inverse.iy * n.y + inverse.iz * n.z, inverse.jx * n.x + inverse.jy * n.y + inverse.jz * n.z,
          inverse.kx * n.x + inverse.ky * n.y + inverse.kz * n.z};
  const float len = w.Length();
  if (len > 0) w = TVec3{w.x / len, w.y / len, w.z / len};
  return w;
}

void Record(TEntity* e, TSurface* surface, int triangle, const TVec3& position, const TVec3& normal) {
  if (!gPick.result) gPick.result = TRef<TPick>(new TPick());
  TPick& p = *gPick.result;
  p.entity = e;
  p.surface = surface;
  p.triangle = triangle;
  p.position = position;
  p.normal = normal;
  p.x = position.x;
  p.y = position.y;
  p.z = position.z;
  p.nx = normal.x;
  p.ny = normal.y;
  p.nz = normal.z;
}

bool TypeCollides(int entityType) { return GetCollisionResponse(gPick.collisiontype, entityType) != 0; }

// Returns 1 to go on with the query, 0 to stop.
int EntityTest(TEntity* e) {
  if (gPick.filter && gPick.filter(e) == 0) return 1;
  const int cls = e->GetClass();
  if (cls != CLASS_TERRAIN && !e->aabb.IntersectsRay(gPick.start, gPick.end)) return 1;
  if (cls == CLASS_MESH) {
    auto* mesh = static_cast<TMesh*>(e);
    const TMat4 inverse = e->mat.Inverse();
    const TVec3 localStart = inverse.TimesPoint(gPick.start);
    TVec3 localEnd = inverse.TimesPoint(gPick.end);
    for (TSurface* surface : mesh->surfaces) {
      if (!surface) continue;
      if (gPick.collisiontype != 0) {
        int type = static_cast<int>(e->collisiontype);
        if (surface->material && surface->material->reference && surface->material->reference->collisionType >= 0)
          type = surface->material->reference->collisionType;
        if (!TypeCollides(type)) continue;
      }
      TCollisionTree* tree = surface->CollisionTree();
      TTreeHit hit;
      if (!tree || !tree->RayCast(localStart, localEnd, &hit) || hit.fraction > 1.0f) continue;
      const TVec3 world = e->mat.TimesPoint(hit.position);
      // Later candidates must be nearer than this hit.
      gPick.end = world;
      localEnd = hit.position;
      Record(e, surface, hit.triangle, world, NormalToWorld(inverse, hit.normal));
      if (gPick.stopAtFirstHit) return 0;
    }
  } else if (cls == CLASS_TERRAIN) {
    static bool warned = false;
    if (!warned) {
      AppLog("Picking terrain is not implemented.", 1);
      warned = true;
    }
  }
  return 1;
}

void VisitCandidate(TEntity* e, void*) {
  if (gPick.stopped || !e || !e->valid || e->Hidden()) return;
  if (EntityTest(e) == 0) gPick.stopped = true;
}

TRef<TPick> RayPick() {
  TWorld* world = CurrentWorld();
  if (!world || !world->root) return gPick.result;
  TAABB box;
  box.x0 = std::fmin(gPick.start.x, gPick.end.x);
  box.y0 = std::fmin(gPick.start.y, gPick.end.y);
  box.z0 = std::fmin(gPick.start.z, gPick.end.z);
  box.x1 = std::fmax(gPick.start.x, gPick.end.x);
  box.y1 = std::fmax(gPick.start.y, gPick.end.y);
  box.z1 = std::fmax(gPick.start.z, gPick.end.z);
  box.Update();
  // Group boxes follow moved entities lazily; bring them up to date first.
  UpdateGroups(world);
  world->root->ForEachEntityInAABBDo(box, VisitCandidate, nullptr, CLASS_MESH);
  // Terrains are tested after the meshes.
  for (TEntity* terrain : world->terrains) {
    if (gPick.stopped) break;
    VisitCandidate(terrain, nullptr);
  }
  return gPick.result;
}

bool SweepAccepts(TPhysicsBody* body) {
  auto* e = static_cast<TEntity*>(body ? body->userData : nullptr);
  if (!e || e->Hidden()) return false;
  if (gPick.collisiontype != 0 && !TypeCollides(static_cast<int>(e->collisiontype))) return false;
  if (gPick.filter) return gPick.filter(e) != 0;
  return true;
}

TRef<TPick> SweptPick(const TVec3& p0, const TVec3& p1) {
  TWorld* world = CurrentWorld();
  if (!world || !world->newtonWorld) return {};
  TPhysicsHit hit;
  if (!world->newtonWorld->SweepCylinder(p0, p1, gPick.radius, &hit, SweepAccepts)) return {};
  auto* e = static_cast<TEntity*>(hit.userData);
  if (!e || !e->valid) return {};
  const float t = hit.fraction;
  if (!(t > 0.0f && t < 1.0f)) return {};
  // The contact must lie along the swept segment, not behind its start or past its end.
  const TVec3 delta{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const float length = delta.Length();
  if (length <= 0) return {};
  const TVec3 rel{hit.position.x - p0.x, hit.position.y - p0.y, hit.position.z - p0.z};
  const float along = (rel.x * delta.x + rel.y * delta.y + rel.z * delta.z) / length;
  if (!(along > 0.0f && along < length)) return {};
  TRef<TPick> pick(new TPick());
  pick->position = TVec3{p0.x * (1 - t) + p1.x * t, p0.y * (1 - t) + p1.y * t, p0.z * (1 - t) + p1.z * t};
  pick->normal = hit.normal;
  pick->entity = e;  // the body's entity, at hand and useful to every caller
  return pick;
}

}  // namespace

TRef<TPick> LinePick(const TVec3& p0, const TVec3& p1, float radius, int collisiontype, TPickFilter filter) {
  if (gPick.active) {
    AppLog("A pick cannot be started from a pick filter.", 1);
    return {};
  }
  gPick.active = true;
  gPick.filter = filter;
  gPick.radius = radius;
  gPick.collisiontype = collisiontype;
  gPick.result = {};
  gPick.start = p0;
  gPick.end = p1;
  gPick.stopped = false;
  TRef<TPick> result = radius == 0 ? RayPick() : SweptPick(p0, p1);
  gPick.result = {};
  gPick.filter = nullptr;
  gPick.active = false;
  return result;
}

TRef<TPick> CameraPick(TCamera* camera, const TVec3& screen, float radius, int collisiontype, TPickFilter filter) {
  if (!camera) return {};
  const TVec3 target = camera->ToWorld(screen);
  return LinePick(camera->GetPosition(1), target, radius, collisiontype, filter);
}

TRef<TPick> EntityPick(TEntity* entity, float range, float radius, int collisiontype, TPickFilter filter) {
  if (!entity) return {};
  const TVec3 p0{entity->mat.tx, entity->mat.ty, entity->mat.tz};
  TVec3 k{entity->mat.kx, entity->mat.ky, entity->mat.kz};
  const float len = k.Length();
  if (len > 0) k = TVec3{k.x / len, k.y / len, k.z / len};
  return LinePick(p0, TVec3{p0.x + k.x * range, p0.y + k.y * range, p0.z + k.z * range}, radius, collisiontype,
                  filter);
}

int PointVisible(const TVec3& p0, const TVec3& p1, float radius, int collisiontype, TPickFilter filter) {
  gPick.stopAtFirstHit = 1;
  gPick.closestHit = 0;
  const bool hit = static_cast<bool>(LinePick(p0, p1, radius, collisiontype, filter));
  gPick.stopAtFirstHit = 0;
  gPick.closestHit = 1;
  return hit ? 0 : 1;
}

int EntityVisible(TEntity* e1, TEntity* e2, float radius, int collisiontype, TPickFilter filter) {
  if (!e1 || !e2) return 0;
  return PointVisible(e1->GetPosition(1), e2->GetPosition(1), radius, collisiontype, filter);
}
