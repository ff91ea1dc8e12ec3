#pragma once
// Bullet height field over the terrain's own grids: unsigned 16-bit heights
// and one attribute byte per tile, both read in place (edits reach the
// collision shape at once). Bullet reads only signed 16-bit samples, so the
// height lookup is overridden. Triangles of tiles whose attribute is 0 are
// never handed to the collision algorithms, so nothing touches a hole.
#include <cstdint>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

class TTerrainFieldShape : public btHeightfieldTerrainShape {
 public:
  // resolution x resolution samples, x + y * resolution; the field's local
  // frame is centred as Bullet's (see CornerOffset); spacing is the tile
  // size, altitude the height of sample value 65535.
  TTerrainFieldShape(const uint16_t* heights, const uint8_t* attributes, int resolution, float spacing, float altitude);
  // From the field's corner frame (sample (0, 0) at the origin, height 0 at
  // y 0) to Bullet's centred frame, subtracted.
  btVector3 CornerOffset() const;
  void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                           const btVector3& aabbMax) const override;
  // Whether the tile containing the local point (Bullet's frame) is visible.
  bool TileVisibleAt(const btVector3& local) const;

 protected:
  btScalar getRawHeightFieldValue(int x, int y) const override;

 private:
  const uint16_t* heights_;
  const uint8_t* attributes_;
  int resolution_;
  float spacing_;
};
