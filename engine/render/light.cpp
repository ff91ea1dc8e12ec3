// Lights: ranges, cones, volumes and the meshes each one affects. Their
// shadow maps are made and drawn in shadow_maps.cpp.
#include "engine/render/light.h"

#include <GL/glew.h>

#include <cmath>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/core/platform/platform.h"
#include "engine/render/batch.h"
#include "engine/render/buffer.h"
#include "engine/render/internal.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {
int gCubeShadowMaps = 0;

// Shared by every light; CubeShadowMaps returns it as stored, and the header states that it
// chooses cube maps for point lights.
bool IsShadowCaster(TMesh* m) {
  // A mesh counts as a caster when it has the flag and at least one surface with vertices has no
  // material, no material reference, or a reference with castshadows set. Null and empty surfaces
  // never decide it, so a mesh made only of them returns false.
  if (!m->castShadows) return false;
  for (TSurface* s : m->surfaces) {
    if (!s || s->CountVertices() == 0) continue;
    if (!s->material || !s->material->reference || s->material->reference->castshadows) return true;
  }
  return false;
}

void AffectedVisit(TEntity* e, void* data) {
  // Called through ForEachEntityInAABBDo, with data being the light that UpdateAffectedMeshes
  // passed in. The dynamic_cast skips any entity that is not a mesh.
  TLight* l = static_cast<TLight*>(data);
  TMesh* m = dynamic_cast<TMesh*>(e);
  if (m && m->castShadows && !m->Hidden() && IsShadowCaster(m) && l->AffectsMesh(m)) l->AddMesh(m);
}
}  // namespace

int CubeShadowMaps() { return gCubeShadowMaps; }
void SetCubeShadowMaps(int on) { gCubeShadowMaps = on; }
void SetCubeShadowMapsInitial(int on) { gCubeShadowMaps = on; }

// ---- TLight -----------------------------------------------------------------------

TLight::TLight() {
  // islight, together with projMode 0, makes the camera loops of the lighting pass skip lights.
  islight = 1;
  projMode = 0;
  clsmode = 1;
  // The link is kept so Free can unlink the light from the world's light list.
  if (world) lightLink = world->lights.AddFirst(this);
  // Lights are found through the world's light list; they leave the camera
  // group list the camera constructor put them in.
  RemoveFromGroup();
}

TLight::~TLight() { DropShadowmap(); }

// The light is taken out of the world list and its shadow resources are released first.
// ClearAffectedMeshes then removes this light from each mesh's affectedLights before the camera
// part is freed, so no mesh keeps a pointer to it.
void TLight::Free() {
  TList<TEntity>::Remove(lightLink);
  DropShadowmap();
  intensityCallback = nullptr;
  ClearAffectedMeshes();
  TCamera::Free();
}

void TLight::DoUpdateMatrixStuff() {
  TCamera::DoUpdateMatrixStuff();
  Refresh();
  // A moved light must rebuild its shadow and its full update: both flags are raised here.
  completeUpdateNeeded = 1;
}

void TLight::ShowUpdate() {
  TCamera::ShowUpdate();
  Refresh();
  hasRenderMatrix = false;
}

void TLight::SetShadowMode(int mode, int recursive) {
  // Mode 0 releases the map and framebuffers before the camera records the new mode.
  if (mode == 0) DropShadowmap();
  TCamera::SetShadowMode(mode, recursive);
  Refresh();
}

void TLight::SetCallback(void* fn, int id) {
  // Id 101 is taken by the intensity callback, which LightFixedFunction calls on each lighting
  // pass. Any other id goes to the camera.
  if (id == 101) {
    intensityCallback = reinterpret_cast<float (*)(TLight*)>(fn);
    intensity = 1;
    return;
  }
  TCamera::SetCallback(fn, id);
}

int TLight::GetShadowmapSize() { return shadowMapResolution; }

int TLight::SetShadowmapSize(int size) {
  // The first two checks return early when the size is unchanged and either a map already exists
  // or rendering has not started. Otherwise the old map is dropped. Example: going from 128 to 256
  // after rendering started drops the map and creates a new one; if creation fails, the resolution
  // becomes 0 and 0 is returned.
  if (size == shadowMapResolution && (shadowmap || shadowbuffer)) return 1;
  if (size == shadowMapResolution && !RenderStarted()) return 1;
  shadowMapResolution = size;
  DropShadowmap();
  if (!RenderStarted()) return 1;  // made at the first shadow render
  if (!CreateShadowmap()) {
    shadowMapResolution = 0;
    return 0;
  }
  Refresh();
  return 1;
}

void TLight::DropShadowmap() {
  if (shadowbuffer) {
    shadowbuffer->Release();
    shadowbuffer = nullptr;
  }
  if (shadowmap) {
    shadowmap->Release();
    shadowmap = nullptr;
  }
  for (unsigned& fb : facebuffers)
    if (fb) glDeleteFramebuffersEXT(1, &fb), fb = 0;
  drawShadowNeeded = 1;
}

// The base class has no map of its own and reports failure; the light classes declare their own.
int TLight::CreateShadowmap() { return 0; }

void TLight::CalculateProjectionMatrix() {
  // Maps light space to shadow space: x and y divided by -tan(outer cone), so
  // that x/z and y/z run from 1 to -1 across the map (light shaders negate).
  const float t = -std::tan(outerconeangle * kDegToRad);
  // Normalize strips scale first. Example: an outer angle of 45° gives t = -1, so the i and j axes
  // only flip sign.
  TMat4 m = mat.Normalize();
  m.ix *= t;
  m.iy *= t;
  m.iz *= t;
  m.jx *= t;
  m.jy *= t;
  m.jz *= t;
  projectionMatrix[0] = m;
}

// Only raises the flag; the shadow is redrawn at the next shadow render.
void TLight::Refresh() { drawShadowNeeded = 1; }

void TLight::ForceUpdate() {
  // Clearing hasRenderMatrix makes the render matrix get computed again.
  hasRenderMatrix = false;
  Refresh();
}

void TLight::AddMesh(TMesh* mesh) {
  // The pairing is kept on both sides. The snapshot of matrix and geometry revision is what
  // CastersMoved compares against. Adding the same mesh again leaves the sets unchanged and renews
  // the snapshot.
  affectedMeshes.insert(mesh);
  mesh->affectedLights.insert(this);
  casterMatrices[mesh] = {mesh->mat, mesh->GeometryRevision()};
}

bool TLight::DropMesh(TMesh* mesh) {
  casterMatrices.erase(mesh);
  mesh->affectedLights.erase(this);
  // The entry is erased from all three places; the result tells whether the light held the mesh at
  // all.
  return affectedMeshes.erase(mesh) != 0;
}

void TLight::UpdateAffectedMeshes() {
  // Rebuilt from nothing, using the current aabb. SetRange and SetConeAngles call UpdateAABB first
  // so the box is up to date. With no world or root, the set stays empty.
  ClearAffectedMeshes();
  TWorld* w = world;  // a light belongs to the world it was made in
  if (!w || !w->root) return;
  w->root->ForEachEntityInAABBDo(aabb, AffectedVisit, this, CLASS_MESH);
}

void TLight::ClearAffectedMeshes() {
  // Each mesh forgets this light before the set is cleared, so neither side keeps a stale pointer.
  for (TMesh* m : affectedMeshes) m->affectedLights.erase(this);
  affectedMeshes.clear();
  casterMatrices.clear();
}

bool TLight::CastersMoved() {
  // The first mesh that was freed (valid 0), hidden, moved or reshaped returns true. An empty map
  // returns false.
  for (auto& [m, last] : casterMatrices)
    if (!m->valid || m->Hidden() || !(m->mat == last.mat) || m->GeometryRevision() != last.geometry) return true;
  return false;
}

void TLight::SetRange(float r) {
  // range and farRange are set together; the box is rebuilt before the forced update.
  range = farRange = r;
  UpdateAABB();
  ForceUpdate();
}
float TLight::GetRange() { return range; }
void TLight::RenderShadow(TView&) {}

void TLight::SetConeAngles(float inner, float outer) {
  innerconeangle = inner;
  outerconeangle = outer;
  UpdateAABB();
  ForceUpdate();
}

// The base accepts every mesh and point, so a point light counts every mesh in its box. The spot
// light narrows this to its cone.
int TLight::AffectsMesh(TMesh*) { return 1; }
int TLight::VolumeContainsPoint(const TVec3&, float) { return 1; }

float TLight::GetShadowOffset(int multiplier, int stage) {
  // Only stages 0 to 3 exist. Other stages read as 0, and a non-zero multiplier selects muloffset.
  if (stage < 0 || stage > 3) return 0;
  return multiplier ? muloffset[stage] : offset[stage];
}

void TLight::SetShadowOffset(float off, float mul, int stage) {
  // An out-of-range stage is ignored without a refresh.
  if (stage < 0 || stage > 3) return;
  offset[stage] = off;
  muloffset[stage] = mul;
  Refresh();
}

void TLight::DrawVolume() {}

void TLight::CopyLightTo(TLight* c) {
  c->shadowMapResolution = shadowMapResolution;
  c->innerconeangle = innerconeangle;
  c->outerconeangle = outerconeangle;
  c->shadowsoftness = shadowsoftness;
  for (int i = 0; i < 4; ++i) {
    c->offset[i] = offset[i];
    c->muloffset[i] = muloffset[i];
  }
  c->range = range;
  c->inversesquarefalloff = inversesquarefalloff;
  CopyCameraTo(c);
  // projMode and clsmode are written after CopyCameraTo, so the copy keeps the light's values
  // whatever the camera copy set.
  c->projMode = 0;
  c->clsmode = clsmode;
}

// ---- point light ------------------------------------------------------------------------

TPointLight::TPointLight() {
  style = VT_LIGHT_POINT;
  shadowMapResolution = 128;
  offset[0] = 0;
  muloffset[0] = 0.96f;
  queriesenabled = 1;
  SetKey("class", "Pointlight");
  // The light joins the world's root group when there is one. SetRange(10) then builds its box.
  if (world && world->root) SetGroup(world->root, 0);
  SetRange(10);
}

int TPointLight::GetClass() const { return CLASS_POINTLIGHT; }
TList<TEntity>::Link TPointLight::AddToGroup(TGroup* g) { return g->pointlights.AddFirst(this); }

void TPointLight::UpdateAABB() {
  // A cube of half-side range around the light. Example: at (2,0,0) with range 10, x spans -8 to
  // 12. radius is set after Update so that it equals range.
  TVec3 p = mat.Translation();
  aabb.x0 = p.x - range;
  aabb.x1 = p.x + range;
  aabb.y0 = p.y - range;
  aabb.y1 = p.y + range;
  aabb.z0 = p.z - range;
  aabb.z1 = p.z + range;
  aabb.Update();
  aabb.radius = range;
}

int TPointLight::CullsPoint(const TVec3& p, float radius) {
  // Squared distances avoid a square root. Example: range 10, radius 1, a point 12 away: 144 >
  // 121, so it is culled.
  float r = range + radius;
  return PointDistanceSquared(aabb.Center(), p) > r * r ? 1 : 0;
}
int TPointLight::CullsAABB(const TAABB& box) { return aabb.IntersectsAABB(box) ? 0 : 1; }

int TPointLight::VolumeContainsPoint(const TVec3& p, float r) {
  // The test is strict, so a point exactly at range + r is not contained, though CullsPoint does
  // not cull it either.
  return PointDistanceSquared(mat.Translation(), p) < (range + r) * (range + r) ? 1 : 0;
}

void TPointLight::DrawVolume() {
  // The unit proxy sphere is scaled by range at the light's position; rotation and scale of mat
  // are ignored.
  TVec3 p = mat.Translation();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(p.x, p.y, p.z);
  glScalef(range, range, range);
  DrawProxySphere();
  glPopMatrix();
}

void TPointLight::DetermineVisibleObjects(TView& view) { QueueAffectedCasters(view); }

void TPointLight::DrawBegin(TView&) {}
void TPointLight::DrawMid(TView&) {}
void TPointLight::DrawEnd(TView&) {}

TEntity* TPointLight::Copy(int recursive) {
  // The constructor's defaults are overwritten. SetRange is called again to rebuild the box and
  // raise the update flags before the entity data is copied.
  TPointLight* c = new TPointLight;
  CopyLightTo(c);
  c->SetRange(range);
  CopyTo(c, recursive);
  return c;
}

// ---- spot light ------------------------------------------------------------------------

TSpotLight::TSpotLight() {
  style = VT_LIGHT_SPOT;
  shadowMapResolution = 128;
  offset[0] = 0.03f;
  muloffset[0] = 1;
  queriesenabled = 1;
  SetKey("class", "Spotlight");
  if (world && world->root) SetGroup(world->root, 0);
  SetRange(10);
}

int TSpotLight::GetClass() const { return CLASS_SPOTLIGHT; }
TList<TEntity>::Link TSpotLight::AddToGroup(TGroup* g) { return g->spotlights.AddFirst(this); }

void TSpotLight::UpdateAABB() {
  // In light space the cone runs from the apex at the origin along +z to range. Example: outer 45°
  // and range 10 give x and y from -10 to 10 and z from 0 to 10. The box is then transformed by
  // mat.
  const float t = std::tan(outerconeangle * kDegToRad);
  TAABB local;
  local.x0 = -t * range;
  local.y0 = -t * range;
  local.z0 = 0;
  local.x1 = t * range;
  local.y1 = t * range;
  local.z1 = range;
  local.Update();
  aabb = local.TForm(&mat, nullptr);
}

int TSpotLight::VolumeContainsPoint(const TVec3& p, float r) {
  TVec3 l = mat.Inverse().TimesPoint(p);
  // The point is taken into light space, and anything outside the slab from -r to range + r along
  // z is rejected.
  if (l.z > range + r || l.z < -r) return 0;
  const float so = std::sin(outerconeangle * kDegToRad), co = std::cos(outerconeangle * kDegToRad);
  // k equals r/cos + z·tan. Example: outer 45° with r 0 at z = 10 gives k = 10, so points with x²
  // + y² < 100 are inside.
  const float k = (r + so * l.z) / co;
  return k * k > l.x * l.x + l.y * l.y ? 1 : 0;
}

// The mesh is tested as a sphere: its box centre and radius.
int TSpotLight::AffectsMesh(TMesh* m) { return VolumeContainsPoint(m->aabb.Center(), m->aabb.radius); }

void TSpotLight::DrawVolume() {
  const float t = std::tan(outerconeangle * kDegToRad);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // The scale is removed from mat, and the proxy cone is stretched to the same size as the cone
  // UpdateAABB uses.
  TMat4 m = mat.Normalize();
  glMultMatrixf(m.Pointer());
  glScalef(t * range, t * range, range);
  DrawProxyCone();
  glPopMatrix();
}

void TSpotLight::DetermineVisibleObjects(TView& view) { QueueAffectedCasters(view); }

void TSpotLight::DrawBegin(TView&) {}
void TSpotLight::DrawMid(TView&) {}
void TSpotLight::DrawEnd(TView&) {}

TEntity* TSpotLight::Copy(int recursive) {
  TSpotLight* c = new TSpotLight;
  CopyLightTo(c);
  c->SetRange(range);
  CopyTo(c, recursive);
  return c;
}

// ---- directional light -------------------------------------------------------------------

TDirectionalLight::TDirectionalLight() {
  style = VT_LIGHT_DIRECTIONAL;
  shadowMapResolution = 1024;
  const float off[4] = {0.31f, 0.4f, 0.7f, 1.5f};
  for (int i = 0; i < 4; ++i) {
    offset[i] = off[i];
    muloffset[i] = 1;
  }
  // Directional lights skip SetRange and group placement; their box and AddToGroup play no part.
  range = farRange = 500;
  clsmode = 0;
  viewDistance1 = viewDistance2 = 0;
  SetKey("class", "Directionallight");
}

int TDirectionalLight::GetClass() const { return CLASS_DIRECTIONALLIGHT; }
TList<TEntity>::Link TDirectionalLight::AddToGroup(TGroup*) { return nullptr; }

void TDirectionalLight::SetShadowDistance(float distance, int stage) {
  // Stages outside 0 to 3 are ignored, and GetShadowDistance returns 0 for them.
  if (stage >= 0 && stage < 4) viewrange[stage] = distance;
}
float TDirectionalLight::GetShadowDistance(int stage) { return (stage >= 0 && stage < 4) ? viewrange[stage] : 0; }

void TDirectionalLight::Update(TCamera* c) {
  // Each cascade centre lies midway between the previous distance and its own; the first starts at
  // 0. With the defaults {6,20,100,120}, the centres are 3, 13, 60 and 110.
  center[0] = viewrange[0] / 2;
  for (int i = 1; i < 4; ++i) center[i] = (viewrange[i - 1] + viewrange[i]) / 2;
  TMat4 inv = c->mat.Inverse();
  for (int i = 0; i < 4; ++i) {
    // area[i] is the distance, in the viewer's space, from the point ToWorld yields at depth
    // viewrange[i] to that cascade's centre on the view axis.
    TVec3 corner = inv.TimesPoint(c->ToWorld({0, 0, viewrange[i]}));
    area[i] = PointDistance(corner, {0, 0, center[i]});
  }
}

void TDirectionalLight::ProjectionExtents(float* l, float* r, float* b, float* t) {
  // The extents are square, ±area, for the current cascade, which must lie between 0 and 3.
  const float a = area[currentCascadeLevel];
  *l = -a;
  *r = a;
  *b = -a;
  *t = a;
}

TEntity* TDirectionalLight::Copy(int recursive) {
  TDirectionalLight* c = new TDirectionalLight;
  CopyLightTo(c);
  // range and offsets come through CopyLightTo; only the cascade distances are added here.
  for (int i = 0; i < 4; ++i) c->viewrange[i] = viewrange[i];
  CopyTo(c, recursive);
  return c;
}

// ---- commands ----------------------------------------------------------------------------

TPointLight* CreatePointLight(float range, TEntity* parent) {
  TPointLight* l = new TPointLight;
  // The range given here replaces the constructor's 10. The parent, when given, is attached with 0
  // as the second argument.
  l->SetRange(range);
  if (parent) l->SetParent(parent, 0);
  return l;
}
TSpotLight* CreateSpotLight(float range, TEntity* parent) {
  TSpotLight* l = new TSpotLight;
  l->SetRange(range);
  if (parent) l->SetParent(parent, 0);
  return l;
}
TDirectionalLight* CreateDirectionalLight(TEntity* parent) {
  TDirectionalLight* l = new TDirectionalLight;
  if (parent) l->SetParent(parent, 0);
  return l;
}
void SetLightRange(TLight* l, float range) {
  l->SetRange(range);
  l->Refresh();
}
void LightRange(TLight* l, float range) { SetLightRange(l, range); }
float GetLightRange(TLight* l) { return l->GetRange(); }
void LightConeAngles(TLight* l, float inner, float outer) { l->SetConeAngles(inner, outer); }
int SetShadowmapSize(TLight* l, int size) { return l->SetShadowmapSize(size); }
void SetShadowOffset(TLight* l, float off, float mul, int stage) { l->SetShadowOffset(off, mul, stage); }
void SetShadowSoftness(TLight* l, float softness) {
  // Softness is divided by the map width in ShadowUniforms, so the same value gives a narrower
  // blur on a larger map.
  l->shadowsoftness = softness;
  l->Refresh();
}
void SetShadowDistance(TLight* l, float distance, int stage) {
  // Lights that are not directional ignore this.
  if (auto* d = dynamic_cast<TDirectionalLight*>(l)) d->SetShadowDistance(distance, stage);
}
// The mode is read into inverseSquareFalloff when a point or spot volume shader is chosen.
void LightFalloff(TLight* l, int mode) { l->inversesquarefalloff = mode; }
