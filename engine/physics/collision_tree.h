#pragma once
// Triangle collision tree over one surface's positions and triangle indices
// (a bounding-volume hierarchy), for picking and for static collision shapes.
// Queries are in the surface's local space.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/math.h"

class btBvhTriangleMeshShape;
class btTriangleIndexVertexArray;

struct TTreeHit {
  float fraction = 1;  // along the segment, 0..1
  TVec3 position;      // local space
  TVec3 normal;        // unit face normal, facing the segment's start
  int triangle = -1;   // index of the triangle (0-based)
};

class TCollisionTree {
 public:
  // positions: vertexCount * 3 floats; indices: triangleCount * 3 vertex
  // numbers. The data are copied. Triangles naming a vertex out of range or
  // with a non-finite corner are dropped (with `droppedTriangles` counting
  // them). An empty tree answers
  // no hits.
  TCollisionTree(const float* positions, int vertexCount, const uint32_t* indices, int triangleCount);
  ~TCollisionTree();
  TCollisionTree(const TCollisionTree&) = delete;
  TCollisionTree& operator=(const TCollisionTree&) = delete;

  // Nearest triangle hit by the segment p0 -> p1 (both sides of a face count).
  bool RayCast(const TVec3& p0, const TVec3& p1, TTreeHit* hit) const;
  // Nearest hit of a thin cylinder of the given radius swept p0 -> p1.
  bool SweepCylinder(const TVec3& p0, const TVec3& p1, float radius, TTreeHit* hit) const;

  int TriangleCount() const { return static_cast<int>(indices_.size() / 3); }
  int droppedTriangles = 0;
  TVec3 BoundsMin() const { return min_; }
  TVec3 BoundsMax() const { return max_; }
  btBvhTriangleMeshShape* Shape() const { return shape_; }  // null when empty
  const std::vector<float>& Positions() const { return positions_; }
  const std::vector<int>& Indices() const { return indices_; }

 private:
  std::vector<float> positions_;
  std::vector<int> indices_;
  btTriangleIndexVertexArray* mesh_ = nullptr;
  btBvhTriangleMeshShape* shape_ = nullptr;
  TVec3 min_, max_;
};
