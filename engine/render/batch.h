// Drawing of per-surface instance batches, and hardware occlusion queries.
#pragma once

#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"

class TSurface;

// Instances of one surface collected for this frame's draw.
class TBatch : public TObject {
 public:
  int maxinstances = 1;
  // 16 floats per instance: the matrix with the colour in elements 3, 7, 11, 15.
  std::vector<float> instanceMatrix;
  std::vector<const float*> instanceAnimMatrixArray;
  int instance_count = 0;
  float sortdist = 0;
  int useconditionalrender = 0;
  std::vector<unsigned> query;

  void Clear();
  void AddInstance(const float* matrix, const float* boneMatrices, const TVec4* color);
  void AddInstances(const float* records, int count);
};

// The surface's batch, made on first use.
TBatch* BatchOf(TSurface* surface);

// Draws the surface's batch (instanced when possible) for the view, counted
// in its statistics; shadowmode 1 for shadow maps. Does nothing when the
// batch is empty.
class TView;
void DrawBatch(const TView& view, TSurface* surface, int shadowmode);
// 1 when the batch of this surface can be drawn instanced.
int UseInstancing(TSurface* surface);
// Instance-texture height chosen for a pass (64 rows at least, power of two).
int InstanceTextureRows(int count, int passes);

class TQuery {
 public:
  unsigned id = 0;
  int _available = 0;
  int result = -1;
  int pixels = 10;
  int counter_bits = 0;
  int everdrawn = 0;

  TQuery();
  ~TQuery();  // returns the name to the pool
  void Reset();
  void DrawBegin();
  void DrawEnd();
  int Available();
  int GetResult();
};
