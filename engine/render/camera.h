// Cameras: projection, viewport, frustum, visibility and draw queues.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/render/view.h"

class TBuffer;
class TSurface;
class TLight;
class TGroup;
class TWorld;

struct TEdge {
  TVec3 point[2];
  TPlane plane[2];
};

class TCamera;

// The camera's answers to the scene's visibility questions (group walk,
// EntityCulled): frustum, view ranges and occlusion query results.
class TCameraTester : public TVisibilityTester {
 public:
  explicit TCameraTester(TCamera* c) : cam(c) {}
  TEntity* CameraEntity() override;
  bool IsLight() const override;
  bool CullsGroup(const TAABB& box) override;
  int CountAABBPointsInFrustum(const TAABB& box) override;
  bool CullsEntity(TEntity* e) override;
  bool OcclusionCullsEntity(TEntity* e) override;
  void CountGroup() override;
  bool OcclusionCulling() const override;
  bool QueueGroupQuery(TGroup* g) override;
  bool GroupNeedsQuery(TGroup* g) override;
  bool GroupOcclusionCulled(TGroup* g) override;
  void ClearGroupQueries(TGroup* g) override;
  TCamera* cam;
};

class TCamera : public TEntity {
 public:
  TVec3* cullposition = nullptr;
  float aspect = 1;
  float zoom = 1;
  int islight = 0;
  float theta = 1;
  int projMode = 1;  // 0 not drawn, 1 perspective, 2 orthographic
  float nearRange = 0.1f;
  float farRange = 1000;
  TEdge edge[12];
  TVec4 clscolor{0, 0, 0, 1};
  int clsmode = 3;
  int viewport[4] = {0, 0, 0, 0};
  float localfrustumpoints[8][3] = {};
  float frustumpoints[8][3] = {};
  TPlane plane[6];
  int viewportSpecified = 0;
  TMat4 projectionmatrix, modelviewmatrix, modelviewprojectionmatrix;
  // Surfaces whose batches the camera's last view filled (see TView).
  std::vector<TSurface*> BatchDrawQueue;
  std::vector<TLight*> lightDrawQueue;
  std::vector<TLight*> DirectionalLightDrawQueue, PointLightDrawQueue, SpotLightDrawQueue;
  void (*DrawCameraHook)(TCamera*, int) = nullptr;
  TMat4 glInverseMatrix;
  int flippedaxes = 0;
  std::vector<TLight*> abnormalqueries;
  // Entities the last visibility walk queued for drawing (for DebugEntities).
  std::vector<TEntity*> visibleEntities;
  int cullTime = 0;
  std::vector<TEntity*> OcclusionUpdateEntities, OcclusionUpdateSpecialEntities;
  std::vector<TGroup*> OcclusionUpdateGroups;
  int groupdrawcount = 0;
  std::unique_ptr<TPlane> clipPlane[12];
  float entitydrawtime = 0, entityculltime = 0, terrainculltime = 0, drawtime = 0, vegetationdrawtime = 0;

  TList<TEntity>::Link cameraLink = nullptr;  // in the world's `cameras`
  bool frustumValid = false;
  TCameraTester tester{this};
  // Aspect of the last frame this camera drew. The frame is stretched over
  // whatever target shows it, so converting window points uses it (0 before
  // the first frame).
  float renderAspect = 0;
  // Its viewport in that frame: the lighting pass lays the light over this
  // rectangle whatever a later projection or pick did to `viewport`.
  int renderViewport[4] = {0, 0, 0, 0};

  TCamera();
  ~TCamera() override;

  int GetClass() const override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void UpdateAABB() override;
  TEntity* Copy(int recursive) override;
  void Free() override;
  TVisibilityTester* VisibilityTester() override { return &tester; }

  virtual int CullsPoint(const TVec3& p, float radius);
  virtual int CullsAABB(const TAABB& box);
  virtual int CountAABBPointsInFrustum(const TAABB& box);
  virtual void UpdateFrustum();
  virtual void SetViewport(int x, int y, int w, int h);
  // The viewport of the target when none was given.
  virtual void UpdateViewport(TBuffer* target);
  // The same for the current buffer (the script method, camera commands).
  void UpdateViewport();
  virtual void SetZoom(float z);
  virtual TVec3 FromWorld(const TVec3& p);  // world -> screen
  virtual TVec3 ToWorld(const TVec3& p);    // screen -> world
  virtual void ClearBuffer();
  // The passes of one view of this camera (RenderWorld builds it).
  virtual void Draw(TView& view);
  virtual void DrawBegin(TView& view);
  virtual void DrawMid(TView& view);
  virtual void DrawEnd(TView& view);
  virtual void DrawShadows(TView& view);
  // Loads the camera's projection and view for drawing into `target`.
  virtual void DoMatrix(TBuffer* target);
  virtual void EnableClipPlanes();
  virtual void DisableClipPlanes();
  virtual void SetClipPlane(int index, const TPlane* plane);
  virtual void ClearDrawQueues(TView& view);
  virtual void DetermineVisibleObjects(TView& view);
  virtual void DetermineVisibleLights(TView& view);
  virtual void DrawQueue(TView& view, TEntity* e);
  virtual void DrawZSortObjects(TView& view);
  virtual void DrawLightHelpers();
  virtual void DrawAABBs();
  // Blue lines from each shown bone's parent to the bone, through the depth
  // (the program calls it after the frame; the frame itself does not).
  void DrawBones(TBuffer* target);
  virtual void PerformQueries(TFrameStats* stats);
  void CopyCameraTo(TCamera* dst);
  // Near-plane window (perspective) or box (orthographic) of the projection.
  virtual void ProjectionExtents(float* l, float* r, float* b, float* t);
  TMat4 ProjectionMatrix();
  void LoadProjection();
  void CaptureMatrices();

  // Visibility callback of the group walk.
  static void PreDrawQueue(TEntity* e, TView& view);
};

TCamera* CurrentCamera();
void SetCurrentCamera(TCamera* cam);
int FrameCounter();
void AdvanceFrameCounter();

// Cull test of any entity against a camera, cached per frame.
int EntityCulledBy(TEntity* e, TCamera* cam);
// Occlusion bookkeeping (two queries per entity or group and camera: the
// newest and the one before).
int EntityOcclusionCulled(TEntity* e, TCamera* cam);
// True when the entity has no newest query for the camera or its result is in.
bool EntityQueryReady(TEntity* e, TCamera* cam);
// Both count the query in `stats` when given.
void EntityPerformQuery(TEntity* e, TCamera* cam, TFrameStats* stats);
// A null camera clears the entity's queries of every camera.
void EntityClearQueries(TEntity* e, TCamera* cam);
bool GroupQueryReady(TGroup* g, TCamera* cam);
bool GroupOccluded(TGroup* g, TCamera* cam);
void GroupPerformQuery(TGroup* g, TCamera* cam, TFrameStats* stats);
void ClearGroupQueriesFor(TGroup* g, TCamera* cam);
void ForgetQueriesOfCamera(TCamera* cam);

#include "engine/render/commands.h"  // CreateCamera ... SetCameraClipPlane
