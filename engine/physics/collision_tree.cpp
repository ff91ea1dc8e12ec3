/*
 * Builds a Bullet bounding-volume hierarchy over its own copies of a surface's positions and
 * filtered triangle indices, and answers nearest-hit queries against it. The mesh interface points
 * into the two vectors' buffers, so neither may change after construction. RayCast walks the
 * hierarchy along the segment with NearestRay. SweepCylinder turns a thin disc along the sweep and
 * hands every triangle in the swept box to NearestSweep. Both return false on an empty tree or a
 * zero-length segment.
 */
#include "engine/physics/collision_tree.h"

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

btVector3 B(const TVec3& v) { return btVector3(v.x, v.y, v.z); }
TVec3 V(const btVector3& v) { return TVec3(v.x(), v.y(), v.z()); }

struct NearestRay : btTriangleRaycastCallback {
  NearestRay(const btVector3& a, const btVector3& b) : btTriangleRaycastCallback(a, b) {}
  bool hit = false;
  float fraction = 1;
  btVector3 normal;
  int triangle = -1;
  btScalar reportHit(const btVector3& n, btScalar f, int /*part*/, int tri) override {
    // The first hit is always taken. A later one replaces it only when it is no farther, so an
    // equal fraction keeps the latest.
    if (f <= fraction || !hit) {
      hit = true;
      fraction = f;
      normal = n;
      triangle = tri;
    }
    return f;  // shrinks the segment so farther triangles are skipped
  }
};

// Keeps the earliest contact of a convex shape swept across the triangles passed to it, with the
// contact point as well as the normal.
struct NearestSweep : btTriangleConvexcastCallback {
  NearestSweep(const btConvexShape* s, const btTransform& a, const btTransform& b, const btTransform& tri,
               btScalar margin)
      : btTriangleConvexcastCallback(s, a, b, tri, margin) {}
  bool hit = false;
  float fraction = 1;
  btVector3 normal, point;
  int triangle = -1;
  btScalar reportHit(const btVector3& n, const btVector3& p, btScalar f, int /*part*/, int tri) override {
    if (!hit || f < fraction) {
      hit = true;
      fraction = f;
      normal = n;
      point = p;
      triangle = tri;
    }
    return f;
  }
};

}  // namespace

TCollisionTree::TCollisionTree(const float* positions, int vertexCount, const uint32_t* indices, int triangleCount) {
  if (!positions || vertexCount < 0) vertexCount = 0;
  if (vertexCount > 0) positions_.assign(positions, positions + size_t(vertexCount) * 3);
  if (indices && triangleCount > 0) {
    indices_.reserve(size_t(triangleCount) * 3);
    for (int t = 0; t < triangleCount; ++t) {
      uint32_t a = indices[t * 3], b = indices[t * 3 + 1], c = indices[t * 3 + 2];
      // Indices are compared as unsigned, so index 5 with 5 vertices (0..4) is dropped.
      if (a >= uint32_t(vertexCount) || b >= uint32_t(vertexCount) || c >= uint32_t(vertexCount)) {
        ++droppedTriangles;
        continue;
      }
      // A non-finite corner would poison the hierarchy's bounds.
      auto finite = [&](uint32_t v) {
        return std::isfinite(positions[v * 3]) && std::isfinite(positions[v * 3 + 1]) &&
               std::isfinite(positions[v * 3 + 2]);
      };
      if (!finite(a) || !finite(b) || !finite(c)) {
        ++droppedTriangles;
        continue;
      }
      indices_.push_back(int(a));
      indices_.push_back(int(b));
      indices_.push_back(int(c));
    }
  }
  // Nothing is kept, so no shape is made, the bounds stay as constructed, and both queries return
  // false.
  if (indices_.empty()) return;
  min_ = TVec3(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
  // Starting min at +FLT_MAX and max at -FLT_MAX lets the first corner set both; only corners of
  // kept triangles widen the bounds.
  max_ = min_ * -1.0f;
  for (int i : indices_) {
    const float* p = &positions_[size_t(i) * 3];
    min_ = TVec3(std::min(min_.x, p[0]), std::min(min_.y, p[1]), std::min(min_.z, p[2]));
    max_ = TVec3(std::max(max_.x, p[0]), std::max(max_.y, p[1]), std::max(max_.z, p[2]));
  }
  btIndexedMesh part;
  part.m_numTriangles = TriangleCount();
  part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices_.data());
  part.m_triangleIndexStride = 3 * sizeof(int);
  part.m_numVertices = vertexCount;
  part.m_vertexBase = reinterpret_cast<const unsigned char*>(positions_.data());
  part.m_vertexStride = 3 * sizeof(float);
  part.m_indexType = PHY_INTEGER;
  part.m_vertexType = PHY_FLOAT;
  mesh_ = new btTriangleIndexVertexArray();
  mesh_->addIndexedMesh(part, PHY_INTEGER);
  shape_ = new btBvhTriangleMeshShape(mesh_, true, true);
}

TCollisionTree::~TCollisionTree() {
  // The shape refers to the mesh interface, so it is deleted first.
  delete shape_;
  delete mesh_;
}

bool TCollisionTree::RayCast(const TVec3& p0, const TVec3& p1, TTreeHit* hit) const {
  if (!shape_) return false;
  btVector3 a = B(p0), b = B(p1);
  if ((b - a).length2() == 0) return false;
  NearestRay cb(a, b);
  shape_->performRaycast(&cb, a, b);
  if (!cb.hit) return false;
  if (hit) {
    hit->fraction = cb.fraction;
    hit->position = V(a.lerp(b, cb.fraction));
    hit->normal = V(cb.normal.normalized());
    hit->triangle = cb.triangle;
  }
  return true;
}

bool TCollisionTree::SweepCylinder(const TVec3& p0, const TVec3& p1, float radius, TTreeHit* hit) const {
  if (!shape_) return false;
  btVector3 a = B(p0), b = B(p1);
  btVector3 d = b - a;
  if (d.length2() == 0) return false;
  radius = std::max(radius, 1e-4f);
  // Half extents are the radius across and a sliver along local Y. For radius 0.5 the half-height
  // is 0.005; for radius 0.001 the 1e-4 floor wins.
  btCylinderShape disc(btVector3(radius, std::max(radius * 0.01f, 1e-4f), radius));
  // The disc's axis (local Y) runs along the sweep.
  btVector3 y(0, 1, 0), n = d.normalized();
  btQuaternion q = btQuaternion::getIdentity();
  float c = y.dot(n);
  // When the directions are near opposite, y × n vanishes, so a half turn about X is used. For n =
  // (1,0,0), the axis is (0,0,-1) and the angle is pi/2.
  if (c < -0.99999f)
    q = btQuaternion(btVector3(1, 0, 0), SIMD_PI);
  else if (c < 0.99999f)
    q = btQuaternion(y.cross(n).normalized(), std::acos(std::clamp(c, -1.0f, 1.0f)));
  btTransform t0(q, a), t1(q, b), identity;
  identity.setIdentity();
  NearestSweep cb(&disc, t0, t1, identity, 0);
  // The union of the disc's boxes at start and end covers the whole sweep, so only triangles there
  // are tested.
  btVector3 lo, hi, lo1, hi1;
  disc.getAabb(t0, lo, hi);
  disc.getAabb(t1, lo1, hi1);
  lo.setMin(lo1);
  hi.setMax(hi1);
  shape_->processAllTriangles(&cb, lo, hi);
  if (!cb.hit) return false;
  if (hit) {
    hit->fraction = cb.fraction;
    hit->position = V(cb.point);
    // The face normal of the triangle hit (the cast's own normal is that of
    // the contact feature, which for an edge graze says little).
    const int* t = &indices_[size_t(cb.triangle) * 3];
    auto P = [&](int i) { return btVector3(positions_[i * 3], positions_[i * 3 + 1], positions_[i * 3 + 2]); };
    btVector3 nn = (P(t[1]) - P(t[0])).cross(P(t[2]) - P(t[0]));
    // A degenerate triangle has no face normal, so the cast's own normal is used instead.
    nn = nn.length2() > 0 ? nn.normalized() : cb.normal.normalized();
    if (nn.dot(d) > 0) nn = -nn;  // face the sweep's start
    hit->normal = V(nn);
    hit->triangle = cb.triangle;
  }
  return true;
}
