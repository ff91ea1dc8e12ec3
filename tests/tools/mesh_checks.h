// Geometry checks shared by the tools tests.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "tools/gmf/gmf_writer.h"

namespace vt::testing {

using P3 = std::array<double, 3>;

inline P3 Pos(const gmf::Surface& s, uint32_t i) {
  return {s.positions[i * 3], s.positions[i * 3 + 1], s.positions[i * 3 + 2]};
}
inline P3 Nrm(const gmf::Surface& s, uint32_t i) {
  return {s.normals[i * 3], s.normals[i * 3 + 1], s.normals[i * 3 + 2]};
}
inline P3 Sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline P3 Cross(P3 a, P3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Signed volume by the divergence theorem: positive when the triangles of a
// closed surface face outward in the engine's winding.
inline double SignedVolume(const gmf::Surface& s) {
  double v = 0;
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3)
    v += Dot(Pos(s, s.indices[t]), Cross(Pos(s, s.indices[t + 1]), Pos(s, s.indices[t + 2]))) / 6.0;
  return v;
}

// Directed edges (keyed by position, since seams duplicate vertices) whose
// reverse edge does not occur equally often: 0 for closed, consistently
// wound shells.
inline int UnpairedEdges(const gmf::Surface& s) {
  using Key = std::tuple<long, long, long>;
  auto key = [&](uint32_t i) {
    P3 p = Pos(s, i);
    return Key{std::lround(p[0] * 1e4), std::lround(p[1] * 1e4), std::lround(p[2] * 1e4)};
  };
  std::map<std::pair<Key, Key>, int> count;
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      Key a = key(s.indices[t + k]), b = key(s.indices[t + (k + 1) % 3]);
      if (a == b) continue;
      ++count[{a, b}];
    }
  int bad = 0;
  for (const auto& [e, n] : count) {
    auto it = count.find({e.second, e.first});
    if (it == count.end() || it->second != n) ++bad;
  }
  return bad;
}

// Triangles whose winding disagrees with the mean of their vertex normals.
inline int FacesAgainstNormals(const gmf::Surface& s) {
  int bad = 0;
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    uint32_t a = s.indices[t], b = s.indices[t + 1], c = s.indices[t + 2];
    P3 g = Cross(Sub(Pos(s, b), Pos(s, a)), Sub(Pos(s, c), Pos(s, a)));
    P3 n = Nrm(s, a);
    for (uint32_t i : {b, c})
      for (int k = 0; k < 3; ++k) n[k] += Nrm(s, i)[k];
    if (Dot(g, n) <= 0) ++bad;
  }
  return bad;
}

}  // namespace vt::testing
