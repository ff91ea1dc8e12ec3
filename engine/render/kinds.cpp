// The registry of drawable kinds, filled first with the renderer's own.
#include "engine/render/kinds.h"

#include <utility>
#include <vector>

#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/scene/entity.h"

namespace {

// Ids of new kinds start above every class code (the highest is 65536).
constexpr int kFirstNewKind = 1 << 20;

// Few kinds exist, so a list searched in order is the quickest lookup and
// keeps the drawing order of registration.
std::vector<std::pair<int, TDrawKind>>& Registry() {
  static std::vector<std::pair<int, TDrawKind>> kinds = [] {
    std::vector<std::pair<int, TDrawKind>> k;
    k.emplace_back(CLASS_MESH, MeshDrawKind());
    for (int cls : {CLASS_POINTLIGHT, CLASS_SPOTLIGHT, CLASS_DIRECTIONALLIGHT}) k.emplace_back(cls, LightDrawKind());
    return k;
  }();
  return kinds;
}

std::vector<TWorldDrawer>& WorldDrawers() {
  static std::vector<TWorldDrawer> drawers;
  return drawers;
}

}  // namespace

void RegisterWorldDrawer(const TWorldDrawer& drawer) {
  for (const TWorldDrawer& d : WorldDrawers())
    if (d.draw == drawer.draw && d.shadow == drawer.shadow) return;
  WorldDrawers().push_back(drawer);
}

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

const TDrawKind* FindDrawKind(int kind) {
  for (const auto& [id, k] : Registry())
    if (id == kind) return &k;
  return nullptr;
}

void DrawKindGeometry(TCamera* cam) {
  // World drawings are opaque: before the kinds, whose later ones (emitters,
  // coronas) blend over what is already drawn.
  for (const TWorldDrawer& d : WorldDrawers())
    if (d.draw) d.draw(cam);
  for (const auto& [id, k] : Registry())
    if (k.draw) k.draw(cam);
}

void DrawKindShadows(TCamera* light) {
  for (const auto& [id, k] : Registry())
    if (k.shadow) k.shadow(light);
  for (const TWorldDrawer& d : WorldDrawers())
    if (d.shadow) d.shadow(light);
}

bool ShadowsOutsideTheWalk(TCamera* light) {
  for (const auto& [id, k] : Registry())
    if (k.shadow && !k.queuedByWalk && (!k.castsShadows || k.castsShadows(light))) return true;
  for (const TWorldDrawer& d : WorldDrawers())
    if (d.shadow && (!d.castsShadows || d.castsShadows(light))) return true;
  return false;
}
