// Instance batches (instanced drawing through a float texture on unit 10, or
// one draw per instance), and the occlusion queries with their bookkeeping.
#include "engine/render/batch.h"

#include <GL/glew.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

// ---- TBatch ------------------------------------------------------------------------

void TBatch::Clear() {
  instance_count = 0;
  std::fill(instanceAnimMatrixArray.begin(), instanceAnimMatrixArray.end(), nullptr);
  useconditionalrender = 0;
  sortdist = 0;
}

void TBatch::AddInstance(const float* matrix, const float* boneMatrices, const TVec4* color) {
  if (instanceMatrix.empty()) instanceMatrix.assign(size_t(maxinstances) * 16, 0.0f);
  if (instance_count >= maxinstances) {
    instanceMatrix.resize(size_t(maxinstances) * 2 * 16);
    if (!instanceAnimMatrixArray.empty()) instanceAnimMatrixArray.resize(size_t(maxinstances) * 2, nullptr);
    maxinstances *= 2;
  }
  float* slot = &instanceMatrix[size_t(instance_count) * 16];
  std::copy_n(matrix, 16, slot);
  slot[3] = color ? color->x : 1.0f;
  slot[7] = color ? color->y : 1.0f;
  slot[11] = color ? color->z : 1.0f;
  slot[15] = color ? color->w : 1.0f;
  if (boneMatrices) {
    if (instanceAnimMatrixArray.empty()) instanceAnimMatrixArray.assign(size_t(maxinstances), nullptr);
    instanceAnimMatrixArray[size_t(instance_count)] = boneMatrices;
  }
  ++instance_count;
}

void TBatch::AddInstances(const float* records, int count) {
  if (count <= 0) return;
  if (instanceMatrix.empty()) instanceMatrix.assign(size_t(std::max(count, maxinstances)) * 16, 0.0f);
  if (instance_count + count >= maxinstances) {
    maxinstances += count;
    instanceMatrix.resize(size_t(maxinstances) * 16);
    if (!instanceAnimMatrixArray.empty()) instanceAnimMatrixArray.resize(size_t(maxinstances), nullptr);
  }
  if (instanceMatrix.size() < size_t(instance_count + count) * 16)
    instanceMatrix.resize(size_t(instance_count + count) * 16);
  std::copy_n(records, size_t(count) * 16, &instanceMatrix[size_t(instance_count) * 16]);
  instance_count += count;
}

TBatch* BatchOf(TSurface* s) {
  if (!s->batch) {
    TBatch* b = new TBatch;
    b->AddRef();  // the surface releases it
    s->batch = b;
  }
  return static_cast<TBatch*>(s->batch);
}

int UseInstancing(TSurface* s) {
  if (s->boneindicearray) return 0;
  if (!InstancingSupported()) return 0;
  if (s->material && s->material->reference && s->material->reference->DrawCallback) return 0;
  return 1;
}

namespace {
int NextPow2(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}
int Log2(int v) {
  int l = 0;
  while ((1 << l) < v) ++l;
  return l;
}

// Float textures 64 texels wide, one per power-of-two height.
unsigned InstanceTexture(int rows) {
  static std::map<int, unsigned> cache;
  int key = Log2(rows);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  unsigned tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 64, 1 << key, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  cache[key] = tex;
  return tex;
}

void UploadRows(unsigned tex, const float* data, int rows) {
  glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, rows, GL_RGBA, GL_FLOAT, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glActiveTexture(GL_TEXTURE0);
}

TShader* DefaultShader(int shadow) {
  static TShader* normal = nullptr;
  static TShader* shadowShader = nullptr;
  TShader*& s = shadow ? shadowShader : normal;
  if (!s) {
    s = shadow ? LoadShader("abstract::mesh_shadow.vert", "", "", 120)
               : LoadShader("abstract::mesh.vert", "abstract::mesh.frag", "", 120);
    if (!s) RuntimeError("Failed to load shader.");
    s->AddRef();
  }
  return s;
}

void SetUniformF(TShader* sh, TUniform* TShaderReference::*field, float v) {
  if (sh && sh->reference && sh->reference->*field) (sh->reference->*field)->SetFloat(v);
}
}  // namespace

int InstanceTextureRows(int count, int passes) {
  if (passes > 1) return NextPow2(MaxBatchSize());
  return std::max(64, NextPow2(count));
}

void DrawBatch(TSurface* surface, int shadowmode) {
  TBatch* b = static_cast<TBatch*>(surface->batch);
  if (!b || b->instance_count == 0) return;
  const int instanced = UseInstancing(surface);
  TMaterial* material = surface->material;
  TMaterialReference* mr = material ? material->reference : nullptr;
  bool cullOff = false;
  int alphaTest = 0;
  if (mr) {
    if (!shadowmode) {
      material->Enable();
    } else {
      if (!mr->castshadows) return;
      if (mr->shadowshader && mr->shadowshader->reference && mr->shadowshader->reference->compiled == 1 &&
          mr->texture[0]) {
        mr->texture[0]->Bind(0);
        alphaTest = 1;
      }
      if (mr->cullface == 0) {
        glDisable(GL_CULL_FACE);
        cullOff = true;
      }
    }
  }
  if (TWorld* w = CurrentWorld()) {
    w->MeshesDrawn += b->instance_count;
    w->BatchesDrawn += 1;
  }
  TShader* shader = mr ? (shadowmode ? mr->shadowshader : mr->shader) : nullptr;
  if (!shader) shader = DefaultShader(shadowmode);
  SetShader(shader);
  TShaderReference* ref = shader->reference;
  TWorld* w = CurrentWorld();

  if (!instanced) {
    if (shadowmode) surface->ShadowBegin(alphaTest);
    else surface->DrawBegin();
    if (w) w->BatchPassesDrawn += 1;
    SetUniformF(shader, &TShaderReference::uniform_instancepasssize, 0.0f);
    bool boneTextureBound = false;
    int boneRows = 0;
    for (int i = 0; i < b->instance_count; ++i) {
      if (ref && ref->uniform_meshmatrix) ref->uniform_meshmatrix->SetMat4(&b->instanceMatrix[size_t(i) * 16]);
      const float* bones =
          size_t(i) < b->instanceAnimMatrixArray.size() ? b->instanceAnimMatrixArray[size_t(i)] : nullptr;
      if (bones && surface->bonecount > 0) {
        if (!boneTextureBound) {
          boneRows = std::max(64, NextPow2(surface->bonecount));
          unsigned tex = InstanceTexture(boneRows);
          glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
          glBindTexture(GL_TEXTURE_2D, tex);
          glActiveTexture(GL_TEXTURE0);
          SetUniformF(shader, &TShaderReference::uniform_bonecount, float(boneRows));
          boneTextureBound = true;
        }
        UploadRows(InstanceTexture(boneRows), bones, surface->bonecount);
      }
      if (mr && mr->DrawCallback) mr->DrawCallback(material);
      surface->DrawMid();
    }
    if (shadowmode) surface->ShadowEnd();
    else surface->DrawEnd();
  } else {
    const int indices = surface->indicearray ? surface->indicearray->Count() : surface->CountVertices();
    CountDrawnIndices(indices * b->instance_count);
    if (shadowmode) surface->ShadowBegin(alphaTest);
    else surface->DrawBegin();
    const int maxBatch = MaxBatchSize();
    const int passes = (b->instance_count + maxBatch - 1) / maxBatch;
    if (w) w->BatchPassesDrawn += passes;
    const int rows = InstanceTextureRows(b->instance_count, passes);
    const unsigned tex = InstanceTexture(rows);
    glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
    glBindTexture(GL_TEXTURE_2D, tex);
    glActiveTexture(GL_TEXTURE0);
    SetUniformF(shader, &TShaderReference::uniform_instancepasssize, float(rows));
    for (int p = 0; p < passes; ++p) {
      const int first = p * maxBatch;
      const int n = std::min(maxBatch, b->instance_count - first);
      UploadRows(tex, &b->instanceMatrix[size_t(first) * 16], n);
      SetUniformF(shader, &TShaderReference::uniform_instanceoffset, float(first));
      if (surface->indicearray && surface->indicearray->Count() > 0) {
        TElementArray* ea = surface->indicearray.get();
        const void* ptr = ea->buffer ? nullptr : ea->data.data();
        glDrawElementsInstancedARB(GLenum(ea->mode), ea->Count(), GLenum(ea->type_), ptr, n);
      } else {
        glDrawArraysInstancedARB(GLenum(surface->mode), 0, surface->CountVertices(), n);
      }
    }
    if (shadowmode) surface->ShadowEnd();
    else surface->DrawEnd();
  }
  if (mr) {
    if (!shadowmode) material->Disable();
    else if (cullOff) glEnable(GL_CULL_FACE);
  }
}

// ---- TQuery ---------------------------------------------------------------------------

namespace {
bool gQueryActive = false;
std::vector<unsigned> gQueryPool;
}  // namespace

TQuery::TQuery() {
  if (gQueryActive) RuntimeError("Query is still active.");
  if (!gQueryPool.empty()) {
    id = gQueryPool.back();
    gQueryPool.pop_back();
  } else {
    glGenQueriesARB(1, &id);
  }
  Reset();
}

TQuery::~TQuery() {
  if (id) {
    if (gQueryPool.size() == gQueryPool.capacity()) gQueryPool.reserve(std::max<size_t>(1, gQueryPool.capacity() * 2));
    gQueryPool.push_back(id);
  }
}

void TQuery::Reset() {
  _available = 0;
  result = -1;
  pixels = 10;
  counter_bits = 0;
  everdrawn = 0;
}

void TQuery::DrawBegin() {
  if (gQueryActive) RuntimeError("Query is still active.");
  everdrawn = 1;
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(-1, -1);
  glBeginQueryARB(GL_SAMPLES_PASSED_ARB, id);
  gQueryActive = true;
}

void TQuery::DrawEnd() {
  if (!gQueryActive) RuntimeError("No query is active.");
  glEndQueryARB(GL_SAMPLES_PASSED_ARB);
  glEnable(GL_CULL_FACE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  gQueryActive = false;
}

int TQuery::Available() {
  if (!everdrawn) return 0;
  if (_available) return 1;
  GLuint v = 0;
  glGetQueryObjectuivARB(id, GL_QUERY_RESULT_AVAILABLE_ARB, &v);
  _available = v ? 1 : 0;
  return _available;
}

int TQuery::GetResult() {
  if (!everdrawn || !Available()) return 0;
  if (result < 0) {
    GLuint v = 0;
    glGetQueryObjectuivARB(id, GL_QUERY_RESULT_ARB, &v);
    result = int(v);
  }
  return result;
}

// ---- occlusion bookkeeping -------------------------------------------------------------

namespace {
struct Slots {
  TQuery* q[2] = {nullptr, nullptr};
  ~Slots() {
    delete q[0];
    delete q[1];
  }
  Slots() = default;
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
};
using PerCamera = std::map<TCamera*, Slots>;
std::unordered_map<TEntity*, PerCamera>& EntityQueries() {
  static std::unordered_map<TEntity*, PerCamera> m;
  return m;
}
std::unordered_map<TGroup*, PerCamera>& GroupQueries() {
  static std::unordered_map<TGroup*, PerCamera> m;
  return m;
}

template <class K>
Slots* Find(std::unordered_map<K*, PerCamera>& m, K* k, TCamera* cam) {
  auto it = m.find(k);
  if (it == m.end()) return nullptr;
  auto jt = it->second.find(cam);
  return jt == it->second.end() ? nullptr : &jt->second;
}

bool Ready(Slots* s) { return !s || !s->q[0] || s->q[0]->Available(); }

bool Occluded(Slots* s) {
  if (!OcclusionCullingEnabled() || !s) return false;
  for (TQuery* q : s->q)
    if (q && q->Available()) return q->GetResult() < 4;
  return false;
}

// Issues a new query drawing `draw` unless the last one is still pending.
template <class K, class F>
void Perform(std::unordered_map<K*, PerCamera>& m, K* k, TCamera* cam, F draw) {
  Slots& s = m[k][cam];
  if (TWorld* w = CurrentWorld()) ++w->queriesperformed;
  if (s.q[0] && !s.q[0]->Available()) return;
  TQuery* q = s.q[1];
  if (q) q->Reset();
  else q = new TQuery;
  SetShader(nullptr);
  q->DrawBegin();
  draw();
  q->DrawEnd();
  s.q[1] = s.q[0];
  s.q[0] = q;
}

void DrawBoxProxy(const TAABB& box) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(box.cx, box.cy, box.cz);
  glScalef(box.w + 2, box.h + 2, box.d + 2);
  DrawProxyCube();
  glPopMatrix();
}

bool CameraInside(const TAABB& box, TCamera* cam) {
  return box.IntersectsPoint(cam->mat.Translation(), cam->nearRange + 0.001f + 2.0f);
}
}  // namespace

bool EntityQueryReady(TEntity* e, TCamera* cam) { return Ready(Find(EntityQueries(), e, cam)); }
int EntityOcclusionCulled(TEntity* e, TCamera* cam) { return Occluded(Find(EntityQueries(), e, cam)) ? 1 : 0; }

void EntityClearQueries(TEntity* e, TCamera* cam) {
  auto& m = EntityQueries();
  auto it = m.find(e);
  if (it == m.end()) return;
  if (!cam) m.erase(it);
  else it->second.erase(cam);
}

void EntityPerformQuery(TEntity* e, TCamera* cam) {
  if (!OcclusionCullingEnabled()) return;
  if (!e->valid) {
    EntityClearQueries(e, nullptr);
    return;
  }
  TLight* light = dynamic_cast<TLight*>(e);
  if (light && light->VolumeContainsPoint(cam->mat.Translation(), cam->nearRange + 0.001f + 2.0f)) {
    EntityClearQueries(e, cam);
    return;
  }
  if (!light && CameraInside(e->aabb, cam)) {
    EntityClearQueries(e, cam);
    return;
  }
  Perform(EntityQueries(), e, cam, [&] {
    if (light) light->DrawVolume();
    else DrawBoxProxy(e->aabb);
  });
}

bool GroupQueryReady(TGroup* g, TCamera* cam) { return Ready(Find(GroupQueries(), g, cam)); }
bool GroupOccluded(TGroup* g, TCamera* cam) { return Occluded(Find(GroupQueries(), g, cam)); }

void GroupPerformQuery(TGroup* g, TCamera* cam) {
  if (!OcclusionCullingEnabled() || !g->valid) return;
  if (CameraInside(g->aabb, cam)) {
    ClearGroupQueriesFor(g, cam);
    return;
  }
  Perform(GroupQueries(), g, cam, [&] { DrawBoxProxy(g->aabb); });
}

void ClearGroupQueriesFor(TGroup* g, TCamera* cam) {
  auto& m = GroupQueries();
  auto it = m.find(g);
  if (it == m.end()) return;
  if (!cam) m.erase(it);
  else it->second.erase(cam);
}

void ForgetQueriesOfCamera(TCamera* cam) {
  for (auto& [e, pc] : EntityQueries()) pc.erase(cam);
  for (auto& [g, pc] : GroupQueries()) pc.erase(cam);
}

void ClearAllQueries() {
  EntityQueries().clear();
  GroupQueries().clear();
}
