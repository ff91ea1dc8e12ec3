#pragma once
// A rolling square of ground for the physics benchmarks: 100 x 100 cells,
// two triangles each (20,000 triangles), `extent` units across, centred on
// the origin, as flat arrays ready for a tree shape or Bullet's mesh.
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <vector>

struct TBenchTerrain {
  static constexpr int kCells = 100;
  std::vector<float> pos;
  std::vector<uint32_t> idx;
  explicit TBenchTerrain(float extent) {
    for (int z = 0; z <= kCells; ++z)
      for (int x = 0; x <= kCells; ++x) {
        const float fx = extent * (float(x) / kCells - 0.5f), fz = extent * (float(z) / kCells - 0.5f);
        pos.insert(pos.end(), {fx, 0.3f * std::sin(fx * 0.5f) * std::cos(fz * 0.4f), fz});
      }
    for (int z = 0; z < kCells; ++z)
      for (int x = 0; x < kCells; ++x) {
        const uint32_t a = z * (kCells + 1) + x, b = a + 1, c = a + (kCells + 1), d = c + 1;
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
  }
  int VertexCount() const { return int(pos.size() / 3); }
  int TriangleCount() const { return int(idx.size() / 3); }
  // The arrays handed to Bullet's mesh as they are (no copy): the terrain
  // must outlive the mesh.
  void AddTo(btTriangleIndexVertexArray* mesh) const {
    btIndexedMesh part;
    part.m_numTriangles = TriangleCount();
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(idx.data());
    part.m_triangleIndexStride = 3 * sizeof(uint32_t);
    part.m_numVertices = VertexCount();
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(pos.data());
    part.m_vertexStride = 3 * sizeof(float);
    mesh->addIndexedMesh(part, PHY_INTEGER);
  }
};
