// Lighting pass: RenderLights composes the lit image from the G-buffer into
// the current buffer: the depth copy, a full-screen pass per directional
// light (or one ambient pass when there is none), then the volume of each
// point and spot light, added with blending.
#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/clock.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/world.h"

// ---- shader variants -------------------------------------------------------------------

std::string LightShaderDefines(const TLightShaderChoice& c) {
  std::string d;
  if (c.inverseSquareFalloff) d += "#define VT_INVERSESQUAREFALLOFF\n";
  if (c.cubeShadowMap) d += "#define VT_CUBESHADOWMAP\n";
  d += "#define VT_SHADOWQUALITY " + std::to_string(c.quality) + "\n";
  if (c.specular) d += "#define VT_SPECULAR\n";
  if (c.writeDepth) d += "#define VT_WRITEDEPTH\n";
  if (c.lightTexture) d += "#define VT_LIGHTTEXTURE\n";
  if (c.writeBackground) d += "#define VT_WRITEBACKGROUND\n";
  if (c.glow) d += "#define VT_GLOW\n";
  return d;
}

namespace {
// The shader variants and the noise texture live until the renderer's caches
// are released. The map is never destroyed, so nothing it holds is orphaned
// by the order in which static objects go at exit.
std::map<int, TShader*>& LightShaderCache() {
  static auto* cache = new std::map<int, TShader*>;
  return *cache;
}
TShader* gAmbientShaders[2] = {nullptr, nullptr};
TTexture* gNoiseTexture = nullptr;
}  // namespace

void ReleaseLightingCaches() {
  for (auto& [key, shader] : LightShaderCache())
    if (shader) shader->Release();
  LightShaderCache().clear();
  for (TShader*& s : gAmbientShaders)
    if (TShader* held = std::exchange(s, nullptr)) held->Release();
  if (TTexture* t = std::exchange(gNoiseTexture, nullptr)) t->Release();
}

TShader* LightShader(TLightShaderChoice c) {
  std::map<int, TShader*>& cache = LightShaderCache();
  c.quality = std::clamp(c.quality, 0, 3);
  const int key = ((((((((c.kind * 4 + c.quality) * 2 + c.specular) * 2 + c.lightTexture) * 2 + c.writeDepth) * 2 +
                      c.cubeShadowMap) *
                         2 +
                     c.inverseSquareFalloff) *
                        2 +
                    c.writeBackground) *
                   2) +
                  c.glow;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  static const char* verts[4] = {"", "abstract::lightvolume.vert", "abstract::postfilter.vert",
                                 "abstract::lightvolume.vert"};
  static const char* frags[4] = {"", "abstract::pointlight.frag", "abstract::directionallight.frag",
                                 "abstract::spotlight.frag"};
  TShader* s = LoadShader(verts[c.kind], frags[c.kind], LightShaderDefines(c), 120);
  if (s) s->AddRef();
  cache[key] = s;
  return s;
}

TShader* AmbientShader(int glow) {
  TShader** shaders = gAmbientShaders;
  if (!shaders[glow]) {
    shaders[glow] =
        LoadShader("abstract::postfilter.vert", "abstract::ambientlight.frag", glow ? "#define VT_GLOW\n" : "", 120);
    if (shaders[glow]) shaders[glow]->AddRef();
  }
  return shaders[glow];
}

namespace {

TTexture* NoiseTexture() {
  TTexture*& t = gNoiseTexture;
  if (!t) {
    t = LoadTexture("incbin::noise.dds");
    if (t) t->AddRef();
  }
  return t;
}

TUniform* U(TShader* s, const char* name) { return (s && s->reference) ? s->reference->GetUniform(name, 0) : nullptr; }
void SetU3(TShader* s, const char* n, const TVec3& v) {
  if (TUniform* u = U(s, n)) u->SetVec3(&v.x);
}
void SetU2(TShader* s, const char* n, float a, float b) {
  float v[2] = {a, b};
  if (TUniform* u = U(s, n)) u->SetVec2(v);
}
void SetU1(TShader* s, const char* n, float a) {
  if (TUniform* u = U(s, n)) u->SetFloat(a);
}
void SetU4(TShader* s, const char* n, const float* v, int count = 1) {
  if (TUniform* u = U(s, n)) u->SetVec4(v, count);
}
void SetM3(TShader* s, const char* n, const TMat4& m) {
  TMat3 r = m.ToMat3();
  if (TUniform* u = U(s, n)) u->SetMat3(&r.ix);
}

void BindUnit(int unit, TTexture* t) {
  if (!t) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GLenum(t->Target()), t->Index());
  glActiveTexture(GL_TEXTURE0);
}

void LightFixedFunction(TLight* l, float linear, float quadratic, const float* ambient) {
  l->intensity = l->intensityCallback ? l->intensityCallback(l) : 1.0f;
  const float diffuse[4] = {l->color.x * l->intensity, l->color.y * l->intensity, l->color.z * l->intensity,
                            l->color.w};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, linear);
  glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, quadratic);
  if (ambient) glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
}

TTexture* LightTexture(TLight* l) {
  TMaterial* m = dynamic_cast<TMaterial*>(l->material);
  return (m && m->reference) ? m->reference->texture[0] : nullptr;
}

void ShadowUniforms(TShader* s, TLight* l) {
  if (!l->shadowmap) return;
  const float w = float(l->shadowmap->Width()), h = float(l->shadowmap->Height());
  SetU2(s, "shadowmapsize", w, h);
  SetU1(s, "shadowjitter", w > 0 ? l->shadowsoftness / w : 0);
  SetU1(s, "shadowsoftness", w > 0 ? l->shadowsoftness / w : 0);
}

// What every light of one camera shares in the lighting pass.
struct TLightingView {
  TCamera* cam = nullptr;
  int vx = 0, vy = 0, vw = 0, vh = 0;  // the camera's viewport on the target
  int flip = 0;                        // odd mirroring of the camera's axes
  TMat4 camMat, camInv;
  int specularBuffer = 0;  // the G-buffer has colour 2
  int glow = 0;            // the G-buffer has colour 3
  int quality = 0;         // frame shadow quality
  // The first directional light writes the scene's depth into the target
  // (in place of a separate full-screen depth copy).
  bool depthFromLight = false;
};

// Textures of the G-buffer, the noise and the filters the light shaders expect.
void BindGBuffer(TBuffer* gbuffer) {
  if (TTexture* noise = NoiseTexture()) BindUnit(kNoiseUnit, noise);
  for (TTexture* t : {gbuffer->colorbuffer[0], gbuffer->colorbuffer[1], gbuffer->depthbuffer})
    if (t) t->SetFilter(3);
  BindUnit(0, gbuffer->colorbuffer[0]);
  BindUnit(1, gbuffer->depthbuffer);
  BindUnit(2, gbuffer->colorbuffer[1]);
  BindUnit(3, gbuffer->colorbuffer[2]);
  BindUnit(kGlowUnit, gbuffer->colorbuffer[3]);
}

// The camera's viewport (x, y, width, height) scaled onto the target.
std::array<int, 4> LightingViewport(const TCamera* cam, float gh, float sx, float sy) {
  const int* vp = cam->viewport;
  return {int(std::lround(vp[0] * sx)), int(std::lround((gh - vp[1] - vp[3]) * sy)), int(std::lround(vp[2] * sx)),
          int(std::lround(vp[3] * sy))};
}

// Loads the camera's projection and view over its viewport scaled onto the
// target: the G-buffer is stretched over the target like the depth copy.
TLightingView BeginCameraLighting(TCamera* cam, TBuffer* gbuffer, TBuffer* dest, TWorld* w) {
  TLightingView v;
  v.cam = cam;
  int flip = (cam->scale.x < 0) + (cam->scale.y < 0) + (cam->scale.z < 0);
  v.flip = (flip == 2) ? 0 : (flip == 3 ? 1 : flip);
  const float gw = float(gbuffer->Width()), gh = float(gbuffer->Height());
  const float dw = float(dest->Width()), dh = float(dest->Height());
  const float sx = gw > 0 ? dw / gw : 1, sy = gh > 0 ? dh / gh : 1;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The rectangle and projection of the frame RenderWorld drew: a projection
  // or pick since then may have fitted `viewport` to another buffer.
  int saved[4];
  std::copy_n(cam->viewport, 4, saved);
  const float savedAspect = cam->aspect;
  if (cam->renderAspect > 0) {
    std::copy_n(cam->renderViewport, 4, cam->viewport);
    cam->aspect = cam->renderAspect;
  }
  const std::array<int, 4> r = LightingViewport(cam, gh, sx, sy);
  v.vx = r[0];
  v.vy = r[1];
  v.vw = r[2];
  v.vh = r[3];
  glViewport(v.vx, v.vy, v.vw, v.vh);
  TMat4 proj = cam->ProjectionMatrix();
  std::copy_n(saved, 4, cam->viewport);
  cam->aspect = savedAspect;
  glLoadMatrixf(proj.Pointer());
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  TMat4 view = ViewMatrix(cam->mat);
  glLoadMatrixf(view.Pointer());
  cam->CaptureMatrices();
  PublishCamera(cam, w);
  SetCurrentCamera(cam);

  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  const float ambient[4] = {w->AmbientLight.x, w->AmbientLight.y, w->AmbientLight.z, 1};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  v.camMat = cam->mat;
  v.camInv = v.camMat.Inverse();
  v.specularBuffer = gbuffer->colorbuffer[2] ? 1 : 0;
  v.glow = gbuffer->colorbuffer[3] ? 1 : 0;
  v.quality = FrameShadowQuality();
  return v;
}

// One full-screen pass of a directional light. The first light of the frame
// writes depth and the background; the ones after it add to it.
void DrawDirectionalLight(const TLightingView& v, TLight* l, int& writeDepth, int& writeBackground, TWorld* w) {
  TDirectionalLight* dl = static_cast<TDirectionalLight*>(l);
  TTexture* lt = LightTexture(l);
  if (lt) BindUnit(kLightTextureUnit, lt);
  LightFixedFunction(l, l->farRange, float(l->shadowMapResolution), nullptr);
  TLightShaderChoice c;
  c.kind = VT_LIGHT_DIRECTIONAL;
  c.quality = v.quality * (l->castShadows ? 1 : 0) * (l->shadowmap ? 1 : 0);
  c.specular = (v.specularBuffer && l->color.w > 0) ? 1 : 0;
  c.lightTexture = lt ? 1 : 0;
  c.writeDepth = writeDepth;
  c.writeBackground = writeBackground;
  c.glow = v.glow;
  TShader* s = LightShader(c);
  SetShader(s);
  if (l->shadowmap) BindUnit(kShadowUnit, l->shadowmap);
  if (c.quality > 0) {
    static const char* mats[3] = {"lightmatrix0", "lightmatrix1", "lightmatrix2"};
    static const char* poss[3] = {"lightposition0", "lightposition1", "lightposition2"};
    for (int i = 0; i < 3; ++i) {
      SetM3(s, mats[i], l->projectionMatrix[i].Inverse().Times(v.camMat));
      SetU3(s, poss[i], v.camInv.TimesPoint(l->projectionMatrix[i].Translation()));
    }
  }
  TVec3 z = v.camInv.TimesVector(l->mat.K()).Normalize();
  SetU3(s, "lightdirection", {-z.x, -z.y, z.z});
  SetU4(s, "shadowrange", dl->viewrange);
  const TVec3 li = v.camInv.TimesVector(l->mat.I().Normalize()), lj = v.camInv.TimesVector(l->mat.J().Normalize());
  const float axes[8] = {0.05f * li.x, 0.05f * li.y, 0.05f * li.z, float(0.0001 * AppTime()),
                         0.05f * lj.x, 0.05f * lj.y, 0.05f * lj.z, 0};
  SetU4(s, "mappingaxis", axes, 2);
  ShadowUniforms(s, l);
  const bool depth = v.depthFromLight && writeDepth;
  if (depth) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
  }
  DrawFullscreenQuad();
  if (depth) {
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_DEPTH_TEST);
  }
  ++w->LightsDrawn;
  glEnable(GL_BLEND);
  const float none[4] = {0, 0, 0, 0};
  glLightfv(GL_LIGHT0, GL_AMBIENT, none);
  writeDepth = 0;
  writeBackground = 0;
}

// The ambient pass when the camera sees no directional light, else one pass
// per directional light.
void DrawFullscreenLights(const TLightingView& v, int& writeBackground, TWorld* w) {
  if (v.cam->DirectionalLightDrawQueue.empty()) {
    SetShader(AmbientShader(v.glow));
    DrawFullscreenQuad();
    return;
  }
  int writeDepth = 1;
  for (TLight* l : v.cam->DirectionalLightDrawQueue) DrawDirectionalLight(v, l, writeDepth, writeBackground, w);
}

// Only the pixels under the light's box can change: scissors to its screen
// rectangle unless the box reaches behind the camera. False when the
// rectangle is empty and the light has nothing to draw.
bool ScissorToLightBox(const TLightingView& v, TLight* l) {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  const TMat4 mvp = v.cam->modelviewprojectionmatrix;
  for (int k = 0; k < 8; ++k) {
    const float px = (k & 1) ? l->aabb.x1 : l->aabb.x0, py = (k & 2) ? l->aabb.y1 : l->aabb.y0,
                pz = (k & 4) ? l->aabb.z1 : l->aabb.z0;
    const float cw = mvp.iw * px + mvp.jw * py + mvp.kw * pz + mvp.tw;
    if (cw <= v.cam->nearRange) return true;  // partly behind: no scissor
    const float cx = (mvp.ix * px + mvp.jx * py + mvp.kx * pz + mvp.tx) / cw;
    const float cy = (mvp.iy * px + mvp.jy * py + mvp.ky * pz + mvp.ty) / cw;
    x0 = std::min(x0, cx);
    x1 = std::max(x1, cx);
    y0 = std::min(y0, cy);
    y1 = std::max(y1, cy);
  }
  const int sx0 = v.vx + int(std::floor((std::max(x0, -1.0f) + 1) * 0.5f * v.vw));
  const int sy0 = v.vy + int(std::floor((std::max(y0, -1.0f) + 1) * 0.5f * v.vh));
  const int sx1 = v.vx + int(std::ceil((std::min(x1, 1.0f) + 1) * 0.5f * v.vw));
  const int sy1 = v.vy + int(std::ceil((std::min(y1, 1.0f) + 1) * 0.5f * v.vh));
  if (sx1 <= sx0 || sy1 <= sy0) return false;
  glEnable(GL_SCISSOR_TEST);
  glScissor(sx0, sy0, sx1 - sx0, sy1 - sy0);
  return true;
}

// Point and spot volumes take the G-buffer's glow flag in the write-background
// position and never the glow variant: their shaders write the background
// where the glow target is, and have no glow output of their own.
void PassGlowAsWriteBackground(TLightShaderChoice& c, int glow) {
  c.writeBackground = glow;
  c.glow = 0;
}

// The volume of one point or spot light, drawn where the scene lies inside it
// (depth test reversed, back faces).
void DrawLightVolume(const TLightingView& v, TLight* l, int kind, TWorld* w) {
  TTexture* lt = kind == VT_LIGHT_SPOT ? LightTexture(l) : nullptr;
  if (lt) BindUnit(kLightTextureUnit, lt);
  if (l->shadowmap) BindUnit(kShadowUnit, l->shadowmap);
  TLightShaderChoice c;
  c.kind = kind;
  c.quality = v.quality * (l->castShadows ? 1 : 0) * (l->shadowmap ? 1 : 0);
  c.specular = (v.specularBuffer && l->color.w > 0) ? 1 : 0;
  c.lightTexture = lt ? 1 : 0;
  c.cubeShadowMap = (l->shadowmap && l->shadowmap->Target() != GL_TEXTURE_2D) ? 1 : 0;
  c.inverseSquareFalloff = l->inversesquarefalloff;
  PassGlowAsWriteBackground(c, v.glow);
  TShader* s = LightShader(c);
  SetShader(s);
  LightFixedFunction(l, l->range, float(l->shadowMapResolution), nullptr);
  glFrontFace(v.flip == 0 ? GL_CCW : GL_CW);
  glDepthFunc(GL_GEQUAL);
  const TVec3 pos = v.camInv.TimesPoint(l->mat.Translation());
  SetU3(s, "lightposition0", pos);
  if (kind == VT_LIGHT_POINT) {
    SetM3(s, "lightmatrix0", v.camMat.Normalize());
  } else {
    if (v.quality > 0 || lt) l->CalculateProjectionMatrix();
    SetM3(s, "lightmatrix0", l->projectionMatrix[0].Inverse().Times(v.camMat));
    SetU3(s, "lightdirection", v.camInv.TimesVector(l->mat.K()).Normalize());
    SetU2(s, "coneangle", l->innerconeangle, l->outerconeangle);
    SetU2(s, "coneanglecos", std::cos(l->innerconeangle * kDegToRad), std::cos(l->outerconeangle * kDegToRad));
  }
  ShadowUniforms(s, l);
  if (!ScissorToLightBox(v, l)) return;
  l->DrawVolume();
  glDisable(GL_SCISSOR_TEST);
  ++w->LightsDrawn;
}

void DrawVolumeLights(const TLightingView& v, TWorld* w) {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glDepthMask(GL_FALSE);
  glEnable(GL_CULL_FACE);
  for (TLight* l : v.cam->PointLightDrawQueue) DrawLightVolume(v, l, VT_LIGHT_POINT, w);
  for (TLight* l : v.cam->SpotLightDrawQueue) DrawLightVolume(v, l, VT_LIGHT_SPOT, w);
}

void EndCameraLighting() {
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// Leaves the fixed state and the texture units as the 2D drawing expects.
void ResetAfterLighting(TBuffer* dest) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrontFace(GL_CW);
  Set2DProjection(dest);
  SetShader(nullptr);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  for (int unit = 0; unit <= kGlowUnit; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  SetCurrentCamera(nullptr);
  PublishCamera(nullptr, nullptr);
}

}  // namespace

void RenderLights(TBuffer* gbuffer) {
  // The pass's one read of the current world and buffer.
  TWorld* w = CurrentWorld();
  TBuffer* dest = CurrentBuffer();
  if (!w || !gbuffer || !dest) return;
  // One camera over the whole target with a directional light: that light's
  // full-screen pass writes the depth the light volumes test against, which
  // is what the depth copy would have written, pixel for pixel.
  TCamera* only = nullptr;
  int lit = 0;
  for (auto* n = w->cameras.FirstLink(); n; n = n->next) {
    TCamera* cam = dynamic_cast<TCamera*>(n->value);
    if (!cam || !cam->valid || cam->islight || cam->projMode == 0 || cam->Hidden()) continue;
    only = cam;
    ++lit;
  }
  bool depthFromLight = false;
  if (lit == 1 && !only->DirectionalLightDrawQueue.empty() && gbuffer->depthbuffer) {
    const float gw = float(gbuffer->Width()), gh = float(gbuffer->Height());
    const float dw = float(dest->Width()), dh = float(dest->Height());
    int saved[4];
    std::copy_n(only->viewport, 4, saved);
    if (only->renderAspect > 0) std::copy_n(only->renderViewport, 4, only->viewport);
    const std::array<int, 4> vp = LightingViewport(only, gh, gw > 0 ? dw / gw : 1, gh > 0 ? dh / gh : 1);
    std::copy_n(saved, 4, only->viewport);
    depthFromLight = vp[0] == 0 && vp[1] == 0 && int(dw) == vp[2] && int(dh) == vp[3];
  }
  if (depthFromLight) {
    dest->Clear(1);
  } else {
    CopyBuffer(gbuffer, dest, 1);
    dest = CurrentBuffer();
  }
  BindGBuffer(gbuffer);
  glDisable(GL_CULL_FACE);
  glBlendFunc(GL_ONE, GL_ONE);
  // Only the first directional light of the whole frame writes the background.
  int writeBackground = 1;
  for (auto* n = w->cameras.FirstLink(); n; n = n->next) {
    TCamera* cam = dynamic_cast<TCamera*>(n->value);
    if (!cam || !cam->valid || cam->islight || cam->projMode == 0 || cam->Hidden()) continue;
    TLightingView v = BeginCameraLighting(cam, gbuffer, dest, w);
    v.depthFromLight = depthFromLight;
    DrawFullscreenLights(v, writeBackground, w);
    DrawVolumeLights(v, w);
    EndCameraLighting();
  }
  ResetAfterLighting(dest);
  CheckPassGLErrors("lighting pass");
}
