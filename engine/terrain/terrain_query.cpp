// Ray tests against the grid and the per-camera choice of sectors and levels.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/render/camera.h"
#include "engine/scene/world.h"
#include "engine/terrain/terrain.h"

namespace {

// Ray (origin o, direction d, t in [0, 1]) against triangle (a, b, c);
// returns t or a negative number for a miss. Edges count as hits, so a ray
// through the shared diagonal or a tile border is never lost.
float HitTriangle(const TVec3& o, const TVec3& d, const TVec3& a, const TVec3& b, const TVec3& c) {
  const TVec3 e1 = b - a, e2 = c - a;
  const TVec3 p = d.Cross(e2);
  const float det = e1.Dot(p);
  if (std::fabs(det) < 1e-12f) return -1;
  const float inv = 1 / det;
  const TVec3 s = o - a;
  const float u = s.Dot(p) * inv;
  const float eps = 1e-5f;
  if (u < -eps || u > 1 + eps) return -1;
  const TVec3 q = s.Cross(e1);
  const float v = d.Dot(q) * inv;
  if (v < -eps || u + v > 1 + eps) return -1;
  const float t = e2.Dot(q) * inv;
  return t >= 0 && t <= 1 ? t : -1;
}

}  // namespace

int TTerrain::RayCast(const TVec3& start, const TVec3& end, TVec3* hit, TVec3* normal, float, int, int* face) {
  if (!shape || resolution < 2 || !(meterspertile > 0)) return 0;
  // Grid space: x and z in samples, y in world units. The map is affine per
  // axis, so the segment's fractions are the same in both spaces.
  const float m = meterspertile, half = size / 2;
  const TVec3 a{(start.x + half) / m, start.y, (start.z + half) / m};
  const TVec3 b{(end.x + half) / m, end.y, (end.z + half) / m};
  const TVec3 d = b - a;
  if (!std::isfinite(a.x + a.y + a.z + b.x + b.y + b.z)) return 0;
  // Clip to the grid's square so the walk below starts inside it.
  const float lo = 0, hiEdge = float(resolution - 1);
  float t0 = 0, t1 = 1;
  for (int axis : {0, 2}) {
    const float o = axis == 0 ? a.x : a.z, dir = axis == 0 ? d.x : d.z;
    if (std::fabs(dir) < 1e-12f) {
      if (o < lo || o > hiEdge) return 0;
      continue;
    }
    float ta = (lo - o) / dir, tb = (hiEdge - o) / dir;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  if (t0 > t1) return 0;
  // Walk the tiles the segment's shadow crosses, nearest first. Each step
  // leaves one tile, so the walk ends after at most 2 * resolution tiles
  // whatever the segment (a zero-length one tests one tile).
  const TVec3 p0 = a + d * t0;
  int tx = std::clamp(int(std::floor(p0.x)), 0, resolution - 2);
  int tz = std::clamp(int(std::floor(p0.z)), 0, resolution - 2);
  const int sx = d.x > 0 ? 1 : -1, sz = d.z > 0 ? 1 : -1;
  const float inf = std::numeric_limits<float>::infinity();
  const float dtx = std::fabs(d.x) > 1e-12f ? std::fabs(1 / d.x) : inf;
  const float dtz = std::fabs(d.z) > 1e-12f ? std::fabs(1 / d.z) : inf;
  float nextx = std::fabs(d.x) > 1e-12f ? ((d.x > 0 ? tx + 1 : tx) - a.x) / d.x : inf;
  float nextz = std::fabs(d.z) > 1e-12f ? ((d.z > 0 ? tz + 1 : tz) - a.z) / d.z : inf;
  const int maxSteps = 2 * resolution + 4;
  const float alt = Altitude();
  for (int step = 0; step < maxSteps; ++step) {
    if (attributes[size_t(tx) + size_t(tz) * resolution]) {
      auto vtx = [&](int x, int z) {
        return TVec3{float(x), heights[size_t(x) + size_t(z) * resolution] / 65535.0f * alt, float(z)};
      };
      const TVec3 v00 = vtx(tx, tz), v10 = vtx(tx + 1, tz), v01 = vtx(tx, tz + 1), v11 = vtx(tx + 1, tz + 1);
      // The same split as the physics field: the diagonal from (x, z) to (x + 1, z + 1).
      const TVec3 tri[2][3] = {{v00, v01, v11}, {v00, v11, v10}};
      float best = -1;
      int bestK = 0;
      for (int k = 0; k < 2; ++k) {
        const float t = HitTriangle(a, d, tri[k][0], tri[k][1], tri[k][2]);
        if (t >= 0 && (best < 0 || t < best)) {
          best = t;
          bestK = k;
        }
      }
      if (best >= 0) {
        if (hit) *hit = start * (1 - best) + end * best;
        if (normal) {
          TVec3 n = (tri[bestK][1] - tri[bestK][0]).Cross(tri[bestK][2] - tri[bestK][0]);
          if (n.y < 0) n = n * -1.0f;
          *normal = TVec3{n.x / m, n.y, n.z / m}.Normalize();
        }
        if (face) *face = 2 * (tx + tz * resolution) + bestK;
        return 1;
      }
    }
    // Next tile: across whichever border the segment meets first.
    if (nextx < nextz) {
      if (nextx > t1) break;
      tx += sx;
      nextx += dtx;
    } else {
      if (nextz > t1) break;
      tz += sz;
      nextz += dtz;
    }
    if (tx < 0 || tz < 0 || tx > resolution - 2 || tz > resolution - 2) break;
  }
  return 0;
}

TTerrainBatch* TTerrain::DetermineVisibleSectors(TCamera* camera) {
  terrainbatch.terrain = this;
  terrainbatch.Clear();
  if (!camera || sectors <= 0) return &terrainbatch;
  const TVec3 lodPosition = camera->mat.Translation();
  const float m = scale.x, n = float(resolution);
  const TAABB& box = camera->aabb;
  auto index = [&](float v) { return (v / m + n / 2) / n * sectors; };
  const int c0 = int(std::max(0.0f, std::floor(index(box.x0))));
  const int c1 = int(std::min(float(sectors - 1), std::ceil(index(box.x1))));
  const int r0 = int(std::max(0.0f, std::floor(index(box.z0))));
  const int r1 = int(std::min(float(sectors - 1), std::ceil(index(box.z1))));
  const int detail = TerrainShared().detail;
  const int full = kTerrainSectorTiles * kTerrainSectorTiles;
  for (int i = c0; i <= c1; ++i)
    for (int j = r0; j <= r1; ++j) {
      TSector* s = Sector(i, j);
      if (!s || s->counthiddentiles >= full || camera->CullsAABB(s->aabb)) continue;
      const TVec3 centre{s->aabb.cx, s->aabb.cy, s->aabb.cz};
      const TVec3 delta = centre - lodPosition;
      const float distance = delta.Length();
      s->dist = delta.Dot(delta);
      const float level = std::min(distance / LODDistance / meterspertile + float(detail), 4.0f);
      const int L = std::clamp(int(level), 0, kTerrainDetailLevels - 1);
      terrainbatch.container[L].push_back(s);
      if (world) s->renderTicks = world->renderTicks;
    }
  return &terrainbatch;
}
