// A view: one camera (or one light rendering its shadow map) drawing one
// world into one target. RenderWorld and RenderLights read the current world,
// buffer and camera once and build a view per camera; every pass below them,
// and every kind's drawing, takes what it needs from the view.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "engine/core/math.h"

class TBuffer;
class TCamera;
class TEntity;
class TSurface;
class TWorld;

// Counters of one RenderWorld; written into the world's statistics when it
// ends (the application reads them there).
struct TFrameStats {
  int batchesDrawn = 0;
  int meshesDrawn = 0;
  int batchPassesDrawn = 0;
  int terrainSectorsDrawn = 0;
  int shadowsDrawn = 0;
  int queriesPerformed = 0;
};

// A surface to draw on its own, sorted by distance (materials that blend).
struct TZSortObject {
  TEntity* o = nullptr;
  TSurface* surface = nullptr;
  float distsqrd = 0;
  int order = 0;
  long serial = 0;  // keeps equal keys apart
};
// Higher order first, then farther first; never equal.
struct TZSortCompare {
  bool operator()(const TZSortObject& a, const TZSortObject& b) const;
};

class TView {
 public:
  TWorld* world = nullptr;
  TCamera* camera = nullptr;
  TBuffer* target = nullptr;
  int mask = 0;             // RenderWorld's element mask (class bits and the vegetation bit)
  bool shadowPass = false;  // a light renders its shadow map
  // The viewing camera a shadow pass renders for (itself for a camera view).
  TCamera* viewer = nullptr;
  TFrameStats* stats = nullptr;  // null outside a frame (nothing is counted)

  // Entities the visibility walk (or a kind's collect) queued, by kind.
  std::vector<TEntity*>& Queue(int kind);
  const std::vector<TEntity*>& Queued(int kind) const;
  void ClearQueues();

  // The mesh kind's queues: surfaces whose instance batch received its first
  // instance (the camera's list, which scripts read after the frame), and
  // the surfaces drawn alone, sorted.
  std::vector<TSurface*>* batchDrawQueue = nullptr;
  std::multimap<TZSortObject, int, TZSortCompare> zsortobjects;

 private:
  std::vector<std::pair<int, std::vector<TEntity*>>> queues_;
};

// A view of `camera` in `world` drawing into `target`.
TView MakeView(TWorld* world, TCamera* camera, TBuffer* target, int mask, TFrameStats* stats);
// The view a light renders its shadow map in, for the viewing camera's view.
TView MakeShadowView(const TView& viewer, TCamera* light);
