// Solid-building helpers for the generated models. Everything is built in a
// "design" frame: the engine's left-handed world axes with +Y up and the
// object's foot at y = 0; a final transform maps it into the model's local
// frame. Every part is a closed shell whose triangles face outward.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/gmf/gmf_writer.h"

namespace vt::assetgen {

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(V3 a, V3 b);
V3 Cross(V3 a, V3 b);
V3 Normalized(V3 a);

// A profile point of a turned (lathe) solid: radius and height.
struct RY {
  float r, y;
};

class MeshBuilder {
 public:
  gmf::Surface& surface() { return s_; }
  uint32_t Vertex(V3 p, V3 n, float u, float v);
  // Adds a triangle facing the side `outward` points to.
  void Triangle(uint32_t a, uint32_t b, uint32_t c, V3 outward);

  // Turned solid around the vertical axis through `centre` (y of centre is
  // added to the profile heights). The profile runs from the bottom of the
  // axis outward, up and back in to the axis (r = 0 at both ends), so the
  // solid is closed. Joints sharper than `creaseDeg` get hard edges.
  void Lathe(const std::vector<RY>& profile, int segments, V3 centre = {}, float creaseDeg = 40.0f,
             float uRepeat = 2.0f, float vScale = 0.15f);
  // Closed prism between two loops of equal size (bottom, top); both loops
  // must be convex and planar. Flat-shaded.
  void Prism(const std::vector<V3>& bottom, const std::vector<V3>& top, float uvScale = 0.15f);
  void Box(V3 lo, V3 hi, float uvScale = 0.15f);
  // Sector of a ring: radii r0..r1, angles a0..a1 (degrees), heights y0..y1.
  void RingSector(float r0, float r1, float a0, float a1, float y0, float y1, int steps = 3);

  // Elliptic tube along a spine in the XY plane; per spine point the
  // half-extent in the plane (`a`) and across it along Z (`b`). Ends closed.
  struct SpinePoint {
    float x, y, a, b;
  };
  void Tube(const std::vector<SpinePoint>& spine, int samplesPerSpan, int sides, float vScale = 0.15f);

  // Maps every position p to (p.x, p.z, c - p.y) and normals likewise: after
  // the engine's pitch of 90 degrees the design's up (+Y) is world up again.
  void ToPitchedFrame(float yAtOrigin, float zOffset = 0.0f);
  // Final streams: positions, normals, texcoords and tangents.
  gmf::Surface Finish(const std::string& material);

 private:
  gmf::Surface s_;
};

}  // namespace vt::assetgen
