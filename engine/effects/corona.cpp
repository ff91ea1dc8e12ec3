#include "engine/effects/corona.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/render/batch.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/view.h"
#include "engine/scene/group.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {

// Loaded on first use and kept for the rest of the run, shared by every corona.
TShader* CoronaShader() {
  static TShader* shader = nullptr;
  if (!shader) {
    shader = LoadShader("abstract::corona.vert", "abstract::corona.frag", "", 120);
    if (!shader) {
      if (TMessageBoxService* box = MessageBoxService()) box->ShowSerious("Error", "Failed to load shader.");
      RuntimeError("Failed to load shader.");
    }
    shader->AddRef();
  }
  return shader;
}

}  // namespace

TCoronaCameraLink::~TCoronaCameraLink() {
  delete query[0];
  delete query[1];
}

TCorona::TCorona() {
  SetClassKey("Corona");
  viewDistance1 = 75;
  viewDistance2 = 100;
  if (world) kindlink = world->coronas.AddFirst(this);
  UpdateAABB();
  if (world && world->root) SetGroup(world->root, 0);
}

TList<TEntity>* TCorona::KindList(TWorld* w) { return w ? &w->coronas : nullptr; }

TList<TEntity>::Link TCorona::AddToGroup(TGroup* g) { return g->coronas.AddFirst(this); }

void TCorona::Free() {
  if (!valid) return;
  TList<TEntity>::Remove(kindlink);
  cameramap.clear();
  TEntity::Free();
}

TEntity* TCorona::Copy(int recursive) {
  auto* c = new TCorona();
  c->radius = radius;
  c->visible = visible;
  // The size goes with the copy: a copied lamp keeps its halo.
  c->radius1 = radius1;
  c->radius2 = radius2;
  CopyTo(c, recursive);
  c->UpdateAABB();
  return c;
}

void TCorona::HideUpdate() {
  // A corona shown again fades in from nothing for every camera.
  for (auto& [cam, link] : cameramap) link.a = 0;
  TEntity::HideUpdate();
}

void TCorona::UpdateAABB() {
  const float x = std::max(radius1, radius2);
  const TVec3 p = mat.Translation();
  aabb = TAABB();
  aabb.x0 = p.x - x, aabb.y0 = p.y - x, aabb.z0 = p.z - x;
  aabb.x1 = p.x + x, aabb.y1 = p.y + x, aabb.z1 = p.z + x;
  aabb.Update();
  aabb.radius = x;
}

void TCorona::SetRadius(float r1, float r2) {
  radius1 = r1;
  radius2 = r2 == -1 ? r1 : r2;
  const bool wasOnEdge = grouplink && group && group->aabb.IsOnEdge(aabb);
  UpdateAABB();
  // The group's box must hold a grown disc, or the walk would cull it with the group.
  if (grouplink && group) {
    const TAABB& g = group->aabb;
    if (wasOnEdge || aabb.x0 < g.x0 || aabb.y0 < g.y0 || aabb.z0 < g.z0 || aabb.x1 > g.x1 || aabb.y1 > g.y1 ||
        aabb.z1 > g.z1)
      group->Alter();
  }
}

void TCorona::DrawQueryGeometry(TEntity*) {
  const TVec3 p = mat.Translation();
  glBegin(GL_POINTS);
  glVertex3f(p.x, p.y, p.z);
  glEnd();
}

TCoronaCameraLink& TCorona::LinkOf(TCamera* camera) {
  auto [it, made] = cameramap.try_emplace(camera);
  if (made) it->second.camera = TRef<TEntity>(camera);
  return it->second;
}

void TCorona::DropFreedCameras() {
  for (auto it = cameramap.begin(); it != cameramap.end();)
    it = it->second.camera->valid ? std::next(it) : cameramap.erase(it);
}

void TCorona::PerformQuery(TCamera* camera, TCoronaCameraLink& link, TFrameStats* stats) {
  if (stats) ++stats->queriesPerformed;
  if (link.query[0] && !link.query[0]->Available()) return;  // the last one is still pending
  TQuery* q = link.query[1];
  if (q)
    q->Reset();
  else
    q = new TQuery;
  SetShader(nullptr);
  glEnable(GL_DEPTH_TEST);
  q->DrawBegin();
  DrawQueryGeometry(camera);
  q->DrawEnd();
  link.query[1] = link.query[0];
  link.query[0] = q;
}

int TCorona::UpdateVisibility(TCamera* camera, TFrameStats* stats) {
  visible = 0;
  TCoronaCameraLink& link = LinkOf(camera);
  TQuery* q = link.query[0];
  if (q && !q->Available()) q = link.query[1];
  if (q) {
    if (!q->Available()) return 0;
    if (q->GetResult() > 0) visible = 1;
  }
  PerformQuery(camera, link, stats);
  return visible;
}

float TCorona::DistanceFade(float d) const {
  if (viewDistance2 <= 0) return 1;
  const float span = viewDistance2 - viewDistance1;
  // Without a range to fade over, the corona is whole up to the far distance
  // and gone at it (0 / 0 otherwise).
  if (span <= 0) return d < viewDistance2 ? 1.0f : 0.0f;
  return std::clamp(1 - (d - viewDistance1) / span, 0.0f, 1.0f);
}

float TCorona::Update(TCamera* camera, TFrameStats* stats) {
  TCoronaCameraLink& link = LinkOf(camera);
  const float d = EntityDistance(this, camera);
  const float t = viewDistance2 > 0 ? d / viewDistance2 : 1.0f;
  radius = radius1 * (1 - t) + radius2 * t;
  const float g = DistanceFade(d);
  if (g > 0)
    UpdateVisibility(camera, stats);
  else
    visible = 0;
  const float step = kFadePerFrame * AppSpeed();
  link.a = std::clamp(link.a + (visible ? step : -step), 0.0f, 1.0f);
  link.visible = visible;
  return g * link.a;
}

void TCorona::Draw(TView& view) {
  TCamera* camera = view.camera;
  const float f = Update(camera, view.stats);
  if (!(f > 0)) return;
  TShader* shader = CoronaShader();
  SetShader(shader);
  TMaterial* m = static_cast<TMaterial*>(material);
  TVec4 mc(1, 1, 1, 1);
  int textured = 0;
  if (m && m->reference) {
    m->Enable();
    mc = m->reference->color;
    textured = m->GetTexture(0) ? 1 : 0;
  } else {
    // Without a material the disc adds its light to what lies behind it.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
  }
  shader->SetInt("coronatexture", textured);
  // The fade decides how much of the disc shows, so the scene's depth does
  // not cut the quad where it passes through the lamp.
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  // Only the colour target: normals and the other targets stay as the scene left them.
  TBuffer* target = view.target;
  const bool onlyColour0 = target && target->framebuffer && target->colorbuffer[0];
  if (onlyColour0) glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
  glColor4f(color.x * mc.x, color.y * mc.y, color.z * mc.z, f * color.w * mc.w);

  const TVec3 p = mat.Translation();
  const TVec3 v = camera->mat.Translation() - p;
  const float yaw = ATan2Deg(-v.x, v.z);
  const float pitch = ATan2Deg(-v.y, std::sqrt(v.x * v.x + v.z * v.z));
  TMat4 facing = TMat4::FromYawPitchRoll(yaw, pitch, 0);
  facing.tx = p.x, facing.ty = p.y, facing.tz = p.z;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(facing.Pointer());
  const float r = radius;
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex3f(-r, -r, 0);
  glTexCoord2f(1, 0), glVertex3f(r, -r, 0);
  glTexCoord2f(1, 1), glVertex3f(r, r, 0);
  glTexCoord2f(0, 1), glVertex3f(-r, r, 0);
  glEnd();
  glPopMatrix();

  if (onlyColour0) target->SetColorAttachments();
  glColor4f(1, 1, 1, 1);
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  if (m && m->reference)
    m->Disable();
  else
    glDisable(GL_BLEND);
  SetShader(nullptr);
}

// ---- commands ------------------------------------------------------------------------

TCorona* CreateCorona(TEntity* parent) {
  auto* c = new TCorona();
  if (parent) c->SetParent(parent, 0);
  return c;
}

void SetCoronaRadius(TCorona* corona, float r1, float r2) { corona->SetRadius(r1, r2); }
