// Shadow maps: each light renders the depth of its casters as the light
// sees them before the camera's geometry pass (cascades of a directional
// light, six faces of a point light, one spot-light map).
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/platform/platform.h"
#include "engine/render/batch.h"
#include "engine/render/buffer.h"
#include "engine/render/internal.h"
#include "engine/render/kinds.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/world.h"

namespace {
// Cube-face views in OpenGL's cube-map convention, so that a lookup with the
// world-space direction from the light finds the right texel. Face order of
// the framebuffers: +X, +Z, -X, -Z, -Y, +Y.
struct FaceBasis {
  TVec3 dir, right, up;
  GLenum target;
};

const FaceBasis kFaces[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}, GL_TEXTURE_CUBE_MAP_POSITIVE_X},
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, GL_TEXTURE_CUBE_MAP_POSITIVE_Z},
    {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, GL_TEXTURE_CUBE_MAP_NEGATIVE_X},
    {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, GL_TEXTURE_CUBE_MAP_POSITIVE_Y},
};

TMat4 FaceView(const FaceBasis& f, const TVec3& eye) {
  // Rows of the view rotation: right, up, -dir (OpenGL looks down -z).
  TMat4 m = TMat4::Identity();
  const TVec3 r = f.right, u = f.up, b = f.dir * -1.0f;
  m.ix = r.x;
  m.jx = r.y;
  m.kx = r.z;
  m.iy = u.x;
  m.jy = u.y;
  m.ky = u.z;
  m.iz = b.x;
  m.jz = b.y;
  m.kz = b.z;
  m.tx = -r.Dot(eye);
  m.ty = -u.Dot(eye);
  m.tz = -b.Dot(eye);
  return m;
}

void ShadowMapCompareParams(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}
// Appends the bytes of plain values to a cascade record.
struct TRecordWriter {
  std::vector<unsigned char>& out;
  template <typename T>
  void Put(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    Bytes(&v, sizeof v);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  }
};

// The record of what the light's current cascade is about to render: its
// view, projection and clip planes, then each queued caster. False when a
// caster of another kind (or a drawing hook) makes the cascade uncomparable.
bool RecordCascade(TDirectionalLight* l, const TView& view, std::vector<unsigned char>& out) {
  out.clear();
  if (l->DrawCameraHook || ShadowsOutsideTheBatches(view)) return false;
  TRecordWriter w{out};
  const int i = l->currentCascadeLevel;
  w.Put(l->mat);
  w.Put(l->area[i]);
  w.Put(l->nearRange);
  w.Put(l->farRange);
  w.Put(l->muloffset[i]);
  w.Put(l->viewport);
  for (const auto& cp : l->clipPlane) {
    w.Put(cp != nullptr);
    if (cp) w.Put(*cp);
  }
  for (TSurface* s : *view.batchDrawQueue) {
    const TBatch* b = static_cast<const TBatch*>(s->batch);
    if (!b) continue;
    w.Put(s);
    w.Put(s->revision);
    const TMaterialReference* mr = s->material ? s->material->reference : nullptr;
    w.Put(mr);
    if (mr) {
      w.Put(mr->castshadows);
      w.Put(mr->cullface);
      w.Put(mr->shadowshader);
      w.Put(mr->texture[0]);
    }
    w.Put(b->instance_count);
    w.Bytes(b->instanceMatrix.data(), size_t(b->instance_count) * 16 * sizeof(float));
    // A posed caster's shape is its bone matrices.
    for (int k = 0; k < b->instance_count && size_t(k) < b->instanceAnimMatrixArray.size(); ++k)
      if (const float* bones = b->instanceAnimMatrixArray[size_t(k)])
        w.Bytes(bones, size_t(s->bonecount) * 16 * sizeof(float));
  }
  return true;
}

void AddCasterInstances(TView& view, TMesh* m) {
  const float* bones = m->animMatrix.empty() ? nullptr : m->animMatrix.data();
  for (TSurface* s : m->surfaces) {
    if (!s) continue;
    TBatch* b = BatchOf(s);
    b->AddInstance(m->mat.Pointer(), bones, &m->color);
    if (b->instance_count == 1) view.batchDrawQueue->push_back(s);
  }
}
}  // namespace

void DrawQueuedShadowBatches(TView& view, bool clear) {
  // Shadow shaders read the light's view, not the viewer's.
  view.camera->CaptureMatrices();
  PublishCamera(view.camera, view.world);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1, 1);
  for (TSurface* s : *view.batchDrawQueue) {
    DrawBatch(view, s, 1);
    if (clear && s->batch) static_cast<TBatch*>(s->batch)->Clear();
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  SetShader(nullptr);
}

void TCamera::DrawShadows(TView& view) {
  THighResTimer timer;
  if (PassTiming()) {
    glFinish();
    timer.Start();
  }
  TBuffer* remembered = view.target;
  if (remembered) remembered->AddRef();
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_TRUE);
  for (TLight* l : DirectionalLightDrawQueue)
    if (l->castShadows) l->RenderShadow(view);
  for (TLight* l : PointLightDrawQueue)
    if (l->castShadows && l->drawShadowNeeded) l->RenderShadow(view);
  for (TLight* l : SpotLightDrawQueue)
    if (l->castShadows && l->drawShadowNeeded) l->RenderShadow(view);
  if (remembered) {
    SetBuffer(remembered);
    remembered->Release();
  }
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  SetCurrentCamera(this);
  CheckPassGLErrors("shadow maps");
  if (PassTiming()) {
    glFinish();
    AddShadowPassMilliseconds(timer.Stop());
  }
}

void TLight::QueueAffectedCasters(TView& view) {
  ClearDrawQueues(view);
  for (auto it = affectedMeshes.begin(); it != affectedMeshes.end();) {
    TMesh* m = *it;
    if (!m->valid) {
      m->affectedLights.erase(this);
      casterMatrices.erase(m);
      it = affectedMeshes.erase(it);
      continue;
    }
    if (m->castShadows && !m->Hidden()) AddCasterInstances(view, m);
    ++it;
  }
}

int TPointLight::CreateShadowmap() {
  const int s = shadowMapResolution;
  if (s <= 0) return 0;
  DropShadowmap();
  // The face framebuffers are made without disturbing whatever drawing goes on.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
  if (CubeShadowMaps()) {
    if (s > MaxCubeMapTextureSize() || s > MaxRenderbufferSize()) return 0;
    shadowmap = CreateCubemap(s, s);
    if (!shadowmap) return 0;
    shadowmap->AddRef();
    glBindTexture(GL_TEXTURE_CUBE_MAP, shadowmap->Index());
    for (int f = 0; f < 6; ++f)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_DEPTH_COMPONENT24, s, s, 0, GL_DEPTH_COMPONENT,
                   GL_UNSIGNED_INT, nullptr);
    ShadowMapCompareParams(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    bool complete = true;
    for (int f = 0; f < 6; ++f) {
      glGenFramebuffersEXT(1, &facebuffers[f]);
      glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, facebuffers[f]);
      glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, kFaces[f].target, shadowmap->Index(), 0);
      glDrawBuffer(GL_NONE);
      glReadBuffer(GL_NONE);
      if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) complete = false;
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
    if (complete) return 1;
    AppLog("Cube shadowmap configuration not supported; falling back to unwrapped cubemap.", kLogWarning);
    SetCubeShadowMaps(0);
    DropShadowmap();
  }
  if (4 * s > MaxGLTextureSize() || 4 * s > MaxRenderbufferSize()) return 0;
  shadowmap = CreateTexture(4 * s, 2 * s, 10);
  if (!shadowmap) return 0;
  shadowmap->AddRef();
  glBindTexture(GL_TEXTURE_2D, shadowmap->Index());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 4 * s, 2 * s, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
  ShadowMapCompareParams(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffersEXT(1, &facebuffers[0]);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, facebuffers[0]);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, shadowmap->Index(), 0);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  GLenum st = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
  if (st != GL_FRAMEBUFFER_COMPLETE_EXT) {
    std::string msg = st == GL_FRAMEBUFFER_UNSUPPORTED_EXT             ? "FBO configuration unsupported"
                      : st == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT ? "Incomplete FBO attachment."
                                                                       : "FBO error " + std::to_string(int(st));
    Notify(msg, true);
    RuntimeError(msg);
  }
  return 1;
}

void TPointLight::RenderShadow(TView& viewerView) {
  TCamera* viewer = viewerView.camera;
  if (!shadowmap && !CreateShadowmap()) return;
  TVec3 pos = mat.Translation();
  if (!hasRenderMatrix || std::fabs(pos.x - renderMatrix.tx) > 0.01f || std::fabs(pos.y - renderMatrix.ty) > 0.01f ||
      std::fabs(pos.z - renderMatrix.tz) > 0.01f || CastersMoved())
    UpdateAffectedMeshes();
  hasRenderMatrix = true;
  renderMatrix = mat;
  if (!cullposition) cullposition = new TVec3;
  *cullposition = viewer->mat.Translation();
  if (viewerView.stats) ++viewerView.stats->shadowsDrawn;
  TView view = MakeShadowView(viewerView, this);
  SetShadowPassActive(1);
  const int s = shadowMapResolution;
  const bool cube = shadowmap->Target() != GL_TEXTURE_2D;
  SetCurrentCamera(this);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Both map kinds render the six faces with the cube-map orientations (the
  // unwrapped atlas only lays them out as tiles, so one lookup serves both);
  // the same orientations need the same winding to cull the same faces.
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glDisable(GL_SCISSOR_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const float n = nearRange, f = farRange * muloffset[0];
  TMat4 proj = PerspectiveMatrix(-n, n, -n, n, n, f);
  glLoadMatrixf(proj.Pointer());
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  if (!cube) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, facebuffers[0]);
    glViewport(0, 0, 4 * s, 2 * s);
    glClear(GL_DEPTH_BUFFER_BIT);
  }
  const int tileX[6] = {0, 1, 2, 3, 0, 1}, tileY[6] = {0, 0, 0, 0, 1, 1};
  for (int face = 0; face < 6; ++face) {
    pass = face;
    if (cube) {
      glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, facebuffers[face]);
      glViewport(0, 0, s, s);
      glClear(GL_DEPTH_BUFFER_BIT);
    } else {
      glViewport(tileX[face] * s, tileY[face] * s, s, s);
    }
    // The offset moves the eye back from the face it renders (depth bias).
    TMat4 viewMatrix = FaceView(kFaces[face], pos - kFaces[face].dir * offset[0]);
    glLoadMatrixf(viewMatrix.Pointer());
    projectionMatrix[face] = mat;
    if (face == 0) DetermineVisibleObjects(view);
    DrawQueuedShadowBatches(view, face == 5);
  }
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrontFace(GL_CW);
  SetShadowPassActive(0);
  drawShadowNeeded = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (viewerView.target) viewerView.target->Restore();
}

int TSpotLight::CreateShadowmap() {
  const int s = shadowMapResolution;
  if (s <= 0 || s > MaxGLTextureSize() || s > MaxRenderbufferSize()) return 0;
  DropShadowmap();
  shadowbuffer = CreateBuffer(s, s, VT_BUFFER_SHADOWMAP);
  if (!shadowbuffer) return 0;
  shadowmap = shadowbuffer->depthbuffer;
  shadowmap->AddRef();
  return 1;
}

void TSpotLight::RenderShadow(TView& viewerView) {
  TCamera* viewer = viewerView.camera;
  if (!shadowbuffer && !CreateShadowmap()) return;
  completeUpdateNeeded = 0;
  if (!hasRenderMatrix || !(renderMatrix.Translation() == mat.Translation()) || !(renderMatrix.I() == mat.I()) ||
      !(renderMatrix.J() == mat.J()) || CastersMoved())
    UpdateAffectedMeshes();
  hasRenderMatrix = true;
  renderMatrix = mat;
  if (!cullposition) cullposition = new TVec3;
  *cullposition = viewer->mat.Translation();
  if (viewerView.stats) ++viewerView.stats->shadowsDrawn;
  CalculateProjectionMatrix();
  SetBuffer(shadowbuffer);
  TView view = MakeShadowView(viewerView, this);
  view.target = shadowbuffer;
  SetShadowPassActive(1);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  TMat4 saved = mat;
  // Rendered from a little behind the light: the offset biases the depths.
  TMat4 eye = mat;
  TVec3 back = mat.K().Normalize() * offset[0];
  eye.tx -= back.x;
  eye.ty -= back.y;
  eye.tz -= back.z;
  const int s = shadowMapResolution;
  SetCurrentCamera(this);
  glViewport(0, 0, s, s);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const float t = std::tan(outerconeangle * kDegToRad), n = nearRange, f = farRange * muloffset[0];
  TMat4 proj = PerspectiveMatrix(-n * t, n * t, -n * t, n * t, n, f);
  glLoadMatrixf(proj.Pointer());
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  TMat4 viewMatrix = ViewMatrix(eye);
  glLoadMatrixf(viewMatrix.Pointer());
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glClear(GL_DEPTH_BUFFER_BIT);
  DetermineVisibleObjects(view);
  DrawQueuedShadowBatches(view, true);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  mat = saved;
  SetShadowPassActive(0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  drawShadowNeeded = 0;
}

int TDirectionalLight::CreateShadowmap() {
  const int s = shadowMapResolution;
  if (s <= 0 || 2 * s > MaxGLTextureSize() || 2 * s > MaxRenderbufferSize()) return 0;
  DropShadowmap();
  for (auto& r : cascadeRecord) r.clear();
  shadowbuffer = CreateBuffer(2 * s, 2 * s, VT_BUFFER_SHADOWMAP);
  if (!shadowbuffer) return 0;
  shadowmap = shadowbuffer->depthbuffer;
  shadowmap->AddRef();
  return 1;
}

void TDirectionalLight::RenderShadow(TView& viewerView) {
  TCamera* c = viewerView.camera;
  if (!shadowbuffer && !CreateShadowmap()) return;
  // Casters that can shade nothing inside the viewer's frustum up to the last
  // stage are culled by planes through the frustum's silhouette edges as the
  // light sees them, and by a cap at the last stage's distance.
  for (auto& cp : clipPlane) cp.reset();
  {
    const TVec3 axis = c->mat.K().Normalize();
    const TVec3 M = c->mat.Translation() + axis * (c->farRange / 2);
    const TVec3 D = mat.K().Normalize();
    int slot = 1;
    for (const TEdge& e : c->edge) {
      TPlane p0 = e.plane[0], p1 = e.plane[1];
      if (p0.DistanceToPoint(M) < 0) p0.Invert();
      if (p1.DistanceToPoint(M) < 0) p1.Invert();
      if ((p0.Normal().Dot(D) < 0) == (p1.Normal().Dot(D) < 0)) continue;
      TPlane sil = TPlane::FromTriangle(e.point[1], e.point[0], e.point[0] + D * 100);
      if (!(std::isfinite(sil.nx) && std::isfinite(sil.ny) && std::isfinite(sil.nz))) continue;
      if (sil.DistanceToPoint(M) < 0) sil.Invert();
      if (slot < 8) clipPlane[slot++] = std::make_unique<TPlane>(sil);
    }
    // Only when the light travels away from the viewer: a light shining back
    // towards it casts shadows of farther casters into the view.
    if (D.Dot(axis) >= 0) {
      const TVec3 capPoint = c->mat.Translation() + axis * viewrange[2];
      clipPlane[8] = std::make_unique<TPlane>(TPlane::FromPointNormal(capPoint, axis * -1.0f));
    }
  }
  if (!cullposition) cullposition = new TVec3;
  *cullposition = c->mat.Translation();
  Update(c);
  SetBuffer(shadowbuffer);
  TView view = MakeShadowView(viewerView, this);
  view.target = shadowbuffer;
  SetShadowPassActive(1);
  // A new map holds no depth yet, not even in the tile no cascade uses.
  if (cascadeRecord[0].empty() && cascadeRecord[1].empty() && cascadeRecord[2].empty()) {
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
  }
  bool drawn = false;
  std::vector<unsigned char> record;
  clsmode = 0;
  projMode = 2;
  const TVec3 savedPos = position, savedRot = rotation;
  const TQuat savedQuat = quaternion;
  const TMat4 savedMat = mat;
  const TVec3 viewAxis = c->mat.K().Normalize();
  const TVec3 camPos = c->mat.Translation();
  const TVec3 dir = savedMat.K().Normalize();
  const int s = shadowMapResolution;
  const TMat4 lightRot = savedMat.Normalize();
  for (int i = 2; i >= 0; --i) {
    // Centre of the cascade, then back along the light by half its depth.
    TVec3 p = camPos + viewAxis * center[i] - dir * (farRange / 2);
    // Snap to the shadow-map texel grid so the map does not shimmer as the
    // camera moves.
    TMat4 m = lightRot;
    m.tx = p.x;
    m.ty = p.y;
    m.tz = p.z;
    const float step = area[i] * 2 / float(s / 2);
    TVec3 o = m.Inverse().TimesPoint({0, 0, 0});
    auto snap = [&](float v) {
      float q = v / step, f = std::floor(q);
      return step * ((q - f) < 0.5f ? f : std::ceil(q));
    };
    const float dx = o.x - snap(o.x), dy = o.y - snap(o.y);
    p = p + m.I() * dx + m.J() * dy;
    m.tx = p.x;
    m.ty = p.y;
    m.tz = p.z;
    TMat4 pm = m;
    const float a2 = 2 * area[i];
    pm.ix *= a2;
    pm.iy *= a2;
    pm.iz *= a2;
    pm.jx *= a2;
    pm.jy *= a2;
    pm.jz *= a2;
    projectionMatrix[i] = pm;
    // The offset pulls the eye back: stored depths grow, receivers compare
    // without it (depth bias).
    TMat4 eye = m;
    eye.tx -= dir.x * offset[i];
    eye.ty -= dir.y * offset[i];
    eye.tz -= dir.z * offset[i];
    mat = eye;
    const int vx = (i & 1) ? s : 0, vy = (i & 2) ? s : 0;
    viewport[0] = vx;
    viewport[1] = vy;
    viewport[2] = s;
    viewport[3] = s;
    viewportSpecified = 1;
    currentCascadeLevel = i;
    SetZoom(area[i]);
    // The board of a game stands still for most frames: a cascade renders
    // only when its view or one of its casters changed since it last did.
    DrawBegin(view);
    const bool comparable = RecordCascade(this, view, record);
    if (!comparable || record.empty() || record != cascadeRecord[i]) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(vx, vy, s, s);
      glClear(GL_DEPTH_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      DrawMid(view);
      drawn = true;
      if (comparable)
        cascadeRecord[i].swap(record);
      else
        cascadeRecord[i].clear();
    } else {
      for (TSurface* q : *view.batchDrawQueue)
        if (q->batch) static_cast<TBatch*>(q->batch)->Clear();
    }
    DrawEnd(view);
  }
  if (drawn && viewerView.stats) ++viewerView.stats->shadowsDrawn;
  position = savedPos;
  rotation = savedRot;
  quaternion = savedQuat;
  mat = savedMat;
  projMode = 0;
  ++cycle;
  for (auto& cp : clipPlane) cp.reset();
  SetShadowPassActive(0);
}

void TDirectionalLight::DrawBegin(TView& view) {
  SetCurrentCamera(this);
  AdvanceFrameCounter();
  aspect = 1;
  UpdateFrustum();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glMatrixMode(GL_PROJECTION);
  const float a = area[currentCascadeLevel];
  TMat4 proj = OrthoMatrix(-a, a, -a, a, nearRange, farRange * muloffset[currentCascadeLevel]);
  glLoadMatrixf(proj.Pointer());
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  TMat4 viewMatrix = ViewMatrix(mat);
  glLoadMatrixf(viewMatrix.Pointer());
  CaptureMatrices();
  PublishCamera(this, view.world);  // shadow shaders read the light's view, not the viewer's
  DetermineVisibleObjects(view);
}

void TDirectionalLight::DrawMid(TView& view) {
  DrawKindShadows(view);
  if (DrawCameraHook) DrawCameraHook(this, currentCascadeLevel);
}
