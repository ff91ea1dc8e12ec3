// Occlusion queries: each entity or group keeps, per camera, its newest
// query and the one before, so a result is read a frame late without
// waiting on the device.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "engine/assets/shader.h"
#include "engine/core/log.h"
#include "engine/render/batch.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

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

// The proxies are closed and convex, with the meshes' winding. Seen from
// outside, every pixel where a back face passes the depth test also has a
// passing front face in front of it, so only front faces need rasterizing,
// which halves the query's fill. That holds while no front face is cut by
// the near plane: the proxy (the box grown by `grow`) must stay farther from
// the eye than the near plane's corners. Orthographic views keep both faces.
bool FrontFacesSuffice(const TAABB& box, float grow, TCamera* cam) {
  const float* p = cam->projectionmatrix.Pointer();
  if (p[15] != 0.0f || p[0] == 0.0f || p[5] == 0.0f) return false;
  const float corner = cam->nearRange * std::sqrt(1.0f + 1.0f / (p[0] * p[0]) + 1.0f / (p[5] * p[5]));
  return !box.IntersectsPoint(cam->mat.Translation(), corner + grow + 0.01f);
}

// Issues a new query drawing `draw` unless the last one is still pending.
template <class K, class F>
void Perform(std::unordered_map<K*, PerCamera>& m, K* k, TCamera* cam, TFrameStats* stats, bool frontOnly, F draw) {
  Slots& s = m[k][cam];
  if (stats) ++stats->queriesPerformed;
  if (s.q[0] && !s.q[0]->Available()) return;
  TQuery* q = s.q[1];
  if (q)
    q->Reset();
  else
    q = new TQuery;
  SetShader(nullptr);
  q->DrawBegin();
  if (frontOnly) glEnable(GL_CULL_FACE);  // the camera's winding is still set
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
  if (!cam)
    m.erase(it);
  else
    it->second.erase(cam);
}

void EntityPerformQuery(TEntity* e, TCamera* cam, TFrameStats* stats) {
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
  // A light's volume facets reach up to 4% past its range.
  const float extent = std::max({e->aabb.w, e->aabb.h, e->aabb.d});
  const bool frontOnly =
      light ? FrontFacesSuffice(e->aabb, 0.05f * extent, cam) : FrontFacesSuffice(e->aabb, 1.0f, cam);
  Perform(EntityQueries(), e, cam, stats, frontOnly, [&] {
    if (light)
      light->DrawVolume();
    else
      DrawBoxProxy(e->aabb);
  });
}

bool GroupQueryReady(TGroup* g, TCamera* cam) { return Ready(Find(GroupQueries(), g, cam)); }
bool GroupOccluded(TGroup* g, TCamera* cam) { return Occluded(Find(GroupQueries(), g, cam)); }

void GroupPerformQuery(TGroup* g, TCamera* cam, TFrameStats* stats) {
  if (!OcclusionCullingEnabled() || !g->valid) return;
  if (CameraInside(g->aabb, cam)) {
    ClearGroupQueriesFor(g, cam);
    return;
  }
  Perform(GroupQueries(), g, cam, stats, FrontFacesSuffice(g->aabb, 1.0f, cam), [&] { DrawBoxProxy(g->aabb); });
}

void ClearGroupQueriesFor(TGroup* g, TCamera* cam) {
  auto& m = GroupQueries();
  auto it = m.find(g);
  if (it == m.end()) return;
  if (!cam)
    m.erase(it);
  else
    it->second.erase(cam);
}

void ForgetQueriesOfCamera(TCamera* cam) {
  for (auto& [e, pc] : EntityQueries()) pc.erase(cam);
  for (auto& [g, pc] : GroupQueries()) pc.erase(cam);
}

void ClearAllQueries() {
  EntityQueries().clear();
  GroupQueries().clear();
}
