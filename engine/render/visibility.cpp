// Visibility: which entities and lights a camera (or a light drawing its
// shadow map) sees this frame. The scene's group walk does the culling; each
// entity that survives is queued by its registered kind.
#include <GL/glew.h>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/kinds.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {

void VisitEntity(TEntity* e, void* data) { TCamera::PreDrawQueue(e, *static_cast<TView*>(data)); }

// Lights are queued from the world's light list by DetermineVisibleLights,
// into the camera's light lists (the lighting pass reads them after the frame).
bool QueueLight(TView& view, TEntity* e) {
  TCamera* cam = view.camera;
  TLight* l = static_cast<TLight*>(e);
  cam->lightDrawQueue.push_back(l);
  if (l->style == VT_LIGHT_DIRECTIONAL)
    cam->DirectionalLightDrawQueue.push_back(l);
  else if (l->style == VT_LIGHT_POINT)
    cam->PointLightDrawQueue.push_back(l);
  else
    cam->SpotLightDrawQueue.push_back(l);
  return false;
}

}  // namespace

// The scene's visibility walk and EntityCulled ask these questions of a camera.
TEntity* TCameraTester::CameraEntity() { return cam; }
bool TCameraTester::IsLight() const { return cam->islight != 0; }
bool TCameraTester::CullsGroup(const TAABB& box) {
  return cam->CullsPoint(box.Center(), box.radius) || cam->CullsAABB(box);
}
int TCameraTester::CountAABBPointsInFrustum(const TAABB& box) { return cam->CountAABBPointsInFrustum(box); }
bool TCameraTester::CullsEntity(TEntity* e) { return EntityCulledBy(e, cam) != 0; }
bool TCameraTester::OcclusionCullsEntity(TEntity* e) {
  return OcclusionCullingEnabled() && EntityOcclusionCulled(e, cam) != 0;
}
void TCameraTester::CountGroup() { ++cam->groupdrawcount; }
bool TCameraTester::OcclusionCulling() const { return OcclusionCullingEnabled() && !cam->islight; }
bool TCameraTester::QueueGroupQuery(TGroup* g) {
  if (cam->OcclusionUpdateGroups.size() >= kMaxQueuedQueries) return false;
  cam->OcclusionUpdateGroups.push_back(g);
  return true;
}
bool TCameraTester::GroupNeedsQuery(TGroup* g) { return GroupQueryReady(g, cam); }
bool TCameraTester::GroupOcclusionCulled(TGroup* g) { return GroupOccluded(g, cam); }
void TCameraTester::ClearGroupQueries(TGroup* g) { ClearGroupQueriesFor(g, cam); }

TDrawKind LightDrawKind() {
  TDrawKind k;
  k.queue = QueueLight;
  k.queuedByWalk = false;
  return k;
}

void TCamera::DetermineVisibleObjects(TView& view) {
  ClearDrawQueues(view);
  TWorld* w = view.world;
  if (!w || !w->root) return;
  int64_t t0 = MilliSecs();
  // The mask names class lists; kinds registered above the renderer live in
  // the groups' renderable lists and are always walked.
  const int mask = (view.mask ? view.mask : VT_RENDER_DEFAULT_MASK) | kRenderableEntitiesList;
  w->root->ForEachVisibleEntityDo(&tester, VisitEntity, &view, mask);
  CollectKinds(view);
  cullTime = int(MilliSecs() - t0);
}

void TCamera::PreDrawQueue(TEntity* e, TView& view) {
  TCamera* cam = view.camera;
  if (!e || !e->valid) RuntimeError("Invalid entity passed to camera draw function.");
  if (cam->islight && !e->castShadows) return;
  const TDrawKind* kind = FindDrawKind(e->Kind());
  if (OcclusionCullingEnabled() && !cam->islight && e->queriesenabled && EntityQueryReady(e, cam)) {
    auto& queries =
        (kind && kind->queryWithGeometry) ? cam->OcclusionUpdateEntities : cam->OcclusionUpdateSpecialEntities;
    if (queries.size() < kMaxQueuedQueries) queries.push_back(e);
  }
  if (kind && !kind->queuedByWalk) return;
  if (!OcclusionCullingEnabled() || cam->islight || !EntityOcclusionCulled(e, cam)) {
    if (!cam->islight) cam->visibleEntities.push_back(e);
    cam->DrawQueue(view, e);
  }
}

void TCamera::DrawQueue(TView& view, TEntity* e) {
  const TDrawKind* kind = FindDrawKind(e->Kind());
  if (!kind) return;
  if (!kind->queue || kind->queue(view, e)) view.Queue(e->Kind()).push_back(e);
}

void TCamera::DetermineVisibleLights(TView& view) {
  DirectionalLightDrawQueue.clear();
  PointLightDrawQueue.clear();
  SpotLightDrawQueue.clear();
  lightDrawQueue.clear();
  TWorld* w = view.world;
  if (!w) return;
  for (auto* l = w->lights.FirstLink(); l; l = l->next) {
    TLight* light = dynamic_cast<TLight*>(l->value);
    if (!light || !light->valid || light->Hidden()) continue;
    if (light->Culled(&tester)) continue;
    if (OcclusionCullingEnabled() && light->queriesenabled) {
      if (EntityQueryReady(light, this) && OcclusionUpdateSpecialEntities.size() < kMaxQueuedQueries)
        OcclusionUpdateSpecialEntities.push_back(light);
      if (EntityOcclusionCulled(light, this)) continue;
    }
    DrawQueue(view, light);
  }
}

int EntityCulledBy(TEntity* e, TCamera* cam) {
  if (e->cullticks == FrameCounter()) return e->cullstate;
  e->cullticks = FrameCounter();
  e->cullstate = 0;
  TVec3 ref = cam->cullposition ? *cam->cullposition : cam->mat.Translation();
  float d2 = PointDistanceSquared(e->mat.Translation(), ref);
  int culled = 0;
  if (e->viewDistance2 > 0 && d2 >= e->viewDistance2 * e->viewDistance2) culled = 1;
  if (!culled) {
    if (cam->islight) {
      if (e->shadowdistance > 0 && d2 > e->shadowdistance * e->shadowdistance) culled = 1;
      // A directional light skips casters beyond its last cascade. The box,
      // not only its centre, must be out of reach: a long wall whose centre
      // lies beyond the range still shades the ground inside it.
      if (auto* dl = dynamic_cast<TDirectionalLight*>(cam)) {
        const float reach = dl->viewrange[2] + e->aabb.radius;
        if (d2 > reach * reach) culled = 1;
      }
    } else {
      float r = cam->farRange + e->aabb.radius;
      if (d2 > r * r) culled = 1;
    }
  }
  if (!culled) {
    if (cam->CullsPoint(e->aabb.Center(), e->aabb.radius))
      culled = 1;
    else if (e->cullaabb && cam->CullsAABB(e->aabb))
      culled = 1;
  }
  e->cullstate = culled;
  return culled;
}
