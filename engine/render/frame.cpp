// A frame: RenderWorld fills the G-buffer through every camera, RenderLights
// composes the lit image from it (depth copy, full-screen directional or
// ambient passes, light volumes for point and spot lights).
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

void Set2DProjection() {
  TBuffer* b = CurrentBuffer();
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

// ---- shader variants -------------------------------------------------------------------

std::string LightShaderDefines(int quality, int specular, int lightTexture, int writeDepth, int cube,
                               int falloff, int writeBackground, int glow) {
  std::string d;
  if (falloff) d += "#define VT_INVERSESQUAREFALLOFF\n";
  if (cube) d += "#define VT_CUBESHADOWMAP\n";
  d += "#define VT_SHADOWQUALITY " + std::to_string(quality) + "\n";
  if (specular) d += "#define VT_SPECULAR\n";
  if (writeDepth) d += "#define VT_WRITEDEPTH\n";
  if (lightTexture) d += "#define VT_LIGHTTEXTURE\n";
  if (writeBackground) d += "#define VT_WRITEBACKGROUND\n";
  if (glow) d += "#define VT_GLOW\n";
  return d;
}

TShader* LightShader(int kind, int quality, int specular, int lightTexture, int writeDepth, int cube, int falloff,
                     int writeBackground, int glow) {
  static std::map<int, TShader*> cache;
  quality = quality < 0 ? 0 : quality > 3 ? 3 : quality;
  const int key = ((((((((kind * 4 + quality) * 2 + specular) * 2 + lightTexture) * 2 + writeDepth) * 2 + cube) * 2 +
                     falloff) * 2 + writeBackground) * 2) + glow;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  static const char* verts[4] = {"", "abstract::lightvolume.vert", "abstract::postfilter.vert",
                                 "abstract::lightvolume.vert"};
  static const char* frags[4] = {"", "abstract::pointlight.frag", "abstract::directionallight.frag",
                                 "abstract::spotlight.frag"};
  TShader* s = LoadShader(verts[kind], frags[kind],
                          LightShaderDefines(quality, specular, lightTexture, writeDepth, cube, falloff,
                                             writeBackground, glow),
                          120);
  if (s) s->AddRef();
  cache[key] = s;
  return s;
}

TShader* AmbientShader(int glow) {
  static TShader* shaders[2] = {nullptr, nullptr};
  if (!shaders[glow]) {
    shaders[glow] =
        LoadShader("abstract::postfilter.vert", "abstract::ambientlight.frag", glow ? "#define VT_GLOW\n" : "", 120);
    if (shaders[glow]) shaders[glow]->AddRef();
  }
  return shaders[glow];
}

namespace {

TTexture* NoiseTexture() {
  static TTexture* t = nullptr;
  if (!t) {
    t = LoadTexture("incbin::noise.dds");
    if (t) t->AddRef();
  }
  return t;
}

TUniform* U(TShader* s, const char* name) {
  return (s && s->reference) ? s->reference->GetUniform(name, 0) : nullptr;
}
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

}  // namespace

// ---- RenderWorld --------------------------------------------------------------------------

namespace {
void UpdateAffectedLights(TWorld* w, TMesh* m) {
  const bool caster = m->castShadows && !m->Hidden();
  for (auto* n = w->lights.FirstLink(); n; n = n->next) {
    TLight* l = dynamic_cast<TLight*>(n->value);
    if (!l || l->style == VT_LIGHT_DIRECTIONAL) continue;
    if (l->affectedMeshes.erase(m)) l->Refresh();
    if (caster && l->castShadows && !l->Hidden() && l->aabb.IntersectsAABB(m->aabb) && l->AffectsMesh(m)) {
      l->AddMesh(m);
      l->casterMatrices[m] = m->mat;
      l->Refresh();
    }
  }
}
}  // namespace

void RenderWorld(int mask) {
  TWorld* w = CurrentWorld();
  if (!w) return;
  w->UpdatedGroups = 0;
  UpdateGroups(w);
  w->renderelements = mask ? mask : 45843;
  const int64_t t0 = MilliSecs();
  SetFrameShadowQuality(GetShadowQuality());
  AddShadowPassMilliseconds(-1);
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
    if (a.ix != b.ix || a.iy != b.iy || a.iz != b.iz || a.jx != b.jx || a.jy != b.jy || a.jz != b.jz ||
        a.kx != b.kx || a.ky != b.ky || a.kz != b.kz || a.tx != b.tx || a.ty != b.ty || a.tz != b.tz)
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

  for (auto* n = w->cameras.FirstLink(); n; n = n->next) {
    TCamera* c = dynamic_cast<TCamera*>(n->value);
    if (!c || !c->valid || c->islight || c->projMode == 0 || c->Hidden()) continue;
    c->Draw();
  }
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  Set2DProjection();
  w->renderTime = int(MilliSecs() - t0);
}

// ---- RenderLights ------------------------------------------------------------------------

void RenderLights(TBuffer* gbuffer) {
  TWorld* w = CurrentWorld();
  TBuffer* dest = CurrentBuffer();
  if (!w || !gbuffer || !dest) return;
  CopyBuffer(gbuffer, dest, 1);
  dest = CurrentBuffer();

  if (TTexture* noise = NoiseTexture()) BindUnit(kNoiseUnit, noise);
  for (TTexture* t : {gbuffer->colorbuffer[0], gbuffer->colorbuffer[1], gbuffer->depthbuffer})
    if (t) t->SetFilter(3);
  BindUnit(0, gbuffer->colorbuffer[0]);
  BindUnit(1, gbuffer->depthbuffer);
  BindUnit(2, gbuffer->colorbuffer[1]);
  BindUnit(3, gbuffer->colorbuffer[2]);
  BindUnit(7, gbuffer->colorbuffer[3]);
  const int glow = gbuffer->colorbuffer[3] ? 1 : 0;
  const int quality = FrameShadowQuality();

  glDisable(GL_CULL_FACE);
  glBlendFunc(GL_ONE, GL_ONE);
  int writeBackground = 1;
  const float gw = float(gbuffer->Width()), gh = float(gbuffer->Height());
  const float dw = float(dest->Width()), dh = float(dest->Height());

  for (auto* n = w->cameras.FirstLink(); n; n = n->next) {
    TCamera* cam = dynamic_cast<TCamera*>(n->value);
    if (!cam || !cam->valid || cam->islight || cam->projMode == 0 || cam->Hidden()) continue;
    int flip = (cam->scale.x < 0) + (cam->scale.y < 0) + (cam->scale.z < 0);
    flip = (flip == 2) ? 0 : (flip == 3 ? 1 : flip);
    // The G-buffer is stretched over the target like the depth copy, so the
    // camera's viewport is scaled from the G-buffer's size to the target's.
    const float sx = gw > 0 ? dw / gw : 1, sy = gh > 0 ? dh / gh : 1;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const int vx = int(std::lround(cam->viewport[0] * sx));
    const int vw = int(std::lround(cam->viewport[2] * sx));
    const int vh = int(std::lround(cam->viewport[3] * sy));
    const int vy = int(std::lround((gh - cam->viewport[1] - cam->viewport[3]) * sy));
    glViewport(vx, vy, vw, vh);
    TMat4 proj = cam->ProjectionMatrix();
    glLoadMatrixf(proj.Pointer());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    TMat4 view = ViewMatrix(cam->mat);
    glLoadMatrixf(view.Pointer());
    cam->CaptureMatrices();
    PublishCamera(cam);
    SetCurrentCamera(cam);

    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    const float ambient[4] = {w->AmbientLight.x, w->AmbientLight.y, w->AmbientLight.z, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);

    const TMat4 camMat = cam->mat;
    const TMat4 camInv = camMat.Inverse();
    TTexture* specularBuffer = gbuffer->colorbuffer[2];

    if (cam->DirectionalLightDrawQueue.empty()) {
      SetShader(AmbientShader(glow));
      DrawFullscreenQuad();
    } else {
      int writeDepth = 1;
      for (TLight* l : cam->DirectionalLightDrawQueue) {
        TDirectionalLight* dl = static_cast<TDirectionalLight*>(l);
        TTexture* lt = LightTexture(l);
        if (lt) BindUnit(kLightTextureUnit, lt);
        LightFixedFunction(l, l->farRange, float(l->shadowMapResolution), nullptr);
        const int q = quality * (l->castShadows ? 1 : 0) * (l->shadowmap ? 1 : 0);
        TShader* s = LightShader(VT_LIGHT_DIRECTIONAL, q, (specularBuffer && l->color.w > 0) ? 1 : 0, lt ? 1 : 0, writeDepth,
                                 0, 0, writeBackground, glow);
        SetShader(s);
        if (l->shadowmap) BindUnit(kShadowUnit, l->shadowmap);
        if (q > 0) {
          static const char* mats[3] = {"lightmatrix0", "lightmatrix1", "lightmatrix2"};
          static const char* poss[3] = {"lightposition0", "lightposition1", "lightposition2"};
          for (int i = 0; i < 3; ++i) {
            SetM3(s, mats[i], l->projectionMatrix[i].Inverse().Times(camMat));
            SetU3(s, poss[i], camInv.TimesPoint(l->projectionMatrix[i].Translation()));
          }
        }
        TVec3 z = camInv.TimesVector(l->mat.K()).Normalize();
        SetU3(s, "lightdirection", {-z.x, -z.y, z.z});
        SetU4(s, "shadowrange", dl->viewrange);
        const TVec3 li = camInv.TimesVector(l->mat.I().Normalize()), lj = camInv.TimesVector(l->mat.J().Normalize());
        const float axes[8] = {0.05f * li.x, 0.05f * li.y, 0.05f * li.z, float(0.0001 * AppTime()),
                               0.05f * lj.x, 0.05f * lj.y, 0.05f * lj.z, 0};
        SetU4(s, "mappingaxis", axes, 2);
        ShadowUniforms(s, l);
        DrawFullscreenQuad();
        ++w->LightsDrawn;
        glEnable(GL_BLEND);
        const float none[4] = {0, 0, 0, 0};
        glLightfv(GL_LIGHT0, GL_AMBIENT, none);
        writeDepth = 0;
        writeBackground = 0;
      }
    }

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);

    auto volumePass = [&](TLight* l, int kind) {
      TTexture* lt = kind == VT_LIGHT_SPOT ? LightTexture(l) : nullptr;
      if (lt) BindUnit(kLightTextureUnit, lt);
      if (l->shadowmap) BindUnit(kShadowUnit, l->shadowmap);
      const int cube = (l->shadowmap && l->shadowmap->Target() != GL_TEXTURE_2D) ? 1 : 0;
      const int q = quality * (l->castShadows ? 1 : 0) * (l->shadowmap ? 1 : 0);
      TShader* s = LightShader(kind, q, (specularBuffer && l->color.w > 0) ? 1 : 0, lt ? 1 : 0, 0, cube,
                               l->inversesquarefalloff, glow, 0);
      SetShader(s);
      LightFixedFunction(l, l->range, float(l->shadowMapResolution), nullptr);
      glFrontFace(flip == 0 ? GL_CCW : GL_CW);
      glDepthFunc(GL_GEQUAL);
      const TVec3 pos = camInv.TimesPoint(l->mat.Translation());
      SetU3(s, "lightposition0", pos);
      if (kind == VT_LIGHT_POINT) {
        SetM3(s, "lightmatrix0", camMat.Normalize());
      } else {
        if (quality > 0 || lt) l->CalculateProjectionMatrix();
        SetM3(s, "lightmatrix0", l->projectionMatrix[0].Inverse().Times(camMat));
        SetU3(s, "lightdirection", camInv.TimesVector(l->mat.K()).Normalize());
        SetU2(s, "coneangle", l->innerconeangle, l->outerconeangle);
        SetU2(s, "coneanglecos", std::cos(l->innerconeangle * kDegToRad), std::cos(l->outerconeangle * kDegToRad));
      }
      ShadowUniforms(s, l);
      // Only the pixels under the light's box can change: scissor to its
      // screen rectangle unless the box reaches behind the camera.
      bool scissor = true;
      float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
      const TMat4 mvp = cam->modelviewprojectionmatrix;
      for (int k = 0; k < 8 && scissor; ++k) {
        const float px = (k & 1) ? l->aabb.x1 : l->aabb.x0, py = (k & 2) ? l->aabb.y1 : l->aabb.y0,
                    pz = (k & 4) ? l->aabb.z1 : l->aabb.z0;
        const float cw = mvp.iw * px + mvp.jw * py + mvp.kw * pz + mvp.tw;
        if (cw <= cam->nearRange) {
          scissor = false;
          break;
        }
        const float cx = (mvp.ix * px + mvp.jx * py + mvp.kx * pz + mvp.tx) / cw;
        const float cy = (mvp.iy * px + mvp.jy * py + mvp.ky * pz + mvp.ty) / cw;
        x0 = std::min(x0, cx); x1 = std::max(x1, cx);
        y0 = std::min(y0, cy); y1 = std::max(y1, cy);
      }
      if (scissor) {
        const int sx0 = vx + int(std::floor((std::max(x0, -1.0f) + 1) * 0.5f * vw));
        const int sy0 = vy + int(std::floor((std::max(y0, -1.0f) + 1) * 0.5f * vh));
        const int sx1 = vx + int(std::ceil((std::min(x1, 1.0f) + 1) * 0.5f * vw));
        const int sy1 = vy + int(std::ceil((std::min(y1, 1.0f) + 1) * 0.5f * vh));
        if (sx1 <= sx0 || sy1 <= sy0) return;
        glEnable(GL_SCISSOR_TEST);
        glScissor(sx0, sy0, sx1 - sx0, sy1 - sy0);
      }
      l->DrawVolume();
      glDisable(GL_SCISSOR_TEST);
      ++w->LightsDrawn;
    };
    for (TLight* l : cam->PointLightDrawQueue) volumePass(l, VT_LIGHT_POINT);
    for (TLight* l : cam->SpotLightDrawQueue) volumePass(l, VT_LIGHT_SPOT);

    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
  }

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrontFace(GL_CW);
  Set2DProjection();
  SetShader(nullptr);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  for (int unit : {0, 1, 2, 3, 4, 5, 6, 7}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  SetCurrentCamera(nullptr);
  PublishCamera(nullptr);
}
