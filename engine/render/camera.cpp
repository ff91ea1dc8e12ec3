// Cameras: projection, viewport, frustum, project/unproject, and the order of
// a camera's passes (DrawBegin, DrawMid, DrawEnd).
#include "engine/render/camera.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/render/batch.h"
#include "engine/render/buffer.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {
TCamera* gCurrentCamera = nullptr;
// The current camera. DrawBegin sets it, and SetCurrentCamera can set it directly. The destructor
// and Free reset it to null when they take away the camera it points at.
int gFrameCounter = 0;

// Reads three consecutive floats, such as one row of frustumpoints, as a vector.
TVec3 P(const float* v) { return {v[0], v[1], v[2]}; }
}  // namespace

TCamera* CurrentCamera() { return gCurrentCamera; }
int FrameCounter() { return gFrameCounter; }
void AdvanceFrameCounter() { ++gFrameCounter; }
void SetCurrentCamera(TCamera* c) { gCurrentCamera = c; }

// Orders by higher order first, then by larger squared distance (back to front), then by lower
// serial, so equal objects keep a fixed order. For example, with equal order, distsqrd 25 goes
// before distsqrd 9.
bool TZSortCompare::operator()(const TZSortObject& a, const TZSortObject& b) const {
  if (a.order != b.order) return a.order > b.order;
  if (a.distsqrd != b.distsqrd) return a.distsqrd > b.distsqrd;
  return a.serial < b.serial;
}

// ---- matrices ------------------------------------------------------------------------

TMat4 ViewMatrix(const TMat4& entityMatrix) { return TMat4::FromScale({1, 1, -1}).Times(entityMatrix.Inverse()); }

// A null camera only clears hasCamera, and the other fields keep their last values. Ambient light
// is written only when a world is given.
void PublishCamera(TCamera* cam, const TWorld* world) {
  TShaderEnvironment& env = ShaderEnvironment();
  if (!cam) {
    env.hasCamera = false;
    return;
  }
  env.hasCamera = true;
  env.nearRange = cam->nearRange;
  env.farRange = cam->farRange;
  env.zoom = cam->zoom;
  env.cameraMatrix = cam->mat;
  env.cameraInverseMatrix = cam->glInverseMatrix;
  env.modelViewProjection = cam->modelviewprojectionmatrix;
  if (world) env.ambient = {world->AmbientLight.x, world->AmbientLight.y, world->AmbientLight.z, 1};
}

// ---- TCamera -----------------------------------------------------------------------

TCamera::TCamera() {
  // The link is kept so that Free can take the camera out of the world's list without a search.
  if (world) cameraLink = world->cameras.AddFirst(this);
  SetKey("class", "Camera");
  // Sets theta to 1 as well, which is the 45-degree half-angle.
  SetZoom(1);
  if (world && world->root) SetGroup(world->root, 0);
}

TCamera::~TCamera() {
  if (gCurrentCamera == this) gCurrentCamera = nullptr;
  delete cullposition;
}

int TCamera::GetClass() const { return CLASS_CAMERA; }

TList<TEntity>::Link TCamera::AddToGroup(TGroup* g) { return g->cameras.AddFirst(this); }

void TCamera::UpdateAABB() {
  // A camera's box is its frustum's; before the first frustum it is a point.
  if (frustumValid) {
    aabb = TAABB::FromCloud(8, &frustumpoints[0][0]);
  } else {
    TVec3 p = mat.Translation();
    aabb.x0 = aabb.x1 = p.x;
    aabb.y0 = aabb.y1 = p.y;
    aabb.z0 = aabb.z1 = p.z;
    aabb.Update();
  }
}

void TCamera::CopyCameraTo(TCamera* c) {
  c->zoom = zoom;
  c->aspect = aspect;
  c->clsmode = clsmode;
  c->clscolor = clscolor;
  c->projMode = projMode;
  c->theta = theta;
  c->nearRange = nearRange;
  c->farRange = farRange;
  for (int i = 0; i < 4; ++i) c->viewport[i] = viewport[i];
  c->viewportSpecified = viewportSpecified;
}

TEntity* TCamera::Copy(int recursive) {
  TCamera* c = new TCamera;
  CopyCameraTo(c);
  CopyTo(c, recursive);
  return c;
}

// It unlinks the camera and forgets its occlusion queries before the base Free runs, so nothing
// keeps a reference to the freed camera.
void TCamera::Free() {
  TList<TEntity>::Remove(cameraLink);
  if (gCurrentCamera == this) gCurrentCamera = nullptr;
  ForgetQueriesOfCamera(this);
  TEntity::Free();
}

void TCamera::SetViewport(int x, int y, int w, int h) {
  viewport[0] = x;
  viewport[1] = y;
  viewport[2] = w;
  viewport[3] = h;
  viewportSpecified = 1;
}

// An explicit viewport is left as it is. Without one, the target's rectangle is used, and a null
// target keeps the old rectangle. For example, 800x600 gives an aspect of 1.333, and a zero height
// falls back to 1.
void TCamera::UpdateViewport(TBuffer* b) {
  if (!viewportSpecified) {
    if (b) {
      viewport[0] = b->OffsetX();
      viewport[1] = b->OffsetY();
      viewport[2] = b->Width();
      viewport[3] = b->Height();
    }
  }
  aspect = viewport[3] > 0 ? float(viewport[2]) / float(viewport[3]) : 1.0f;
}

void TCamera::UpdateViewport() { UpdateViewport(CurrentBuffer()); }

// Zoom 2 gives theta 0.5, which halves the near-plane window and so narrows the view.
void TCamera::SetZoom(float z) {
  zoom = z;
  theta = 1.0f / z;  // tan(45 degrees) / zoom
}

// Orthographic example: viewport 800x600 at zoom 2 gives l=-200, r=200, b=-150, t=150. Perspective
// example: near 0.1, theta 1, aspect 1.333 gives l=-0.1, r=0.1, b=-0.075, t=0.075.
void TCamera::ProjectionExtents(float* l, float* r, float* b, float* t) {
  if (projMode == 2) {
    float w = float(viewport[2]), h = float(viewport[3]);
    *l = -w / 2 / zoom;
    *r = w / 2 / zoom;
    *b = -h / 2 / zoom;
    *t = h / 2 / zoom;
  } else {
    *l = -nearRange * theta;
    *r = nearRange * theta;
    *b = -nearRange * theta / aspect;
    *t = nearRange * theta / aspect;
  }
}

// Any mode other than 2, including 0, gets a perspective matrix here. LoadProjection is what skips
// mode 0.
TMat4 TCamera::ProjectionMatrix() {
  float l, r, b, t;
  ProjectionExtents(&l, &r, &b, &t);
  if (projMode == 2) return OrthoMatrix(l, r, b, t, nearRange, farRange);
  return PerspectiveMatrix(l, r, b, t, nearRange, farRange);
}

// Corners 0 to 3 lie on the near plane and 4 to 7 on the far plane, in the order top-left,
// top-right, bottom-right, bottom-left. They are kept in camera space and, through mat, in world
// space.
void TCamera::UpdateFrustum() {
  const float n = nearRange, f = farRange;
  float c[8][3];
  if (projMode == 2) {
    // The box of the projection itself: the side planes are parallel.
    float l, r, b, t;
    ProjectionExtents(&l, &r, &b, &t);
    const float xs[4] = {l, r, r, l}, ys[4] = {t, t, b, b};
    for (int i = 0; i < 4; ++i) {
      c[i][0] = xs[i];
      c[i][1] = ys[i];
      c[i][2] = n;
      c[i + 4][0] = xs[i];
      c[i + 4][1] = ys[i];
      c[i + 4][2] = f;
    }
  } else {
    const float t = theta, a = aspect;
    const float sx[4] = {-1, 1, 1, -1}, sy[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; ++i) {
      // The window grows with depth. With n=0.1, f=1000 and theta 1, the half-width is 0.1 at the
      // near plane and 1000 at the far plane.
      c[i][0] = sx[i] * n * t;
      c[i][1] = sy[i] * n * t / a;
      c[i][2] = n;
      c[i + 4][0] = sx[i] * f * t;
      c[i + 4][1] = sy[i] * f * t / a;
      c[i + 4][2] = f;
    }
  }
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) localfrustumpoints[i][k] = c[i][k];
    TVec3 w = mat.TimesPoint({c[i][0], c[i][1], c[i][2]});
    frustumpoints[i][0] = w.x;
    frustumpoints[i][1] = w.y;
    frustumpoints[i][2] = w.z;
  }
  TVec3 Pk[8];
  for (int i = 0; i < 8; ++i) Pk[i] = P(frustumpoints[i]);
  TVec3 C = mat.Translation();
  // Plane 0 is the near plane and plane 1 the far one. Planes 2 to 5 are the top, bottom, right
  // and left sides. In perspective the side planes pass through the camera position C, which is
  // the apex of the pyramid.
  plane[0] = TPlane::FromTriangle(Pk[0], Pk[2], Pk[1]);
  plane[1] = TPlane::FromTriangle(Pk[7], Pk[5], Pk[6]);
  if (projMode == 2) {
    plane[2] = TPlane::FromTriangle(Pk[0], Pk[5], Pk[4]);
    plane[3] = TPlane::FromTriangle(Pk[3], Pk[7], Pk[6]);
    plane[4] = TPlane::FromTriangle(Pk[1], Pk[6], Pk[5]);
    plane[5] = TPlane::FromTriangle(Pk[0], Pk[4], Pk[7]);
  } else {
    plane[2] = TPlane::FromTriangle(C, Pk[5], Pk[4]);
    plane[3] = TPlane::FromTriangle(C, Pk[7], Pk[6]);
    plane[4] = TPlane::FromTriangle(C, Pk[6], Pk[5]);
    plane[5] = TPlane::FromTriangle(C, Pk[4], Pk[7]);
  }
  // The planes must face inwards whatever the handedness of the matrix: test
  // against the frustum's centre.
  TVec3 mid;
  for (auto& p : Pk) mid = mid + p;
  mid = mid * 0.125f;
  for (auto& pl : plane)
    if (pl.DistanceToPoint(mid) < 0) pl.Invert();
  // Each row gives an edge's two corner indices, then the indices of the two planes it lies
  // between.
  const int E[12][4] = {{1, 5, 4, 2}, {4, 0, 5, 2}, {7, 3, 3, 5}, {2, 6, 4, 3}, {4, 5, 2, 1}, {6, 7, 3, 1},
                        {5, 6, 4, 1}, {4, 7, 5, 1}, {0, 1, 2, 0}, {2, 3, 3, 0}, {2, 1, 4, 0}, {0, 3, 5, 0}};
  for (int i = 0; i < 12; ++i) {
    edge[i].point[0] = Pk[E[i][0]];
    edge[i].point[1] = Pk[E[i][1]];
    edge[i].plane[0] = plane[E[i][2]];
    edge[i].plane[1] = plane[E[i][3]];
  }
  // From here on, UpdateAABB uses the frustum's box instead of a point.
  frustumValid = true;
  aabb = TAABB::FromCloud(8, &frustumpoints[0][0]);
}

// A sphere is culled when its centre is more than radius behind any plane. For example, a distance
// of -3 with radius 2 is culled, while -1.5 is kept. Empty clip-plane slots are skipped.
int TCamera::CullsPoint(const TVec3& p, float radius) {
  for (auto& pl : plane)
    if (pl.DistanceToPoint(p) < -radius) return 1;
  for (auto& cp : clipPlane)
    if (cp && cp->DistanceToPoint(p) < -radius) return 1;
  return 0;
}

// The frustum's bounding box rejects boxes cheaply. A centre inside the frustum accepts the box at
// once. Otherwise the box is culled only when it lies wholly behind one plane, so a box near a
// corner can be kept while still outside.
int TCamera::CullsAABB(const TAABB& box) {
  if (!aabb.IntersectsAABB(box)) return 1;
  if (!CullsPoint(box.Center(), 0)) return 0;
  for (auto& pl : plane)
    if (box.IntersectsPlane(pl) == -1) return 1;
  for (auto& cp : clipPlane)
    if (cp && box.IntersectsPlane(*cp) == -1) return 1;
  return 0;
}

// Bits 0, 1 and 2 of k choose the max x, y and z. For example, k=5 is (x1, y0, z1).
int TCamera::CountAABBPointsInFrustum(const TAABB& box) {
  int n = 0;
  for (int k = 0; k < 8; ++k) {
    TVec3 p{(k & 1) ? box.x1 : box.x0, (k & 2) ? box.y1 : box.y0, (k & 4) ? box.z1 : box.z0};
    if (!CullsPoint(p, 0)) ++n;
  }
  return n;
}

// Returns screen x and y, and camera-space depth in z. Perspective example: W=800, theta 1 and
// c.x/c.z of 0.5 give s.x = 0.5*400 + 400 = 600. Without an explicit viewport, the aspect of the
// last drawn frame wins.
TVec3 TCamera::FromWorld(const TVec3& p) {
  if (!viewportSpecified) UpdateViewport();
  aspect = viewport[3] > 0 ? float(viewport[2]) / float(viewport[3]) : 1.0f;
  if (!viewportSpecified && renderAspect > 0) aspect = renderAspect;
  TVec3 c = mat.Inverse().TimesPoint(p);
  const float W = float(viewport[2]), H = float(viewport[3]);
  TVec3 s;
  if (projMode == 2) {
    s.x = W / 2 + c.x * zoom;
    s.y = H / 2 - c.y * zoom;
  } else {
    s.x = c.x / c.z * W / 2 / theta + W / 2;
    s.y = H / 2 - c.y / c.z * H / 2 * aspect / theta;
  }
  s.x += float(viewport[0]);
  s.y += float(viewport[1]);
  s.z = c.z;
  return s;
}

// p.z is the camera-space depth. The y axis is flipped because screen y grows downward. For
// example, the viewport's centre pixel at depth 10 maps to camera point (0,0,10) before mat places
// it in the world.
TVec3 TCamera::ToWorld(const TVec3& p) {
  if (!viewportSpecified) UpdateViewport();
  aspect = viewport[3] > 0 ? float(viewport[2]) / float(viewport[3]) : 1.0f;
  if (!viewportSpecified && renderAspect > 0) aspect = renderAspect;
  const float W = float(viewport[2]), H = float(viewport[3]);
  const float x = p.x - float(viewport[0]), y = p.y - float(viewport[1]);
  const float u = (x - W / 2) / W * 2, v = (y - H / 2) / H * 2 / aspect;
  TVec3 c;
  if (projMode == 2) {
    c.x = W * 0.5f * u / zoom;
    c.y = H * 0.5f * v * aspect / zoom;
  } else {
    c.x = p.z * u * theta;
    c.y = p.z * v * theta;
  }
  c.y = -c.y;
  c.z = p.z;
  return mat.TimesPoint(c);
}

// Bit 2 clears colour and bit 1 clears depth. The default of 3 clears both, and 0 clears nothing.
void TCamera::ClearBuffer() {
  if (!clsmode) return;
  GLbitfield bits = 0;
  if (clsmode & 2) {
    glClearColor(clscolor.x, clscolor.y, clscolor.z, clscolor.w);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (clsmode & 1) bits |= GL_DEPTH_BUFFER_BIT;
  glClear(bits);
}

void TCamera::Draw(TView& view) {
  DrawBegin(view);
  DrawMid(view);
  DrawEnd(view);
}

// Mode 0 leaves the identity projection.
void TCamera::LoadProjection() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (projMode == 0) return;
  TMat4 pm = ProjectionMatrix();
  glLoadMatrixf(pm.Pointer());
}

// Reads the matrices back from GL, so it must run after the projection and view are loaded.
void TCamera::CaptureMatrices() {
  glGetFloatv(GL_MODELVIEW_MATRIX, modelviewmatrix.Pointer());
  glGetFloatv(GL_PROJECTION_MATRIX, projectionmatrix.Pointer());
  modelviewprojectionmatrix = projectionmatrix.Times(modelviewmatrix);
  glInverseMatrix = mat.Inverse();
}

// The order matters. Viewport and frustum come first, then lights and shadows, then GL state, and
// then visibility, which needs the matrices this pass captures and publishes.
void TCamera::DrawBegin(TView& view) {
  gCurrentCamera = this;
  OcclusionUpdateEntities.clear();
  OcclusionUpdateSpecialEntities.clear();
  OcclusionUpdateGroups.clear();
  groupdrawcount = 0;
  // The number of mirrored axes. An odd count reverses the winding, so the code at the front-face
  // call uses clockwise for 0 or 2 and counter-clockwise for 1 or 3.
  flippedaxes = (scale.x < 0) + (scale.y < 0) + (scale.z < 0);
  if (const TWorld* w = view.world) {
    float amb[4] = {w->AmbientLight.x, w->AmbientLight.y, w->AmbientLight.z, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
  }
  UpdateViewport(view.target);
  // Light cameras leave the render aspect and viewport of the last frame untouched.
  if (!islight) {
    renderAspect = aspect;
    std::copy_n(viewport, 4, renderViewport);
  }
  UpdateFrustum();
  if (!islight) DetermineVisibleLights(view);
  view.zsortobjects.clear();
  if (!islight && FrameShadowQuality() != 0) DrawShadows(view);
  ++gFrameCounter;
  // Set again so it names this camera for the rest of the pass, whatever the shadow pass left in
  // it.
  gCurrentCamera = this;
  if (WireFrameEnabled()) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glFrontFace((flippedaxes == 0 || flippedaxes == 2) ? GL_CW : GL_CCW);
  glDisable(GL_SCISSOR_TEST);
  TBuffer* b = view.target;
  // GL counts viewport y from the bottom. For example, buffer height 600 with viewport y 100 and
  // height 200 gives 600-100-200 = 300.
  glViewport(viewport[0], b ? b->Height() - viewport[1] - viewport[3] : 0, viewport[2], viewport[3]);
  LoadProjection();
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  ClearBuffer();
  glMatrixMode(GL_MODELVIEW);
  // DrawEnd pops this matrix, so each DrawBegin must be paired with a DrawEnd.
  glPushMatrix();
  TMat4 viewMatrix = ViewMatrix(mat);
  glLoadMatrixf(viewMatrix.Pointer());
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glAlphaFunc(GL_GREATER, 0.5f);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
  EnableClipPlanes();
  CaptureMatrices();
  PublishCamera(this, view.world);
  DetermineVisibleObjects(view);
  CheckPassGLErrors("visibility pass");
}

void TCamera::ClearDrawQueues(TView& view) {
  view.batchDrawQueue->clear();
  view.ClearQueues();
  lightDrawQueue.clear();
  visibleEntities.clear();
}

// Only non-light cameras issue occlusion queries. glFinish around the block makes the timer
// measure finished GPU work. Special entities are queried after the others, with depth state set
// again.
void TCamera::DrawEnd(TView& view) {
  SetShader(nullptr);
  if (!islight) {
    THighResTimer timer;
    if (PassTiming()) {
      glFinish();
      timer.Start();
    }
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    for (TEntity* e : OcclusionUpdateEntities) EntityPerformQuery(e, this, view.stats);
    for (TGroup* g : OcclusionUpdateGroups) GroupPerformQuery(g, this, view.stats);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    for (TEntity* e : OcclusionUpdateSpecialEntities) EntityPerformQuery(e, this, view.stats);
    CheckPassGLErrors("occlusion queries");
    if (PassTiming()) {
      glFinish();
      AddQueryPassMilliseconds(timer.Stop());
    }
  }
  // Emptied for light cameras too, so no queue carries over into the next pass.
  OcclusionUpdateEntities.clear();
  OcclusionUpdateSpecialEntities.clear();
  OcclusionUpdateGroups.clear();
  SetShader(nullptr);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Leaves a 2D projection for the target after the 3D pass.
  Set2DProjection(view.target);
  if (WireFrameEnabled()) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glFrontFace(GL_CW);
  DisableClipPlanes();
}

// Sets the same viewport, projection and view as DrawBegin, without clearing or other state. It
// pushes a modelview matrix that the caller must pop.
void TCamera::DoMatrix(TBuffer* b) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glViewport(viewport[0], b ? b->Height() - viewport[1] - viewport[3] : 0, viewport[2], viewport[3]);
  if (projMode != 0) {
    TMat4 pm = ProjectionMatrix();
    glLoadMatrixf(pm.Pointer());
  }
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  TMat4 view = ViewMatrix(mat);
  glLoadMatrixf(view.Pointer());
}

void TCamera::EnableClipPlanes() {
  const int maxPlanes = MaxClipPlanes();
  // Slot i always maps to GL_CLIP_PLANE0 + i. Slots past the driver's limit are neither enabled
  // here nor disabled later.
  for (int i = 0; i < 12 && i < maxPlanes; ++i) {
    if (!clipPlane[i]) continue;
    // Clip planes are given in world space; the modelview holds the view.
    double eq[4] = {clipPlane[i]->nx, clipPlane[i]->ny, clipPlane[i]->nz, clipPlane[i]->d};
    glClipPlane(GL_CLIP_PLANE0 + i, eq);
    glEnable(GL_CLIP_PLANE0 + i);
  }
}

void TCamera::DisableClipPlanes() {
  const int maxPlanes = MaxClipPlanes();
  for (int i = 0; i < 12 && i < maxPlanes; ++i)
    if (clipPlane[i]) glDisable(GL_CLIP_PLANE0 + i);
}

// Stores its own copy of the plane. A null plane clears the slot, and an index outside 0 to 11 is
// ignored.
void TCamera::SetClipPlane(int index, const TPlane* p) {
  if (index < 0 || index >= 12) return;
  if (p)
    clipPlane[index] = std::make_unique<TPlane>(*p);
  else
    clipPlane[index].reset();
}

// Runs the queued light queries once and empties the list.
void TCamera::PerformQueries(TFrameStats* stats) {
  for (TLight* l : abnormalqueries) EntityPerformQuery(l, this, stats);
  abnormalqueries.clear();
}

// ---- commands ----------------------------------------------------------------------------

TCamera* CreateCamera(TEntity* parent) {
  TCamera* c = new TCamera;
  if (parent) c->SetParent(parent, 0);
  return c;
}
void CameraRange(TCamera* c, float n, float f) {
  c->nearRange = n;
  c->farRange = f;
}
void CameraProjMode(TCamera* c, int mode) { c->projMode = mode; }
void CameraZoom(TCamera* c, float zoom) { c->SetZoom(zoom); }
void CameraClearColor(TCamera* c, const TVec4& color) { c->clscolor = color; }
void CameraClearMode(TCamera* c, int mode) { c->clsmode = mode; }
void CameraViewport(TCamera* c, int x, int y, int w, int h) { c->SetViewport(x, y, w, h); }
TVec3 CameraProject(TCamera* c, const TVec3& screen) { return c->ToWorld(screen); }
TVec3 CameraUnproject(TCamera* c, const TVec3& world) { return c->FromWorld(world); }
void SetCameraClipPlane(TCamera* c, int index, const TPlane& p) { c->SetClipPlane(index, &p); }
