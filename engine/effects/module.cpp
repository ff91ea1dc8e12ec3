// Drawing of emitters and coronas. Emitters are queued per camera by the
// visibility walk and drawn back to front in the geometry pass with the
// particle shader, which expands each particle's four identical vertices into
// a quad by their corner number. Coronas are registered after them, so they
// are drawn over the scene and the particles, each with its own fade.
#include "engine/effects/module.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/core/log.h"
#include "engine/effects/corona.h"
#include "engine/effects/emitter.h"
#include "engine/render/camera.h"
#include "engine/render/kinds.h"
#include "engine/render/view.h"
#include "engine/scene/world.h"

namespace {

TShader* ParticleShader() {
  static TShader* shader = nullptr;
  if (!shader) {
    shader = LoadShader("abstract::particles.vert", "abstract::particles.frag", "", 120);
    if (!shader) AppLog("Particle shader does not exist.", kLogError);
    shader->AddRef();
  }
  return shader;
}

void SetUniform(unsigned program, const char* name, int count, const float* v) {
  const GLint at = glGetUniformLocation(program, name);
  if (at < 0) return;
  if (count == 1) glUniform1f(at, v[0]);
  if (count == 2) glUniform2f(at, v[0], v[1]);
}

// The material, when there is one, gives the shader (else the built-in
// one), the textures, the blend and depth state.
void DrawEmitter(TEmitter* e) {
  if (e->needsReset || e->intensity <= 0 || e->particleLife.empty()) return;
  TMaterial* m = static_cast<TMaterial*>(e->material);
  TMaterialReference* mr = m ? m->reference : nullptr;
  TShader* shader = (mr && mr->shader) ? mr->shader : ParticleShader();
  SetShader(shader);
  const unsigned program = shader->reference->program;
  const GLint offsets = glGetUniformLocation(program, "particleoffset");
  const float corners[8] = {1, 1, 1, -1, -1, -1, -1, 1};
  if (offsets >= 0) glUniform2fv(offsets, 4, corners);
  if (e->world && e->world->updateTicks != e->tweenTicks) {
    e->tweenTicks = e->world->updateTicks;
    e->Tween();
  }
  const TParticleUniforms u = ParticleUniformsOf(*e);
  SetUniform(program, "rotationoffset", 1, &u.rotationoffset);
  SetUniform(program, "particlecount", 1, &u.particlecount);
  SetUniform(program, "rotationspeed", 1, &u.rotationspeed);
  SetUniform(program, "particlecycle", 1, &u.particlecycle);
  SetUniform(program, "particletick", 1, &u.particletick);
  SetUniform(program, "particleradius", 2, u.particleradius);
  if (mr) {
    m->Enable();
    glColor4f(mr->color.x, mr->color.y, mr->color.z, mr->color.w);
  } else {
    glColor4f(1, 1, 1, 1);
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(4, GL_FLOAT, 0, e->vertices.data());
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, e->colors.data());
  glDrawArrays(GL_QUADS, 0, GLsizei(e->vertices.size() / 4));
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glColor4f(1, 1, 1, 1);
  if (mr) m->Disable();
  SetShader(nullptr);
}

void DrawEmitters(TView& view, const std::vector<TEntity*>& queued) {
  if (queued.empty()) return;
  std::vector<TEmitter*> list;
  list.reserve(queued.size());
  for (TEntity* e : queued) list.push_back(static_cast<TEmitter*>(e));
  // Farthest first, so that nearer particles blend over farther ones.
  const TVec3 eye = view.camera->mat.Translation();
  auto distance = [&](TEmitter* e) { return (TVec3(e->aabb.cx, e->aabb.cy, e->aabb.cz) - eye).Length(); };
  std::stable_sort(list.begin(), list.end(), [&](TEmitter* a, TEmitter* b) { return distance(a) > distance(b); });
  glDisable(GL_CULL_FACE);
  for (TEmitter* e : list) DrawEmitter(e);
  glEnable(GL_CULL_FACE);
}

void DrawCoronas(TView& view, const std::vector<TEntity*>& queued) {
  for (TEntity* e : queued) {
    auto* c = static_cast<TCorona*>(e);
    c->DropFreedCameras();
    if (c->valid) c->Draw(view);
  }
}

}  // namespace

void EffectsModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  TDrawKind kind;
  // Particles blend over the opaque scene. An emitter with a material is
  // drawn only when the material sorts by depth; one without a material is
  // drawn with the built-in shader. They cast no shadows.
  kind.order = TDrawOrder::Blended;
  kind.queue = [](TView& view, TEntity* e) {
    if (view.shadowPass) return false;
    auto* m = static_cast<TMaterial*>(e->material);
    return !(m && m->reference && !m->reference->zsort);
  };
  kind.draw = DrawEmitters;
  kind.queryWithGeometry = true;
  RegisterDrawKind(CLASS_EMITTER, kind);

  // Coronas are light, not surfaces: drawn over everything, and lights
  // rendering shadow maps skip them.
  TDrawKind corona;
  corona.order = TDrawOrder::Overlay;
  corona.queue = [](TView& view, TEntity*) { return !view.shadowPass; };
  corona.draw = DrawCoronas;
  RegisterDrawKind(CLASS_CORONA, corona);
}
