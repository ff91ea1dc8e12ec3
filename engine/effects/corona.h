// Coronas: a glowing disc around a point, such as the halo of a lamp, drawn
// after the scene as a quad facing the camera. Each camera keeps its own
// fade: a one-point occlusion query per camera tells whether the point is
// seen, and the disc fades in and out with the answers (read a frame late)
// and with the distance between the two view ranges.
#pragma once

#include <map>

#include "engine/scene/entity.h"

class TCamera;
class TQuery;
class TView;
struct TFrameStats;

// A corona's state for one camera.
struct TCoronaCameraLink {
  float a = 0;      // visibility fade 0..1
  int visible = 0;  // kept for programs that read it; the fade does not
  // Occlusion queries of this camera: the newest and the one before.
  TQuery* query[2] = {nullptr, nullptr};
  TRef<TEntity> camera;  // held so that a freed camera's address is not reused while linked

  TCoronaCameraLink() = default;
  ~TCoronaCameraLink();
  TCoronaCameraLink(const TCoronaCameraLink&) = delete;
  TCoronaCameraLink& operator=(const TCoronaCameraLink&) = delete;
};

class TCorona : public TEntity {
 public:
  static constexpr float kFadePerFrame = 0.15f;

  float radius = 0;  // half-size as last computed for the camera being drawn
  float radius1 = 0.5f, radius2 = 0.5f;
  int visible = 0;
  std::map<TCamera*, TCoronaCameraLink> cameramap;

  TCorona();
  int GetClass() const override { return CLASS_CORONA; }
  TList<TEntity>* KindList(TWorld* w) override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void Free() override;
  TEntity* Copy(int recursive) override;
  void HideUpdate() override;
  void UpdateAABB() override;
  int QueryVolumeContainsPoint(const TVec3&) override { return 0; }
  // Never culled by the renderer's occlusion queries: it fades instead.
  int OcclusionCulled(TVisibilityTester*) override { return 0; }
  void EnableQueries() override {}
  // One point at the corona's position: what the query counts.
  void DrawQueryGeometry(TEntity* camera) override;

  // Reads the camera's last available query result and issues a new query
  // unless one is pending; returns `visible`.
  // The query counts in `stats` when given.
  virtual int UpdateVisibility(TCamera* camera, TFrameStats* stats = nullptr);
  // Size and fade for the camera: returns the strength to draw with (0..1).
  virtual float Update(TCamera* camera, TFrameStats* stats = nullptr);
  // Draws into the view's target, as its camera sees it.
  virtual void Draw(TView& view);
  // r2 of -1 takes r1.
  virtual void SetRadius(float r1, float r2);

  // The fade with distance alone, 0..1.
  float DistanceFade(float distance) const;
  // The link of `camera`, made on first use.
  TCoronaCameraLink& LinkOf(TCamera* camera);
  // Forgets the links of freed cameras.
  void DropFreedCameras();

 private:
  void PerformQuery(TCamera* camera, TCoronaCameraLink& link, TFrameStats* stats);
};

#include "engine/effects/commands.h"
