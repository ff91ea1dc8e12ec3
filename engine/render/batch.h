// Drawing of per-surface instance batches, and hardware occlusion queries.
#pragma once

class TSurface;

// Draws the surface's batch (instanced when possible); shadowmode 1 for
// shadow maps. Does nothing when the batch is empty.
void DrawBatch(TSurface* surface, int shadowmode);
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
