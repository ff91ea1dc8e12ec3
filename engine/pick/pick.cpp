/*
 * Answers line picks against the world: a pick of radius zero casts a ray at the entities the
 * group tree holds whose kinds are registered, and any other radius sweeps a cylinder through the
 * physics world. A TPickContext carries the segment, radius, collision type, filter and result.
 * Each ray hit moves the context's end onto the hit, so later tests accept only nearer hits and
 * the result ends as the nearest. Meshes are the only kind listed from the start; RegisterPickKind
 * replaces or adds kinds. PointVisible and EntityVisible stop at the first hit and give 1 when
 * nothing is in the way.
 */
#include "engine/pick/pick.h"

#include <cmath>
#include <utility>
#include <vector>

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

// Few kinds exist; a list searched in order is the quickest lookup.
std::vector<std::pair<int, TPickKind>>& PickKinds();

// Normal from an entity's space to world space: the inverse transpose, so
// scaled parents keep normals perpendicular to their faces.
TVec3 NormalToWorld(const TMat4& inverse, const TVec3& n) {
  TVec3 w{inverse.ix * n.x + inverse.iy * n.y + inverse.iz * n.z,
          inverse.jx * n.x + inverse.jy * n.y + inverse.jz * n.z,
          inverse.kx * n.x + inverse.ky * n.y + inverse.kz * n.z};
  const float len = w.Length();
  // A zero-length normal is returned unscaled instead of being divided by zero.
  if (len > 0) w = TVec3{w.x / len, w.y / len, w.z / len};
  return w;
}

// The triangles of each surface, in the mesh's own space. A surface's
// material may give it its own collision type.
int PickMesh(TEntity* e, TPickContext& pick) {
  auto* mesh = static_cast<TMesh*>(e);
  const TMat4 inverse = e->mat.Inverse();
  // The ray is taken into mesh space once, so each surface's tree is tested without transforming
  // its triangles.
  const TVec3 localStart = inverse.TimesPoint(pick.start);
  TVec3 localEnd = inverse.TimesPoint(pick.end);
  for (TSurface* surface : mesh->surfaces) {
    if (!surface) continue;
    // With a pick type of 0, TypeCollides accepts every type, so the material lookup is skipped.
    if (pick.collisiontype != 0) {
      int type = static_cast<int>(e->collisiontype);
      // A material's collision type of 0 or more overrides the entity's; a negative one keeps the
      // entity's.
      if (surface->material && surface->material->reference && surface->material->reference->collisionType >= 0)
        type = surface->material->reference->collisionType;
      if (!pick.TypeCollides(type)) continue;
    }
    TCollisionTree* tree = surface->CollisionTree();
    TTreeHit hit;
    // A fraction above 1 lies beyond localEnd, which is already the nearest hit so far.
    if (!tree || !tree->RayCast(localStart, localEnd, &hit) || hit.fraction > 1.0f) continue;
    // Later surfaces must be nearer than this hit.
    localEnd = hit.position;
    // Record also sets pick.end to this world position, so later entities are tested against the
    // shortened segment.
    pick.Record(e, surface, hit.triangle, e->mat.TimesPoint(hit.position), NormalToWorld(inverse, hit.normal));
    // Returning 0 makes VisitCandidate set pick.stopped, which ends the whole query.
    if (pick.stopAtFirstHit) return 0;
  }
  return 1;
}

std::vector<std::pair<int, TPickKind>>& PickKinds() {
  // Built on first use; RegisterPickKind edits this same list.
  static std::vector<std::pair<int, TPickKind>> kinds = [] {
    std::vector<std::pair<int, TPickKind>> k;
    TPickKind mesh;
    mesh.test = PickMesh;
    mesh.groupList = CLASS_MESH;
    k.emplace_back(CLASS_MESH, mesh);
    return k;
  }();
  return kinds;
}

const TPickKind* FindPickKind(int kind) {
  for (const auto& [id, k] : PickKinds())
    if (id == kind) return &k;
  return nullptr;
}

// Returns 1 to go on with the query, 0 to stop.
int EntityTest(TEntity* e, TPickContext& pick) {
  // Unregistered kinds pass through, as do entities the filter returns 0 for, and then those whose
  // box misses the segment as it stands now.
  const TPickKind* kind = FindPickKind(e->Kind());
  if (!kind || !kind->test) return 1;
  if (pick.filter && pick.filter(e) == 0) return 1;
  if (kind->boxTest && !e->aabb.IntersectsRay(pick.start, pick.end)) return 1;
  return kind->test(e, pick);
}

void VisitCandidate(TEntity* e, void* data) {
  auto& pick = *static_cast<TPickContext*>(data);
  // The group walk goes on calling after a stop, so each later candidate returns here.
  if (pick.stopped || !e || !e->valid || e->Hidden()) return;
  if (EntityTest(e, pick) == 0) pick.stopped = true;
}

TRef<TPick> RayPick(TPickContext& pick) {
  TWorld* world = CurrentWorld();
  if (!world || !world->root) return pick.result;
  // The query box bounds the segment: start (0,5,0) and end (2,-1,3) give x 0..2, y -1..5, z 0..3.
  TAABB box;
  box.x0 = std::fmin(pick.start.x, pick.end.x);
  box.y0 = std::fmin(pick.start.y, pick.end.y);
  box.z0 = std::fmin(pick.start.z, pick.end.z);
  box.x1 = std::fmax(pick.start.x, pick.end.x);
  box.y1 = std::fmax(pick.start.y, pick.end.y);
  box.z1 = std::fmax(pick.start.z, pick.end.z);
  box.Update();
  // Group boxes follow moved entities lazily; bring them up to date first.
  UpdateGroups(world);
  int lists = 0;
  // The group masks of all kinds are ORed together, so one walk of the group tree visits every
  // registered kind.
  for (const auto& [id, k] : PickKinds()) lists |= k.groupList;
  world->root->ForEachEntityInAABBDo(box, VisitCandidate, &pick, lists);
  // Kinds kept outside the group tree are tested after everything in it.
  for (const auto& [id, k] : PickKinds())
    if (k.offer && !pick.stopped) k.offer(world, VisitCandidate, &pick);
  return pick.result;
}

bool SweepAccepts(TPhysicsBody* body, const TPickContext& pick) {
  auto* e = static_cast<TEntity*>(body ? body->userData : nullptr);
  if (!e || e->Hidden()) return false;
  if (pick.collisiontype != 0 && !pick.TypeCollides(static_cast<int>(e->collisiontype))) return false;
  if (pick.filter) return pick.filter(e) != 0;
  return true;
}

TRef<TPick> SweptPick(const TPickContext& pick) {
  const TVec3 p0 = pick.start, p1 = pick.end;
  TWorld* world = CurrentWorld();
  if (!world || !world->newtonWorld) return {};
  TPhysicsHit hit;
  const auto accept = [&pick](TPhysicsBody* body) { return SweepAccepts(body, pick); };
  if (!world->newtonWorld->SweepCylinder(p0, p1, pick.radius, &hit, accept)) return {};
  auto* e = static_cast<TEntity*>(hit.userData);
  if (!e || !e->valid) return {};
  const float t = hit.fraction;
  // A fraction of exactly 0 or 1 is refused: a contact at the start or at the end does not count.
  if (!(t > 0.0f && t < 1.0f)) return {};
  // The contact must lie along the swept segment, not behind its start or past its end.
  const TVec3 delta{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const float length = delta.Length();
  if (length <= 0) return {};
  const TVec3 rel{hit.position.x - p0.x, hit.position.y - p0.y, hit.position.z - p0.z};
  // Projection of the contact onto the segment: for a segment 10 long along X, a contact at x = 12
  // gives 12, which is not below 10 and is refused.
  const float along = (rel.x * delta.x + rel.y * delta.y + rel.z * delta.z) / length;
  if (!(along > 0.0f && along < length)) return {};
  TRef<TPick> result(new TPick());
  // The position comes from the fraction along the segment, not from hit.position.
  result->position = TVec3{p0.x * (1 - t) + p1.x * t, p0.y * (1 - t) + p1.y * t, p0.z * (1 - t) + p1.z * t};
  result->normal = hit.normal;
  result->entity = e;  // the body's entity, at hand and useful to every caller
  return result;
}

}  // namespace

// Moving end onto the hit is what makes each later candidate need a nearer hit.
void TPickContext::Record(TEntity* e, TSurface* surface, int triangle, const TVec3& position, const TVec3& normal) {
  end = position;
  if (!result) result = TRef<TPick>(new TPick());
  TPick& p = *result;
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

bool TPickContext::TypeCollides(int entityType) const {
  return collisiontype == 0 || GetCollisionResponse(collisiontype, entityType) != 0;
}

// An id already listed gets its handling replaced; a new one is appended.
void RegisterPickKind(int kind, const TPickKind& handling) {
  for (auto& [id, k] : PickKinds())
    if (id == kind) {
      k = handling;
      return;
    }
  PickKinds().emplace_back(kind, handling);
}

namespace {
// Only a radius of exactly 0 takes the ray path; any other value, negative included, sweeps.
TRef<TPick> Pick(TPickContext& pick) { return pick.radius == 0 ? RayPick(pick) : SweptPick(pick); }

TPickContext NewPick(const TVec3& p0, const TVec3& p1, float radius, int collisiontype, TPickFilter filter) {
  TPickContext pick;
  pick.start = p0;
  pick.end = p1;
  pick.radius = radius;
  pick.collisiontype = collisiontype;
  pick.filter = filter;
  return pick;
}
}  // namespace

TRef<TPick> LinePick(const TVec3& p0, const TVec3& p1, float radius, int collisiontype, TPickFilter filter) {
  TPickContext pick = NewPick(p0, p1, radius, collisiontype, filter);
  return Pick(pick);
}

TRef<TPick> CameraPick(TCamera* camera, const TVec3& screen, float radius, int collisiontype, TPickFilter filter) {
  if (!camera) return {};
  // The screen point, turned into world space, is the far end of the pick.
  const TVec3 target = camera->ToWorld(screen);
  return LinePick(camera->GetPosition(1), target, radius, collisiontype, filter);
}

TRef<TPick> EntityPick(TEntity* entity, float range, float radius, int collisiontype, TPickFilter filter) {
  if (!entity) return {};
  const TVec3 p0{entity->mat.tx, entity->mat.ty, entity->mat.tz};
  // The entity's Z axis is normalised so that range is a world distance; a zero axis leaves both
  // ends at p0.
  TVec3 k{entity->mat.kx, entity->mat.ky, entity->mat.kz};
  const float len = k.Length();
  if (len > 0) k = TVec3{k.x / len, k.y / len, k.z / len};
  return LinePick(p0, TVec3{p0.x + k.x * range, p0.y + k.y * range, p0.z + k.z * range}, radius, collisiontype, filter);
}

int PointVisible(const TVec3& p0, const TVec3& p1, float radius, int collisiontype, TPickFilter filter) {
  TPickContext pick = NewPick(p0, p1, radius, collisiontype, filter);
  pick.stopAtFirstHit = true;
  // Any hit means the view is blocked: 0 for a hit, 1 for none.
  return Pick(pick) ? 0 : 1;
}

int EntityVisible(TEntity* e1, TEntity* e2, float radius, int collisiontype, TPickFilter filter) {
  // A null entity on either side counts as not visible.
  if (!e1 || !e2) return 0;
  return PointVisible(e1->GetPosition(1), e2->GetPosition(1), radius, collisiontype, filter);
}
