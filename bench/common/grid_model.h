#pragma once
// A flat grid model in the engine's own model format, for the asset and
// memory benchmarks.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/common/modules.h"
#include "tools/gmf/gmf_writer.h"

// `parts` surfaces of w x h quads each (two triangles a quad) with normals,
// coordinates and tangents, serialised. 16-bit indices reach 65,535
// vertices a surface: keep (w + 1) * (h + 1) below that.
inline std::vector<uint8_t> GridModelBytes(int parts, int w, int h) {
  vt::gmf::Node root;
  for (int part = 0; part < parts; ++part) {
    vt::gmf::Surface s;
    for (int z = 0; z <= h; ++z)
      for (int x = 0; x <= w; ++x) s.AddVertex(float(x), float(part), float(z), 0, 1, 0, x / float(w), z / float(h));
    for (int z = 0; z < h; ++z)
      for (int x = 0; x < w; ++x) {
        uint32_t a = uint32_t(z * (w + 1) + x);
        s.AddTriangle(a, a + uint32_t(w + 1), a + 1);
        s.AddTriangle(a + 1, a + uint32_t(w + 1), a + uint32_t(w + 2));
      }
    vt::gmf::ComputeTangents(s);
    root.surfaces.push_back(std::move(s));
  }
  std::vector<uint8_t> out;
  std::string err;
  vt::gmf::Serialize(root, &out, &err);
  return out;
}
