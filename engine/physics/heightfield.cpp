#include "engine/physics/heightfield.h"

#include <cmath>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

namespace {

// Passes on the triangles of visible tiles only. The three corners of a
// triangle of tile (x, y) span grid x..x+1 and y..y+1, so the tile is the
// least corner.
class VisibleTriangles : public btTriangleCallback {
 public:
  VisibleTriangles(const TTerrainFieldShape& field, btTriangleCallback* next) : field_(field), next_(next) {}
  void processTriangle(btVector3* triangle, int partId, int triangleIndex) override {
    const btVector3 centre = (triangle[0] + triangle[1] + triangle[2]) / 3;
    if (field_.TileVisibleAt(centre)) next_->processTriangle(triangle, partId, triangleIndex);
  }

 private:
  const TTerrainFieldShape& field_;
  btTriangleCallback* next_;
};

}  // namespace

TTerrainFieldShape::TTerrainFieldShape(const uint16_t* heights, const uint8_t* attributes, int resolution,
                                       float spacing, float altitude)
    : btHeightfieldTerrainShape(resolution, resolution, heights, altitude / 65535.0f, 0, altitude, 1, PHY_SHORT, false),
      heights_(heights),
      attributes_(attributes),
      resolution_(resolution),
      spacing_(spacing) {
  setLocalScaling(btVector3(spacing, 1, spacing));
  // The world's ray test walks a field of Bullet's own type with a grid walk
  // that reports every triangle, holes included. Under a concave type that
  // Bullet gives no special path (the custom one is taken by distance
  // fields) every query, rays too, comes through processAllTriangles below.
  m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
}

btScalar TTerrainFieldShape::getRawHeightFieldValue(int x, int y) const {
  return btScalar(heights_[size_t(x) + size_t(y) * resolution_]) * m_heightScale;
}

btVector3 TTerrainFieldShape::CornerOffset() const {
  // Bullet centres the field on its box: half the grid across, half the
  // height range up.
  const float half = (resolution_ - 1) * 0.5f * spacing_;
  return btVector3(-half, -m_localOrigin.y(), -half);
}

bool TTerrainFieldShape::TileVisibleAt(const btVector3& local) const {
  if (!attributes_) return true;
  const float half = (resolution_ - 1) * 0.5f;
  const int x = int(std::floor(local.x() / spacing_ + half));
  const int y = int(std::floor(local.z() / spacing_ + half));
  if (x < 0 || y < 0 || x >= resolution_ || y >= resolution_) return true;
  return attributes_[size_t(x) + size_t(y) * resolution_] != 0;
}

void TTerrainFieldShape::processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                                             const btVector3& aabbMax) const {
  VisibleTriangles visible(*this, callback);
  // A ray keeps the grid walk (cells along the segment, not its whole box).
  if (auto* ray = dynamic_cast<btTriangleRaycastCallback*>(callback)) {
    performRaycast(&visible, ray->m_from, ray->m_to);
    return;
  }
  btHeightfieldTerrainShape::processAllTriangles(&visible, aabbMin, aabbMax);
}
