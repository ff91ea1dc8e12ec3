// The registry of drawable kinds, filled first with the renderer's own, and
// the view's queues by kind.
#include "engine/render/kinds.h"

#include <utility>
#include <vector>

#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/view.h"
#include "engine/scene/entity.h"

namespace {

// Ids of new kinds start above every class code (the highest is 65536).
constexpr int kFirstNewKind = 1 << 20;

// Few kinds exist, so a list searched in order is the quickest lookup; it
// keeps the order of registration, which breaks ties within a draw order.
std::vector<std::pair<int, TDrawKind>>& Registry() {
  static std::vector<std::pair<int, TDrawKind>> kinds = [] {
    std::vector<std::pair<int, TDrawKind>> k;
    k.emplace_back(CLASS_MESH, MeshDrawKind());
    for (int cls : {CLASS_POINTLIGHT, CLASS_SPOTLIGHT, CLASS_DIRECTIONALLIGHT}) k.emplace_back(cls, LightDrawKind());
    return k;
  }();
  return kinds;
}

const std::vector<TEntity*>& NoEntities() {
  static const std::vector<TEntity*> none;
  return none;
}

}  // namespace

int NewEntityKind() {
  static int next = kFirstNewKind;
  return next++;
}

void RegisterDrawKind(int kind, const TDrawKind& handling) {
  for (auto& [id, k] : Registry())
    if (id == kind) {
      k = handling;
      return;
    }
  Registry().emplace_back(kind, handling);
}

void ForgetDrawKind(int kind) {
  auto& r = Registry();
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it->first == kind) {
      r.erase(it);
      return;
    }
}

const TDrawKind* FindDrawKind(int kind) {
  for (const auto& [id, k] : Registry())
    if (id == kind) return &k;
  return nullptr;
}

void CollectKinds(TView& view) {
  for (const auto& [id, k] : Registry())
    if (k.collect) k.collect(view);
}

void DrawKindGeometry(TView& view) {
  for (TDrawOrder order : {TDrawOrder::Opaque, TDrawOrder::Blended, TDrawOrder::Overlay})
    for (const auto& [id, k] : Registry())
      if (k.order == order && k.draw) k.draw(view, view.Queued(id));
}

void DrawKindShadows(TView& view) {
  for (TDrawOrder order : {TDrawOrder::Opaque, TDrawOrder::Blended, TDrawOrder::Overlay})
    for (const auto& [id, k] : Registry())
      if (k.order == order && k.shadow) k.shadow(view, view.Queued(id));
}

bool ShadowsOutsideTheBatches(const TView& view) {
  for (const auto& [id, k] : Registry()) {
    if (!k.shadow) continue;
    if (k.queuedByWalk ? !view.Queued(id).empty() : (!k.castsShadows || k.castsShadows(view))) return true;
  }
  return false;
}

// ---- the view ----------------------------------------------------------------------

std::vector<TEntity*>& TView::Queue(int kind) {
  for (auto& [id, list] : queues_)
    if (id == kind) return list;
  queues_.emplace_back(kind, std::vector<TEntity*>{});
  return queues_.back().second;
}

const std::vector<TEntity*>& TView::Queued(int kind) const {
  for (const auto& [id, list] : queues_)
    if (id == kind) return list;
  return NoEntities();
}

void TView::ClearQueues() {
  // The lists keep their capacity: a steady scene does not allocate per frame.
  for (auto& [id, list] : queues_) list.clear();
}

TView MakeView(TWorld* world, TCamera* camera, TBuffer* target, int mask, TFrameStats* stats) {
  TView v;
  v.world = world;
  v.camera = camera;
  v.viewer = camera;
  v.target = target;
  v.batchDrawQueue = &camera->BatchDrawQueue;
  v.mask = mask;
  v.stats = stats;
  return v;
}

TView MakeShadowView(const TView& viewer, TCamera* light) {
  TView v;
  v.world = viewer.world;
  v.camera = light;
  v.viewer = viewer.camera;
  v.batchDrawQueue = &light->BatchDrawQueue;
  v.target = viewer.target;
  v.mask = viewer.mask;
  v.stats = viewer.stats;
  v.shadowPass = true;
  return v;
}
