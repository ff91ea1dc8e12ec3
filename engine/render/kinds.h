// Kinds of drawable entities. Each kind tells the renderer how its entities
// are queued for a view, drawn in the geometry pass and drawn into shadow
// maps, so that classes living above the renderer (terrain, vegetation,
// emitters, coronas) join the frame without the renderer knowing them. The
// renderer's own meshes and lights register the same way.
#pragma once

#include <vector>

class TEntity;
class TView;

// When a kind draws in the geometry pass: opaque kinds first (they write the
// depth later kinds test against), then kinds that blend over them, then
// overlays drawn over everything. Within one order, the order of first
// registration.
enum class TDrawOrder { Opaque, Blended, Overlay };

struct TDrawKind {
  TDrawOrder order = TDrawOrder::Opaque;
  // Optional: the entity passed the view's culling. Returns whether it joins
  // the view's queue of its kind (a kind may keep its own record instead, as
  // meshes fill instance batches). While a light renders its shadow map the
  // view is that light's and only entities that cast shadows arrive.
  bool (*queue)(TView& view, TEntity* entity) = nullptr;
  // Kinds not queued by the visibility walk put their entities into the
  // view's queue here, after the walk (terrain from the world's list).
  void (*collect)(TView& view) = nullptr;
  // Geometry pass: draws the entities queued for the view.
  void (*draw)(TView& view, const std::vector<TEntity*>& entities) = nullptr;
  // Shadow pass of a light walking the scene (directional cascades): draws
  // depth only of the entities queued for the light's view.
  void (*shadow)(TView& view, const std::vector<TEntity*>& entities) = nullptr;
  // Off for kinds queued another way (lights come from the world's light
  // list and the walk only runs their occlusion queries; kinds with
  // `collect`).
  bool queuedByWalk = true;
  // For kinds not queued by the walk that draw into shadow maps: whether they
  // draw anything for this light's view now. A light keeps a shadow map from
  // an earlier frame only while no such kind does, and no walked kind with
  // a shadow queued anything; null counts as "yes".
  bool (*castsShadows)(const TView& view) = nullptr;
  // Occlusion queries of this kind are drawn right after the geometry, before
  // the groups'; others (lights and what has no geometry of its own) after.
  bool queryWithGeometry = false;
};

// An id for a new kind, distinct from every class code and every other id.
int NewEntityKind();
// Registers, or replaces, how entities whose Kind() is `kind` are handled.
void RegisterDrawKind(int kind, const TDrawKind& handling);
// Takes a kind out of the registry (its entities are then walked, never
// drawn); registering it again puts it last in its order.
void ForgetDrawKind(int kind);
// Null for a kind nobody registered: its entities are walked, never drawn.
const TDrawKind* FindDrawKind(int kind);

// After the visibility walk: every kind that collects its own entities does.
void CollectKinds(TView& view);
// Every registered kind draws its queue for the view: the geometry pass of
// a camera, the shadow pass of a light.
void DrawKindGeometry(TView& view);
void DrawKindShadows(TView& view);
// True when something besides the view's instance batches will draw into the
// light view's shadow map (entities a kind queued, or a kind outside the
// walk): what it draws is not in the light's caster record.
bool ShadowsOutsideTheBatches(const TView& view);
