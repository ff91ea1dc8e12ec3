// The patch tables are generated once from their definition: patch 1 is the
// regular 65 x 65 grid; patch L > 1 has a regular inner grid of spacing
// s = 2^(L-1) starting at s / 2, and a ring of triangles joining that grid's
// outline to the full-resolution border.
#include "engine/terrain/patches.h"

#include <array>
#include <memory>

#include "engine/assets/surface.h"

namespace {

constexpr int kSide = 64;

struct TBuilder {
  TTerrainPatchData data;
  int Add(int x, int z) {
    data.positions.insert(data.positions.end(), {float(x), 0.0f, float(z)});
    return int(data.positions.size() / 3) - 1;
  }
  // Appends the triangle wound so that (b - a) x (c - a) points to +y.
  void Triangle(int a, int b, int c) {
    const float* p = data.positions.data();
    const float abx = p[b * 3] - p[a * 3], abz = p[b * 3 + 2] - p[a * 3 + 2];
    const float acx = p[c * 3] - p[a * 3], acz = p[c * 3 + 2] - p[a * 3 + 2];
    const float y = abz * acx - abx * acz;
    if (y < 0) std::swap(b, c);
    data.indices.insert(data.indices.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
  }
};

// The outline of a square from (lo, lo) to (hi, hi) walked counter-clockwise
// seen from above, starting at (lo, lo), with `step` between vertices; each
// entry carries its place along the outline as a fraction of the perimeter.
struct TLoopVertex {
  int index;
  float t;
};

std::vector<TLoopVertex> Loop(TBuilder& b, int lo, int hi, int step, std::vector<int>& grid, int stride) {
  std::vector<TLoopVertex> loop;
  const int n = (hi - lo) / step;
  const float perimeter = 4.0f * float(n);
  auto vertex = [&](int x, int z) {
    int& slot = grid[size_t(x + z * stride)];
    if (slot < 0) slot = b.Add(x, z);
    return slot;
  };
  int k = 0;
  for (int i = 0; i < n; ++i, ++k) loop.push_back({vertex(lo + i * step, lo), float(k) / perimeter});
  for (int i = 0; i < n; ++i, ++k) loop.push_back({vertex(hi, lo + i * step), float(k) / perimeter});
  for (int i = 0; i < n; ++i, ++k) loop.push_back({vertex(hi - i * step, hi), float(k) / perimeter});
  for (int i = 0; i < n; ++i, ++k) loop.push_back({vertex(lo, hi - i * step), float(k) / perimeter});
  return loop;
}

TTerrainPatchData Build(int level) {
  TBuilder b;
  const int stride = kSide + 1;
  std::vector<int> grid(size_t(stride * stride), -1);
  auto at = [&](int x, int z) {
    int& slot = grid[size_t(x + z * stride)];
    if (slot < 0) slot = b.Add(x, z);
    return slot;
  };
  if (level == 1) {
    for (int z = 0; z <= kSide; ++z)
      for (int x = 0; x <= kSide; ++x) at(x, z);
    for (int z = 0; z < kSide; ++z)
      for (int x = 0; x < kSide; ++x) {
        b.Triangle(at(x, z), at(x + 1, z), at(x + 1, z + 1));
        b.Triangle(at(x, z), at(x + 1, z + 1), at(x, z + 1));
      }
    return b.data;
  }
  const int s = 1 << (level - 1), lo = s / 2, hi = kSide - s / 2;
  // Border first, then the inner grid, so vertex numbers are stable.
  std::vector<TLoopVertex> outer = Loop(b, 0, kSide, 1, grid, stride);
  for (int z = lo; z <= hi; z += s)
    for (int x = lo; x <= hi; x += s) at(x, z);
  for (int z = lo; z < hi; z += s)
    for (int x = lo; x < hi; x += s) {
      b.Triangle(at(x, z), at(x + s, z), at(x + s, z + s));
      b.Triangle(at(x, z), at(x + s, z + s), at(x, z + s));
    }
  // The ring: both outlines start at their (lo, lo) corner and run the same
  // way; zipping them by their place along the perimeter gives triangles
  // that each touch both outlines, p + q of them for p and q vertices.
  std::vector<TLoopVertex> inner = Loop(b, lo, hi, s, grid, stride);
  const size_t p = outer.size(), q = inner.size();
  size_t i = 0, j = 0;
  while (i < p || j < q) {
    const float to = i < p ? float(i + 1) / float(p) : 2.0f;
    const float ti = j < q ? float(j + 1) / float(q) : 2.0f;
    const int o0 = outer[i % p].index, i0 = inner[j % q].index;
    if (to <= ti) {
      b.Triangle(o0, outer[(i + 1) % p].index, i0);
      ++i;
    } else {
      b.Triangle(o0, inner[(j + 1) % q].index, i0);
      ++j;
    }
  }
  return b.data;
}

const std::array<TTerrainPatchData, 5>& Tables() {
  static const std::array<TTerrainPatchData, 5> tables = {Build(1), Build(2), Build(3), Build(4), Build(5)};
  return tables;
}

}  // namespace

const TTerrainPatchData* BuiltinTerrainPatch(const std::string& name) {
  for (int L = 1; L <= 5; ++L) {
    const std::string base = "patch" + std::to_string(L);
    if (name == base + ".vertexarray" || name == base + ".indicearray") return &Tables()[size_t(L - 1)];
  }
  return nullptr;
}

TSurface* TerrainPatch(int level) {
  if (level < 1 || level > 5) return nullptr;
  static std::array<TSurface*, 5> patches{};  // kept until the program ends
  TSurface*& s = patches[size_t(level - 1)];
  if (!s) {
    const std::string base = "patch" + std::to_string(level);
    const TTerrainPatchData* v = BuiltinTerrainPatch(base + ".vertexarray");
    const TTerrainPatchData* e = BuiltinTerrainPatch(base + ".indicearray");
    s = new TSurface;
    for (size_t k = 0; k < v->positions.size(); k += 3)
      s->AddVertex(TVec3(v->positions[k], v->positions[k + 1], v->positions[k + 2]));
    for (size_t k = 0; k < e->indices.size(); k += 3)
      s->AddTriangle(e->indices[k], e->indices[k + 1], e->indices[k + 2]);
  }
  return s;
}
