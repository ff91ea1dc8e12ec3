/*
 * Builds one quad surface from many distant instances and orders billboards by camera distance.
 * BuildBillboardSurface writes each instance's centre four times, with its atlas corner and radius
 * offset as texture coordinates and its matrix axes in the normal, tangent and binormal streams.
 */
#include "engine/terrain/billboard.h"

int TBillboard::Compare(const TBillboard& other) const {
  if (distancetocamera > other.distancetocamera) return 1;
  if (distancetocamera < other.distancetocamera) return -1;
  return 0;
}

TBillboard* BuildBillboardSurface(const float* matrices, const float* centres, int count, float radius) {
  auto* b = new TBillboard();
  b->mode = 7;  // GL_QUADS
  // All three streams exist before the first AddVertex, so each vertex grows every stream
  // together.
  b->EnsureStream(TSurface::kPosition);
  TVertexArray* tangents = b->EnsureStream(TSurface::kTangent);
  TVertexArray* binormals = b->EnsureStream(TSurface::kBinormal);
  // Corner order: texture corner in the atlas cell, offset in radii.
  static const float kCorner[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  // Row c of both tables describes one corner: corner 0 is atlas corner (1, 1) at offset (+radius,
  // -radius).
  static const float kOffset[4][2] = {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < count; ++i) {
    // Floats 0-2, 4-6 and 8-10 of matrix i become the vertex normal, tangent and binormal.
    const float* m = matrices + size_t(i) * 16;
    const TVec3 centre{centres[size_t(i) * 3], centres[size_t(i) * 3 + 1], centres[size_t(i) * 3 + 2]};
    const TVec3 xAxis{m[0], m[1], m[2]};
    for (int c = 0; c < 4; ++c) {
      const TVec2 tc0{kCorner[c][0], kCorner[c][1]};
      const TVec2 tc1{kOffset[c][0] * radius, kOffset[c][1] * radius};
      const int v = b->AddVertex(centre, &xAxis, &tc0, &tc1);
      // AddVertex grew the tangent and binormal streams with zeros.
      float* t = reinterpret_cast<float*>(tangents->data.data()) + size_t(v) * 3;
      float* n = reinterpret_cast<float*>(binormals->data.data()) + size_t(v) * 3;
      for (int k = 0; k < 3; ++k) {
        t[k] = m[4 + k];
        n[k] = m[8 + k];
      }
    }
  }
  b->Lock();
  b->UpdateAABB();
  return b;
}
