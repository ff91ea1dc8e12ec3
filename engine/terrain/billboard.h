// Billboard surfaces: the distant instances of one layer in one quadtree leaf
// as a single quad surface. Every instance is four vertices at its centre;
// the billboard shader spreads them into a quad facing the camera and picks
// the atlas view from the instance's axes carried in normal, tangent and
// binormal.
#pragma once

#include "engine/assets/surface.h"

class TBillboard : public TSurface {
 public:
  float distancetocamera = 0;
  // 1 when this billboard is farther from the camera than the other, -1 when
  // nearer, 0 when equal: sorting by it puts the nearest first.
  int Compare(const TBillboard& other) const;
};

// The billboard of `count` instances: 16-float matrices (their rows are the
// instance's axes) and 3-float centres; quads of half-size `radius`. Quads,
// no index stream, locked, box from the centres.
TBillboard* BuildBillboardSurface(const float* matrices, const float* centres, int count, float radius);
