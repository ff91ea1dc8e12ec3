// Geometry pass: every camera draws what its visibility walk queued into the
// G-buffer, kind by kind (instance batches of meshes first), then the
// surfaces that need sorting by distance, farthest first.
#include <GL/glew.h>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/render/batch.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/kinds.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {
// Program-wide counter stamped on each sorted entry, so entries at the same distance still differ.
long gZSerial = 0;

// A mesh's surfaces join their instance batches, or the camera's sorted list
// when their material asks for sorting.
bool QueueMesh(TView& view, TEntity* e) {
  // A zero mask stands for the default mask.
  const int mask = view.mask ? view.mask : VT_RENDER_DEFAULT_MASK;
  if (!(mask & CLASS_MESH)) return false;
  const TVec3 cp = view.camera->mat.Translation();
  TMesh* m = static_cast<TMesh*>(e);
  // Null when the mesh has no animation matrices.
  const float* bones = m->animMatrix.empty() ? nullptr : m->animMatrix.data();
  for (TSurface* s : m->surfaces) {
    if (!s) continue;
    TMaterialReference* mr = s->material ? s->material->reference : nullptr;
    if (mr && mr->invisible) continue;
    if (mr && mr->zsort) {
      TZSortObject z;
      z.o = e;
      z.surface = s;
      // An overlay counts as 0.01 nearer than a surface at the same spot, so it comes after it in
      // the farthest-first order.
      z.distsqrd = PointDistanceSquared(e->mat.Translation(), cp) - (mr->overlay ? 0.01f : 0.0f);
      z.serial = ++gZSerial;
      view.zsortobjects.emplace(z, 0);
      continue;
    }
    TBatch* b = BatchOf(s);
    b->AddInstance(e->mat.Pointer(), bones, &e->color);
    // A surface joins the draw queue only with its batch's first instance, so each batch is queued
    // once per frame however many meshes share it.
    if (b->instance_count == 1) view.batchDrawQueue->push_back(s);
  }
  return false;  // the batches are the queue
}

void DrawMeshBatches(TView& view, const std::vector<TEntity*>&) {
  for (TSurface* s : *view.batchDrawQueue) {
    DrawBatch(view, s, 0);
    // Clearing after drawing leaves every batch empty for the next frame's queueing.
    if (s->batch) static_cast<TBatch*>(s->batch)->Clear();
  }
}

// True empties the batches once the shadow map is drawn.
void DrawMeshShadows(TView& view, const std::vector<TEntity*>&) { DrawQueuedShadowBatches(view, true); }

}  // namespace

TDrawKind MeshDrawKind() {
  TDrawKind k;
  k.queue = QueueMesh;
  k.draw = DrawMeshBatches;
  k.shadow = DrawMeshShadows;
  // Meshes' occlusion queries are drawn right after the geometry, before the groups'.
  k.queryWithGeometry = true;
  return k;
}

void TCamera::DrawMid(TView& view) {
  THighResTimer timer;
  timer.Start();
  if (DebugPhysicsEnabled()) DrawPhysicsShapes(view);
  if (DebugLightsEnabled()) DrawLightHelpers();
  if (DebugEntitiesEnabled()) DrawAABBs();
  if (DebugSceneGraphEnabled())
    if (TWorld* w = view.world; w && w->root) {
      glColor4f(0, 1, 0, 1);
      w->root->Draw(DebugSceneGraphEnabled());
      glColor4f(1, 1, 1, 1);
    }
  if (DebugPhysicsEnabled() || DebugLightsEnabled() || DebugEntitiesEnabled() || DebugSceneGraphEnabled())
    CheckPassGLErrors("debug drawing");
  DrawKindGeometry(view);
  // The entity time covers debug drawing and kind geometry only; the sorted surfaces and the hook
  // follow.
  entitydrawtime = float(timer.Stop());
  DrawZSortObjects(view);
  if (DrawCameraHook) DrawCameraHook(this, 0);
  drawtime = float(timer.Stop());
  CheckPassGLErrors("geometry pass");
}

// Each sorted surface is drawn as a one-instance batch: clearing before drops instances left from
// queueing, clearing after leaves the batch empty. Entities no longer valid are skipped.
void TCamera::DrawZSortObjects(TView& view) {
  for (auto& [z, unused] : view.zsortobjects) {
    if (!z.surface || !z.o || !z.o->valid) continue;
    TBatch* b = BatchOf(z.surface);
    b->Clear();
    b->AddInstance(z.o->mat.Pointer(), nullptr, &z.o->color);
    DrawBatch(view, z.surface, 0);
    b->Clear();
  }
  // Unbinds the shader the last batch left.
  SetShader(nullptr);
}
