// A frame: RenderWorld fills the G-buffer through every camera. Each camera
// runs visibility (visibility.cpp), the shadow maps of its lights
// (shadow_maps.cpp), the geometry pass (geometry_pass.cpp) and its occlusion
// queries (occlusion.cpp); RenderLights then composes the lit image
// (lighting_pass.cpp). Also the small helpers the passes share.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

// ---- small shared helpers ------------------------------------------------------------

void Set2DProjection(TBuffer* b) {
  const int w = b ? b->Width() : 0, h = b ? b->Height() : 0;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glViewport(0, 0, w, h);
  if (w > 0 && h > 0) glOrtho(0, w, h, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void PublishBuffer(TBuffer* b) {
  TShaderEnvironment& env = ShaderEnvironment();
  env.hasBuffer = b != nullptr;
  env.bufferWidth = b ? float(b->Width()) : 0;
  env.bufferHeight = b ? float(b->Height()) : 0;
}

void DrawFullscreenQuad() {
  glBegin(GL_QUADS);
  glMultiTexCoord2f(GL_TEXTURE0, 0, 0);
  glVertex2f(-1, -1);
  glMultiTexCoord2f(GL_TEXTURE0, 1, 0);
  glVertex2f(1, -1);
  glMultiTexCoord2f(GL_TEXTURE0, 1, 1);
  glVertex2f(1, 1);
  glMultiTexCoord2f(GL_TEXTURE0, 0, 1);
  glVertex2f(-1, 1);
  glEnd();
}

void ResetColorMask() { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }

// ---- RenderWorld --------------------------------------------------------------------------

namespace {
void UpdateAffectedLights(TWorld* w, TMesh* m) {
  const bool caster = m->castShadows && !m->Hidden();
  for (auto* n = w->lights.FirstLink(); n; n = n->next) {
    TLight* l = dynamic_cast<TLight*>(n->value);
    if (!l || l->style == VT_LIGHT_DIRECTIONAL) continue;
    if (l->DropMesh(m)) l->Refresh();
    if (caster && l->castShadows && !l->Hidden() && l->aabb.IntersectsAABB(m->aabb) && l->AffectsMesh(m)) {
      l->AddMesh(m);
      l->Refresh();
    }
  }
}
}  // namespace

void RenderWorld(int mask) {
  // The frame's one read of the current world and buffer: every pass below
  // takes them from its view.
  TWorld* w = CurrentWorld();
  TBuffer* target = CurrentBuffer();
  if (!w) return;
  w->UpdatedGroups = 0;
  UpdateGroups(w);
  w->renderelements = mask ? mask : VT_RENDER_DEFAULT_MASK;
  const int64_t t0 = MilliSecs();
  SetFrameShadowQuality(GetShadowQuality());
  AddShadowPassMilliseconds(-1);
  AddQueryPassMilliseconds(-1);
  w->BatchesDrawn = w->MeshesDrawn = w->groupsrendered = w->BatchPassesDrawn = w->TerrainSectorsDrawn = 0;
  w->LightsDrawn = w->ShadowsDrawn = w->queriesperformed = 0;

  const int count = std::min<int>(w->meshupdatecount, int(w->meshupdatemap.size()));
  for (int i = 0; i < count; ++i) {
    TEntity* e = w->meshupdatemap[size_t(i)];
    if (!e) continue;
    e->addedToUpdateList = 0;
    if (!e->valid) continue;
    TMesh* m = dynamic_cast<TMesh*>(e);
    if (!m) continue;
    if (!e->lastRenderMatrix) {
      UpdateAffectedLights(w, m);
      e->lastRenderMatrix = new TMat4(e->mat);
      continue;
    }
    const TMat4& a = e->mat;
    const TMat4& b = *e->lastRenderMatrix;
    if (a.ix != b.ix || a.iy != b.iy || a.iz != b.iz || a.jx != b.jx || a.jy != b.jy || a.jz != b.jz || a.kx != b.kx ||
        a.ky != b.ky || a.kz != b.kz || a.tx != b.tx || a.ty != b.ty || a.tz != b.tz)
      UpdateAffectedLights(w, m);
    *e->lastRenderMatrix = e->mat;
  }
  w->meshupdatecount = 0;
  w->meshupdatemap.clear();
  // A caster that moved, hid or was freed since a light's last update also
  // asks for a new shadow map, whether or not it reached the update list.
  for (auto* n = w->lights.FirstLink(); n; n = n->next) {
    TLight* l = dynamic_cast<TLight*>(n->value);
    if (l && l->style != VT_LIGHT_DIRECTIONAL && !l->drawShadowNeeded && l->CastersMoved()) l->Refresh();
  }

  TFrameStats stats;
  for (auto* n = w->cameras.FirstLink(); n; n = n->next) {
    TCamera* c = dynamic_cast<TCamera*>(n->value);
    if (!c || !c->valid || c->islight || c->projMode == 0 || c->Hidden()) continue;
    TView view = MakeView(w, c, target, w->renderelements, &stats);
    c->Draw(view);
  }
  w->BatchesDrawn += stats.batchesDrawn;
  w->MeshesDrawn += stats.meshesDrawn;
  w->BatchPassesDrawn += stats.batchPassesDrawn;
  w->TerrainSectorsDrawn += stats.terrainSectorsDrawn;
  w->ShadowsDrawn += stats.shadowsDrawn;
  w->queriesperformed += stats.queriesPerformed;
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  Set2DProjection(target);
  w->renderTime = int(MilliSecs() - t0);
}
