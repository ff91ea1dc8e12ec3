/*
 * Keeps the spatial group tree and the tests that walk it. TFrustumTester decides visibility by
 * testing the eight box corners against its planes. Each TGroup's box is rebuilt lazily and
 * bottom-up: Alter marks the flag, and UpdateAABB recomputes the marked groups after their
 * subgroups, sometimes re-marking the parent. The visibility walk turns frustum tests off below a
 * group that lies wholly inside, through a module-wide flag that it saves and restores.
 * UpdateGroups rebuilds the boxes before it places waiting entities by those boxes, then rebuilds
 * them again.
 */
#include "engine/scene/group.h"

#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/scene/entity.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {

// Sentinel for inverted bounds: the minimums start at +kBig and the maximums at -kBig, so the
// first Merge replaces both sides.
constexpr float kBig = 8388610.0f;

// Module-wide: switched off below a group whose box lies wholly inside the
// frustum, so its subtree is not tested again.
bool g_frustumTest = true;

// Leaves x0 > x1, which UpdateAABB reads as an empty box and skips when merging subgroups.
void SetInverted(TAABB& b) {
  b.x0 = b.y0 = b.z0 = kBig;
  b.x1 = b.y1 = b.z1 = -kBig;
}

void Merge(TAABB& b, const TAABB& o) {
  b.x0 = std::min(b.x0, o.x0);
  b.y0 = std::min(b.y0, o.y0);
  b.z0 = std::min(b.z0, o.z0);
  b.x1 = std::max(b.x1, o.x1);
  b.y1 = std::max(b.y1, o.y1);
  b.z1 = std::max(b.z1, o.z1);
}

// True when any face of inner lies past outer's; for example inner.x1 = 5 against outer.x1 = 4
// gives true.
bool ReachesOutside(const TAABB& inner, const TAABB& outer) {
  return inner.x0 < outer.x0 || inner.y0 < outer.y0 || inner.z0 < outer.z0 || inner.x1 > outer.x1 ||
         inner.y1 > outer.y1 || inner.z1 > outer.z1;
}

// Bit 0 of i picks x1, bit 1 picks y1 and bit 2 picks z1; i = 5 (binary 101) gives (x1, y0, z1).
TVec3 Corner(const TAABB& b, int i) { return TVec3(i & 1 ? b.x1 : b.x0, i & 2 ? b.y1 : b.y0, i & 4 ? b.z1 : b.z0); }

}  // namespace

// ---------------------------------------------------------------- testers

bool TFrustumTester::CullsGroup(const TAABB& box) {
  // A box is culled only when all eight of its corners lie on the negative side of one single
  // plane; a box outside several planes at once is kept.
  for (const TPlane& p : planes_) {
    bool anyInside = false;
    for (int i = 0; i < 8 && !anyInside; ++i) anyInside = p.DistanceToPoint(Corner(box, i)) >= 0;
    if (!anyInside) return true;
  }
  return false;
}

// A corner counts only when it is on the inside of every plane; a result of 8 means the box is
// wholly inside, which is how the walk switches tests off.
int TFrustumTester::CountAABBPointsInFrustum(const TAABB& box) {
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    TVec3 c = Corner(box, i);
    bool in = true;
    for (const TPlane& p : planes_)
      if (p.DistanceToPoint(c) < 0) {
        in = false;
        break;
      }
    count += in;
  }
  return count;
}

bool TFrustumTester::CullsEntity(TEntity* e) {
  ++entitiesTested;
  return CullsGroup(e->aabb);
}

// ---------------------------------------------------------------- groups

TGroup::TGroup() {
  AddRef();  // the engine's reference, held until Free; members and handles keep a freed group allocated
  aabb.Update();
}

TGroup::~TGroup() = default;

// Joining the root first gives the group a world and a link even when parent is null; with no
// root, only the world is recorded and `group` stays null.
TGroup* TGroup::Create(TGroup* parent) {
  auto* g = new TGroup();
  TWorld* w = CurrentWorld();
  if (w && w->root)
    g->SetGroup(w->root);
  else
    g->world = w;
  if (parent) g->SetGroup(parent);
  return g;
}

// Hiding is inherited: a hidden ancestor hides the whole subtree.
bool TGroup::Hidden() const {
  for (const TGroup* g = this; g; g = g->group)
    if (g->_hidden) return true;
  return false;
}

// Also true when ancestor is this group itself.
bool TGroup::IsInside(const TGroup* ancestor) const {
  for (const TGroup* g = this; g; g = g->group)
    if (g == ancestor) return true;
  return false;
}

TGroup* TGroup::Find(const TAABB& box) {
  // The root's own box is never computed; it holds everything.
  if (!isRoot && !aabb.Contains(box)) return nullptr;
  for (auto n = subgroups.FirstLink(); n; n = n->next)
    if (TGroup* hit = n->value->Find(box)) return hit;
  return this;
}

// A null parent resolves to the root of the group's own world, or else of the current world; it
// fails when there is none or when this group is that root. The same parent returns true and
// changes nothing.
bool TGroup::SetGroup(TGroup* parent) {
  if (!parent) {
    TWorld* w = world ? world : CurrentWorld();
    parent = w ? w->root : nullptr;
    if (!parent || parent == this) return false;
  }
  if (parent == group) return true;
  if (parent->IsInside(this)) {
    AppLog("SetGroupParent: a group cannot be placed under itself or its own subgroup.", kLogWarning);
    return false;
  }
  // Unlinks first, so the group never sits in two subgroups lists.
  TList<TGroup>::Remove(grouplink);
  group = parent;
  world = parent->world;
  grouplink = parent->subgroups.AddFirst(this);
  // Marks the new parent's chain so its boxes take in this group at the next rebuild.
  parent->Alter();
  return true;
}

// Moves only the link; null, this group or any ancestor of it is refused.
void TGroup::AddGroup(TGroup* child) {
  if (!child || child == this || IsInside(child)) return;
  TList<TGroup>::Remove(child->grouplink);
  child->grouplink = subgroups.AddFirst(child);
}

// Marks every group up to the root, so each box on the path gets rebuilt.
void TGroup::Alter() {
  for (TGroup* g = this; g; g = g->group) g->altered = 1;
}

// Post-order: subgroup boxes are made current before they are merged here. The root recurses but
// never computes its own box.
void TGroup::UpdateAABB() {
  for (auto n = subgroups.FirstLink(); n; n = n->next) n->value->UpdateAABB();
  if (isRoot || !altered) return;
  altered = 0;
  if (world) ++world->UpdatedGroups;
  // Computed before the box changes: when the old box touched the parent's edge, shrinking it may
  // shrink the parent as well.
  bool wasOnEdge = group && group->aabb.IsOnEdge(aabb);
  SetInverted(aabb);
  bool any = false;
  for (auto n = subgroups.FirstLink(); n; n = n->next) {
    const TAABB& b = n->value->aabb;
    if (b.x0 > b.x1) continue;  // empty subgroup
    Merge(aabb, b);
    any = true;
  }
  // Terrains, bones, cameras, listeners, pivots and directional lights add nothing to the box;
  // hidden members still do.
  for (TList<TEntity>* list :
       {&models, &meshes, &emitters, &spotlights, &pointlights, &bodies, &coronas, &renderableentities})
    for (auto n = list->FirstLink(); n; n = n->next) {
      Merge(aabb, n->value->aabb);
      any = true;
    }
  if (any) {
    aabb.Update();
  } else {
    // Nothing left inside: the bounds stay inverted and the derived values
    // must not describe the old contents.
    aabb.cx = aabb.cy = aabb.cz = 0;
    aabb.w = aabb.h = aabb.d = aabb.radius = 0;
  }
  // The parent is processed after this call returns, because its own UpdateAABB loops over
  // subgroups first, so this mark is still seen in the same pass.
  if (group && !group->isRoot && (wasOnEdge || (any && ReachesOutside(aabb, group->aabb)))) group->altered = 1;
}

void TGroup::Draw(int mode) {
  TRendererService* renderer = RendererService();
  if (!renderer) return;  // nothing draws without a renderer
  renderer->DrawDebugBox(aabb);
  for (auto* n = subgroups.FirstLink(); n; n = n->next)
    if (n->value) n->value->Draw(mode);
}

bool TGroup::Culled(TVisibilityTester* camera) { return camera->CullsGroup(aabb); }

// `mask` selects the lists by class bit; `fn` gets each entity that is shown and not
// frustum-culled.
void TGroup::ForEachVisibleEntityDo(TVisibilityTester* camera, TEntityVisitFn fn, void* data, int mask) {
  const bool outermost = (group == nullptr) || isRoot;
  // A fresh walk always starts with tests on, whatever an interrupted walk left behind.
  if (outermost) g_frustumTest = true;
  if (Hidden()) return;
  camera->CountGroup();
  if (world) ++world->groupsrendered;
  bool switchedOff = false;
  // `switchedOff` remembers that this group turned testing off, so the flag is restored on the way
  // out.
  if (g_frustumTest && !isRoot && camera->CountAABBPointsInFrustum(aabb) == 8) {
    g_frustumTest = false;
    switchedOff = true;
  }
  // Mask bit 1 is CLASS_MESH: level of detail is picked before the meshes are visited. It is
  // iterated over a snapshot because UpdateLOD may change the models list.
  if ((mask & 1) && !camera->IsLight())
    if (TEntity* cam = camera->CameraEntity())
      for (TEntity* m : models.Snapshot()) m->UpdateLOD(cam);
  const std::pair<int, TList<TEntity>*> kinds[] = {{CLASS_MESH, &meshes},
                                                   {CLASS_TERRAIN, &terrains},
                                                   {CLASS_DIRECTIONALLIGHT, &directionallights},
                                                   {CLASS_SPOTLIGHT, &spotlights},
                                                   {CLASS_POINTLIGHT, &pointlights},
                                                   {CLASS_CORONA, &coronas},
                                                   {CLASS_EMITTER, &emitters},
                                                   {kRenderableEntitiesList, &renderableentities}};
  for (const auto& [bit, list] : kinds) {
    if (!(mask & bit)) continue;
    for (auto n = list->FirstLink(); n;) {
      // Taken before `fn` runs, so unlinking the entity does not lose the rest of the list.
      auto next = n->next;  // the visitor may move the entity
      TEntity* e = n->value;
      if (!e->Hidden() && !(g_frustumTest && e->Culled(camera))) fn(e, data);
      n = next;
    }
  }
  for (auto n = subgroups.FirstLink(); n; n = n->next) {
    TGroup* sub = n->value;
    if (g_frustumTest && sub->Culled(camera)) {
      camera->ClearGroupQueries(this);
      continue;
    }
    // Occlusion applies only to non-light cameras: a query is queued when needed, and a previous
    // result may skip the subtree.
    if (camera->OcclusionCulling() && !camera->IsLight()) {
      if (camera->GroupNeedsQuery(sub)) camera->QueueGroupQuery(sub);
      if (camera->GroupOcclusionCulled(sub)) continue;
    }
    // The flag is restored because the subgroup's walk may switch it off.
    const bool saved = g_frustumTest;
    sub->ForEachVisibleEntityDo(camera, fn, data, mask);
    g_frustumTest = saved;
  }
  if (switchedOff) g_frustumTest = true;
}

void TGroup::ForEachEntityInAABBDo(const TAABB& box, TEntityVisitFn fn, void* data, int mask) {
  // Boxes of altered groups are brought up to date first, so a query made
  // between a move and the next render still sees the entity.
  if (isRoot || !group) UpdateAABB();
  if (Hidden()) return;
  const std::pair<int, TList<TEntity>*> kinds[] = {{CLASS_MODEL, &models},
                                                   {CLASS_MESH, &meshes},
                                                   {CLASS_TERRAIN, &terrains},
                                                   {CLASS_DIRECTIONALLIGHT, &directionallights},
                                                   {CLASS_POINTLIGHT, &pointlights},
                                                   {CLASS_SPOTLIGHT, &spotlights},
                                                   {CLASS_CORONA, &coronas},
                                                   {CLASS_EMITTER, &emitters},
                                                   {kRenderableEntitiesList, &renderableentities}};
  for (const auto& [bit, list] : kinds) {
    if (!(mask & bit)) continue;
    for (auto n = list->FirstLink(); n;) {
      auto next = n->next;
      TEntity* e = n->value;
      // Unlike the visibility walk, this also skips entities whose `valid` is 0.
      if (e->valid && !e->Hidden() && e->aabb.Intersects(box, 0)) fn(e, data);
      n = next;
    }
  }
  for (auto n = subgroups.FirstLink(); n; n = n->next) {
    TGroup* sub = n->value;
    // Subgroups are pruned by their boxes, so a box that is not current can hide entities.
    if (!sub->Hidden() && sub->aabb.Intersects(box, 0)) sub->ForEachEntityInAABBDo(box, fn, data, mask);
  }
}

std::vector<TEntity*> TGroup::AllMembers() const {
  std::vector<TEntity*> out;
  for (const TList<TEntity>* list :
       {&meshes, &emitters, &models, &bodies, &terrains, &bones, &cameras, &coronas, &spotlights, &pointlights,
        &directionallights, &listeners, &pivots, &renderableentities})
    for (TEntity* e : *list) out.push_back(e);
  return out;
}

void TGroup::Free() {
  if (!valid) return;
  if (isRoot) return;  // the root lives as long as its world
  // Holds the group alive through the member moves and the final Release.
  TRef<TGroup> keep(this);
  TList<TGroup>::Remove(grouplink);
  // A snapshot is needed because each subgroup's Free unlinks it from this list.
  for (TGroup* sub : subgroups.Snapshot()) sub->Free();
  TGroup* root = world ? world->root : nullptr;
  // Members go to their world's root, or else this group's root; clearing autogroup keeps
  // UpdateGroups from moving them out again.
  for (TEntity* e : AllMembers()) {
    e->autogroup = 0;  // handed back on purpose: automatic grouping leaves it in the root
    if (e->world && e->group != e->world->root)
      e->SetGroup(e->world->root, 0);
    else if (root && e->group != root)
      e->SetGroup(root, 0);
  }
  for (TList<TEntity>* list : {&meshes, &emitters, &models, &bodies, &terrains, &bones, &cameras, &coronas, &spotlights,
                               &pointlights, &directionallights, &listeners, &pivots, &renderableentities})
    list->Clear();
  subgroups.Clear();
  group = nullptr;
  if (userdata) userdata->Release();
  userdata = nullptr;
  query.clear();
  activequery.clear();
  valid = 0;
  if (root) root->Alter();
  world = nullptr;  // the world may go before a handle to this group does
  // Drops the engine's reference taken in the constructor.
  Release();
}

// ---------------------------------------------------------------- commands

TGroup* CreateGroup(TGroup* parent) { return TGroup::Create(parent); }
// The command wrappers ignore a null group, and those with results give 0 or null.
void FreeGroup(TGroup* group) {
  if (group) group->Free();
}
int SetGroupParent(TGroup* group, TGroup* parent) { return group && group->SetGroup(parent) ? 1 : 0; }
TGroup* GetGroupParent(TGroup* group) { return group ? group->group : nullptr; }
void HideGroup(TGroup* group) {
  if (group) group->Hide();
}
void ShowGroup(TGroup* group) {
  if (group) group->Show();
}
int GroupHidden(TGroup* group) { return group && group->Hidden() ? 1 : 0; }

namespace {
// As TGroup::Find, but never into a hidden group: automatic grouping must
// not make a visible entity vanish.
TGroup* FindShownGroup(TGroup* g, const TAABB& box) {
  // A hidden group prunes its whole subtree, even when its box fits.
  if (g->_hidden || (!g->isRoot && !g->aabb.Contains(box))) return nullptr;
  for (auto n = g->subgroups.FirstLink(); n; n = n->next)
    if (TGroup* hit = FindShownGroup(n->value, box)) return hit;
  return g;
}
}  // namespace

void UpdateGroups(TWorld* world) {
  if (!world || !world->root) return;
  // With nothing waiting, one rebuild is enough.
  if (world->updateentitygrouplist.Empty()) {
    world->root->UpdateAABB();
    return;
  }
  world->root->UpdateAABB();  // current boxes decide where waiting entities go
  // Automatic grouping: entities waiting in the root move into the deepest
  // group whose box holds them.
  for (auto n = world->updateentitygrouplist.FirstLink(); n;) {
    auto next = n->next;
    TEntity* e = n->value;
    // Leaves the waiting list whatever happens below, so one request places an entity at most
    // once.
    TList<TEntity>::Remove(e->autogrouplink);
    // Only entities still in the root are moved; an entity placed by hand elsewhere stays where it
    // is.
    if (e->valid && e->autogroup && e->group == world->root && !e->Hidden()) {
      TGroup* g = FindShownGroup(world->root, e->aabb);
      if (g && g != world->root) e->SetGroup(g, 0);
    }
    n = next;
  }
  // A second rebuild, because the moves altered the groups that received entities.
  world->root->UpdateAABB();
}
