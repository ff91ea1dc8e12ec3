// Debug drawing: outlines of light volumes, of the boxes of visible entities
// and groups and of the bodies' collision shapes, over the geometry of the
// camera that asked for them.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/anim/animation.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/bodies/body.h"
#include "engine/physics/collision_tree.h"
#include "engine/scene/world.h"
#include "engine/render/batch.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/scene/entity.h"

namespace {
// Loaded on first use and held by a reference until ReleaseGuideShader drops it.
TShader* gGuideShader = nullptr;
TShader* GuideShader() {
  TShader*& s = gGuideShader;
  // A failed load leaves null, so the next call tries again.
  if (!s) {
    s = LoadShader("abstract::guide.vert", "abstract::guide.frag", "", 120);
    if (s) s->AddRef();
  }
  return s;
}
void Line(const TVec3& a, const TVec3& b) {
  glVertex3f(a.x, a.y, a.z);
  glVertex3f(b.x, b.y, b.z);
}
}  // namespace

// DoMatrix pushes the modelview that is popped at the end. Depth testing is off so bones show
// through geometry. Only bones that have a parent and are not hidden get a line.
void TCamera::DrawBones(TBuffer* target) {
  TWorld* w = world;
  if (!w) return;
  DoMatrix(target);
  SetShader(GuideShader());
  glDisable(GL_DEPTH_TEST);
  glColor4f(0, 0, 1, 1);
  glBegin(GL_LINES);
  for (TEntity* e : w->entities)
    if (dynamic_cast<TBone*>(e) && e->parent && !e->Hidden()) Line(e->parent->mat.Translation(), e->mat.Translation());
  glEnd();
  glColor4f(1, 1, 1, 1);
  glEnable(GL_DEPTH_TEST);
  SetShader(nullptr);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  CheckPassGLErrors("bone drawing");
}

void DrawBones(TCamera* camera) {
  // A command of its own, after the frame: it draws into the current buffer.
  if (camera) camera->DrawBones(CurrentBuffer());
}

void ReleaseGuideShader() {
  // The global is cleared before the release, so a later GuideShader call loads the shader afresh.
  if (TShader* s = std::exchange(gGuideShader, nullptr)) s->Release();
}

void TCamera::DrawLightHelpers() {
  SetShader(GuideShader());
  glColor4f(1, 1, 0, 1);
  glBegin(GL_LINES);
  // Each point light gets three 16-segment circles of radius range, in the XZ, XY and YZ planes,
  // plus three axis lines of length 2 times range through its centre.
  for (TLight* l : PointLightDrawQueue) {
    TVec3 c = l->mat.Translation();
    float r = l->range;
    for (int axis = 0; axis < 3; ++axis)
      for (int k = 0; k < 16; ++k) {
        float a0 = 2 * kPi * k / 16, a1 = 2 * kPi * (k + 1) / 16;
        auto pt = [&](float a) {
          float u = std::cos(a) * r, v = std::sin(a) * r;
          return axis == 0 ? c + TVec3{u, 0, v} : axis == 1 ? c + TVec3{u, v, 0} : c + TVec3{0, u, v};
        };
        Line(pt(a0), pt(a1));
      }
    Line(c - TVec3{r, 0, 0}, c + TVec3{r, 0, 0});
    Line(c - TVec3{0, r, 0}, c + TVec3{0, r, 0});
    Line(c - TVec3{0, 0, r}, c + TVec3{0, 0, r});
  }
  for (TLight* l : SpotLightDrawQueue) {
    // The rim radius is tan(outer cone angle) times range, at distance range along local z. For
    // example, 45 degrees and range 10 give a radius of 10. Step 16 repeats step 0 to close the
    // ring.
    float r = l->range, rad = std::tan(l->outerconeangle * kDegToRad) * r;
    TVec3 o = l->mat.TimesPoint({0, 0, 0});
    TVec3 prev;
    for (int k = 0; k <= 16; ++k) {
      float a = 2 * kPi * k / 16;
      TVec3 p = l->mat.TimesPoint({std::cos(a) * rad, std::sin(a) * rad, r});
      Line(o, p);
      if (k) Line(prev, p);
      prev = p;
    }
    TVec3 end = l->mat.TimesPoint({0, 0, r});
    Line(o, end);
    Line(l->mat.TimesPoint({-1, 0, r}), l->mat.TimesPoint({1, 0, r}));
    Line(l->mat.TimesPoint({0, -1, r}), l->mat.TimesPoint({0, 1, r}));
  }
  glEnd();
  glColor4f(1, 1, 1, 1);
  SetShader(nullptr);
}

// Corners are indexed by bit as in the frustum corner count. The edge pairs differ in one bit: the
// first four run along x, the next four along y and the last four along z. The colour is left to
// the caller.
void DrawBoxOutline(const TAABB& box) {
  SetShader(GuideShader());
  TVec3 c[8];
  for (int k = 0; k < 8; ++k) c[k] = {(k & 1) ? box.x1 : box.x0, (k & 2) ? box.y1 : box.y0, (k & 4) ? box.z1 : box.z0};
  static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  glBegin(GL_LINES);
  for (auto& e : kEdges) Line(c[e[0]], c[e[1]]);
  glEnd();
}

// The box of every entity this camera found visible (and did not hide by
// occlusion), whatever its kind, and of every light it draws.
void TCamera::DrawAABBs() {
  glColor4f(0.5f, 0.5f, 1, 1);
  for (TEntity* e : visibleEntities)
    if (e && e->valid && !e->Hidden()) DrawBoxOutline(e->aabb);
  for (TLight* l : lightDrawQueue) DrawBoxOutline(l->aabb);
  glColor4f(1, 1, 1, 1);
  SetShader(nullptr);
}

namespace {
// Every edge of the shape's triangles (trees: their faces; compounds: their
// parts), placed by the matrix.
void ShapeLines(const TShape& shape, const TMat4& m) {
  // Taken three at a time; a trailing incomplete triple is skipped.
  const TTriangleSoup& t = shape.Triangles();
  for (size_t k = 0; k + 2 < t.size(); k += 3) {
    const TVec3 a = m.TimesPoint(t[k]), b = m.TimesPoint(t[k + 1]), c = m.TimesPoint(t[k + 2]);
    Line(a, b);
    Line(b, c);
    Line(c, a);
  }
  if (const TCollisionTree* tree = shape.Tree()) {
    const std::vector<float>& p = tree->Positions();
    const std::vector<int>& idx = tree->Indices();
    // Positions are packed as x, y, z per vertex, so index i starts at 3*i.
    auto corner = [&](int i) { return m.TimesPoint({p[3 * size_t(i)], p[3 * size_t(i) + 1], p[3 * size_t(i) + 2]}); };
    for (size_t k = 0; k + 2 < idx.size(); k += 3) {
      const TVec3 a = corner(idx[k]), b = corner(idx[k + 1]), c = corner(idx[k + 2]);
      Line(a, b);
      Line(b, c);
      Line(c, a);
    }
  }
  // Children are drawn with the same matrix as their parent shape.
  for (const auto& child : shape.Children())
    if (child) ShapeLines(*child, m);
}
}  // namespace

void DrawPhysicsShapes(const TView& view) {
  if (!view.world) return;
  SetShader(GuideShader());
  glColor4f(0, 1, 0, 1);
  glBegin(GL_LINES);
  // Iterates over a snapshot of the body list. Bodies that are invalid, hidden, shapeless or
  // without a simulation body are skipped.
  for (TEntity* e : view.world->bodies.Snapshot()) {
    TBody* b = AsBody(e);
    if (!b || !b->valid || b->Hidden() || !b->shape || !b->Physics()) continue;
    // Where the simulation has the body, which is what collides.
    ShapeLines(*b->shape, b->Physics()->GetMatrix());
  }
  glEnd();
  glColor4f(1, 1, 1, 1);
  SetShader(nullptr);
}
