// Kinds of drawable entities. Each kind tells the renderer how its entities
// are queued by the visibility walk, drawn in the geometry pass and drawn
// into shadow maps, so that classes living above the renderer (terrain,
// vegetation, emitters, coronas) join the frame without the renderer
// knowing them. The renderer's own meshes and lights register the same way.
#pragma once

class TCamera;
class TEntity;

struct TDrawKind {
  // The entity passed the camera's culling: queue it for `cam`. While a
  // light renders its shadow map `cam` is that light and only entities that
  // cast shadows arrive.
  void (*queue)(TEntity* entity, TCamera* cam) = nullptr;
  // Geometry pass: draws what was queued for `cam` and forgets it.
  void (*draw)(TCamera* cam) = nullptr;
  // Shadow pass of a light walking the scene (directional cascades): draws
  // depth only of what was queued for `light` and forgets it.
  void (*shadow)(TCamera* light) = nullptr;
  // Off for kinds queued another way: lights come from the world's light
  // list, the walk only runs their occlusion queries.
  bool queuedByWalk = true;
  // For kinds not queued by the walk that draw into shadow maps: whether they
  // draw anything for this light now. A light keeps a shadow map from an
  // earlier frame only while no such kind does; null counts as "yes".
  bool (*castsShadows)(TCamera* light) = nullptr;
  // Occlusion queries of this kind are drawn right after the geometry, before
  // the groups'; others (lights and what has no geometry of its own) after.
  bool queryWithGeometry = false;
};

// An id for a new kind, distinct from every class code and every other id.
int NewEntityKind();
// Registers, or replaces, how entities whose Kind() is `kind` are handled.
// Kinds are drawn in the order of their first registration.
void RegisterDrawKind(int kind, const TDrawKind& handling);
// Null for a kind nobody registered: its entities are walked, never drawn.
const TDrawKind* FindDrawKind(int kind);
// Opaque drawing that belongs to the camera's world rather than to one
// entity kind (the vegetation instances of terrains' quadtrees). In the
// geometry pass drawers run before the kinds, in the shadow pass after them;
// among themselves in the order of registration.
struct TWorldDrawer {
  void (*draw)(TCamera* cam) = nullptr;            // geometry pass
  void (*shadow)(TCamera* light) = nullptr;        // shadow pass of a light
  bool (*castsShadows)(TCamera* light) = nullptr;  // as for TDrawKind
};
// Registering the same pair of functions again changes nothing.
void RegisterWorldDrawer(const TWorldDrawer& drawer);

// Every registered kind and world drawer draws for the camera (geometry
// pass) or the light (shadow pass).
void DrawKindGeometry(TCamera* cam);
void DrawKindShadows(TCamera* light);
// True when a kind or world drawer outside the visibility walk will draw into
// the light's shadow map: what it draws is not in the light's caster record.
bool ShadowsOutsideTheWalk(TCamera* light);
