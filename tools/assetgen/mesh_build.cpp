/*
 * Implements MeshBuilder by appending vertices and triangles to one gmf::Surface. Lathe turns a
 * profile, Prism closes two loops with flat faces (Box and RingSector build on it), and Tube
 * sweeps ellipses along a smoothed spine. Every triangle passes through Triangle, which drops
 * degenerate ones and orders the corners to face a given outward direction. ToPitchedFrame
 * rewrites everything added so far in place. Finish returns a copy with the material and tangents,
 * leaving the builder's surface unchanged.
 */
#include "tools/assetgen/mesh_build.h"

#include <cmath>

namespace vt::assetgen {

namespace {
constexpr float kPi = 3.14159265358979f;

// Divides by the point count; callers always pass non-empty lists, since Prism requires at least
// three points.
V3 Centroid(const std::vector<V3>& pts) {
  V3 c;
  for (V3 p : pts) c = c + p;
  return c * (1.0f / static_cast<float>(pts.size()));
}

// Planar texture coordinates along the face's dominant axis.
void PlanarUV(V3 p, V3 n, float scale, float* u, float* v) {
  // Projects onto the plane across the normal's largest component, with ties going to X, then Y.
  // For example, an up-facing normal (0, 1, 0) uses (x, z).
  float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= ay && ax >= az) {
    *u = p.z * scale;
    *v = p.y * scale;
  } else if (ay >= az) {
    *u = p.x * scale;
    *v = p.z * scale;
  } else {
    *u = p.x * scale;
    *v = p.y * scale;
  }
}

float CatmullRom(float p0, float p1, float p2, float p3, float t) {
  float t2 = t * t, t3 = t2 * t;
  // Uniform Catmull-Rom: t = 0 returns p1 and t = 1 returns p2, with p0 and p3 shaping the
  // tangents.
  return 0.5f * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
}
}  // namespace

float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Normalized(V3 a) {
  float l = std::sqrt(Dot(a, a));
  // A zero-length vector comes back unchanged rather than dividing by zero.
  return l > 0 ? a * (1.0f / l) : a;
}

uint32_t MeshBuilder::Vertex(V3 p, V3 n, float u, float v) { return s_.AddVertex(p.x, p.y, p.z, n.x, n.y, n.z, u, v); }

void MeshBuilder::Triangle(uint32_t a, uint32_t b, uint32_t c, V3 outward) {
  auto P = [&](uint32_t i) { return V3{s_.positions[i * 3], s_.positions[i * 3 + 1], s_.positions[i * 3 + 2]}; };
  V3 n = Cross(P(b) - P(a), P(c) - P(a));
  // The threshold applies to the squared length of the cross product, which is twice the
  // triangle's area.
  if (Dot(n, n) < 1e-14f) return;  // degenerate: nothing to draw or pick
  // Swapping b and c reverses the winding, so the face normal points to the outward side. A
  // perpendicular outward vector (dot 0) keeps the given order.
  if (Dot(n, outward) < 0) std::swap(b, c);
  s_.AddTriangle(a, b, c);
}

void MeshBuilder::Lathe(const std::vector<RY>& prof, int segments, V3 centre, float creaseDeg, float uRepeat,
                        float vScale) {
  const size_t n = prof.size();
  if (n < 2 || segments < 3) return;
  // Outward normal of each profile segment in the (r, y) plane.
  std::vector<RY> segN(n - 1);
  std::vector<float> arc(n, 0.0f);
  for (size_t i = 0; i + 1 < n; ++i) {
    float dr = prof[i + 1].r - prof[i].r, dy = prof[i + 1].y - prof[i].y;
    float l = std::sqrt(dr * dr + dy * dy);
    // The normal is (dy, −dr) over the length, so a segment running outward along the floor, such
    // as Foot's (0, 0) to (r, 0), faces down (0, −1), and one running upward faces out (+1, 0).
    segN[i] = l > 0 ? RY{dy / l, -dr / l} : RY{0, 0};
    // Cumulative profile length, used as the v coordinate.
    arc[i + 1] = arc[i] + l;
  }
  const float cosCrease = std::cos(creaseDeg * kPi / 180.0f);
  // Normal at the start (side 0) and end (side 1) of segment i.
  auto endNormal = [&](size_t i, int side) -> RY {
    RY own = segN[i];
    size_t j;  // neighbouring segment across the shared point
    if (side == 0) {
      if (i == 0) return own;
      j = i - 1;
    } else {
      if (i + 2 >= n) return own;
      j = i + 1;
    }
    RY other = segN[j];
    // Neighbouring normals are blended only when their angle is below the crease limit. With 40
    // degrees, cos is about 0.766; the foot's corner between (0, −1) and (1, 0) has dot 0 and
    // stays hard.
    if (own.r * other.r + own.y * other.y < cosCrease) return own;
    float sr = own.r + other.r, sy = own.y + other.y, l = std::sqrt(sr * sr + sy * sy);
    return l > 0 ? RY{sr / l, sy / l} : own;
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    const RY p0 = prof[i], p1 = prof[i + 1];
    // Zero-length segments from repeated profile points are skipped.
    if (segN[i].r == 0 && segN[i].y == 0) continue;
    const RY n0 = endNormal(i, 0), n1 = endNormal(i, 1);
    std::vector<uint32_t> ring0, ring1;
    for (int k = 0; k <= segments; ++k) {
      // The last column repeats the first angle but is a separate vertex with u = uRepeat, so the
      // texture wraps instead of running backwards across the seam.
      float a = 2.0f * kPi * static_cast<float>(k % segments) / static_cast<float>(segments);
      float ca = std::cos(a), sa = std::sin(a);
      float u = uRepeat * static_cast<float>(k) / static_cast<float>(segments);
      ring0.push_back(
          Vertex(centre + V3{p0.r * ca, p0.y, p0.r * sa}, V3{n0.r * ca, n0.y, n0.r * sa}, u, arc[i] * vScale));
      ring1.push_back(
          Vertex(centre + V3{p1.r * ca, p1.y, p1.r * sa}, V3{n1.r * ca, n1.y, n1.r * sa}, u, arc[i + 1] * vScale));
    }
    for (int k = 0; k < segments; ++k) {
      float am = 2.0f * kPi * (static_cast<float>(k) + 0.5f) / static_cast<float>(segments);
      V3 out{segN[i].r * std::cos(am), segN[i].y, segN[i].r * std::sin(am)};
      // A ring with radius 0 collapses to one point, so its half of each quad would be degenerate
      // and is not emitted. This makes the segments that touch the axis close as fans.
      if (p0.r > 0) Triangle(ring0[k], ring0[k + 1], ring1[k + 1], out);
      if (p1.r > 0) Triangle(ring0[k], ring1[k + 1], ring1[k], out);
    }
  }
}

void MeshBuilder::Prism(const std::vector<V3>& bottom, const std::vector<V3>& top, float uvScale) {
  const size_t n = bottom.size();
  if (n < 3 || top.size() != n) return;
  std::vector<V3> all(bottom);
  all.insert(all.end(), top.begin(), top.end());
  const V3 c = Centroid(all);
  auto face = [&](const std::vector<V3>& pts) {
    // Newell normal, turned away from the solid's centre.
    V3 nn;
    for (size_t i = 0; i < pts.size(); ++i) {
      V3 a = pts[i], b = pts[(i + 1) % pts.size()];
      nn.x += (a.y - b.y) * (a.z + b.z);
      nn.y += (a.z - b.z) * (a.x + b.x);
      nn.z += (a.x - b.x) * (a.y + b.y);
    }
    nn = Normalized(nn);
    if (Dot(nn, Centroid(pts) - c) < 0) nn = nn * -1.0f;
    std::vector<uint32_t> idx;
    for (V3 p : pts) {
      float u, v;
      PlanarUV(p, nn, uvScale, &u, &v);
      // Each face gets its own vertices with the face normal, which gives flat shading.
      idx.push_back(Vertex(p, nn, u, v));
    }
    // Fan triangulation from the first point, which is valid only for convex loops.
    for (size_t i = 1; i + 1 < idx.size(); ++i) Triangle(idx[0], idx[i], idx[i + 1], nn);
  };
  face(bottom);
  face(top);
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n;
    face({bottom[i], bottom[j], top[j], top[i]});
  }
}

void MeshBuilder::Box(V3 lo, V3 hi, float uvScale) {
  Prism({{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}},
        {{lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}}, uvScale);
}

void MeshBuilder::RingSector(float r0, float r1, float a0, float a1, float y0, float y1, int steps) {
  for (int k = 0; k < steps; ++k) {
    // Splits the arc into steps separate prisms; for example, the rook's 12–48 degrees in 3 steps
    // gives 12-degree slices.
    float b0 = (a0 + (a1 - a0) * k / steps) * kPi / 180.0f;
    float b1 = (a0 + (a1 - a0) * (k + 1) / steps) * kPi / 180.0f;
    auto loop = [&](float y) {
      return std::vector<V3>{{r0 * std::cos(b0), y, r0 * std::sin(b0)},
                             {r1 * std::cos(b0), y, r1 * std::sin(b0)},
                             {r1 * std::cos(b1), y, r1 * std::sin(b1)},
                             {r0 * std::cos(b1), y, r0 * std::sin(b1)}};
    };
    Prism(loop(y0), loop(y1));
  }
}

void MeshBuilder::Tube(const std::vector<SpinePoint>& sp, int samplesPerSpan, int sides, float vScale) {
  if (sp.size() < 2 || samplesPerSpan < 1 || sides < 3) return;
  struct Sample {
    V3 c, t;
    float a, b;
  };
  std::vector<Sample> samples;
  const size_t spans = sp.size() - 1;
  for (size_t i = 0; i < spans; ++i) {
    // At the ends, the end point itself stands in for the missing neighbour, so the curve still
    // passes through the first and last spine points.
    const SpinePoint& p0 = sp[i == 0 ? 0 : i - 1];
    const SpinePoint& p1 = sp[i];
    const SpinePoint& p2 = sp[i + 1];
    const SpinePoint& p3 = sp[i + 2 < sp.size() ? i + 2 : i + 1];
    // Only the last span samples t = 1; earlier spans stop short because the next span starts
    // there. With 5 spine points and 4 samples per span, that gives 4 × 4 + 1 = 17 samples.
    int count = (i + 1 == spans) ? samplesPerSpan + 1 : samplesPerSpan;
    for (int s = 0; s < count; ++s) {
      float t = static_cast<float>(s) / static_cast<float>(samplesPerSpan);
      Sample smp;
      smp.c = {CatmullRom(p0.x, p1.x, p2.x, p3.x, t), CatmullRom(p0.y, p1.y, p2.y, p3.y, t), 0};
      smp.a = CatmullRom(p0.a, p1.a, p2.a, p3.a, t);
      smp.b = CatmullRom(p0.b, p1.b, p2.b, p3.b, t);
      samples.push_back(smp);
    }
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    // Tangents come from central differences, and the ends use one-sided differences.
    V3 prev = samples[i == 0 ? 0 : i - 1].c, next = samples[i + 1 < samples.size() ? i + 1 : i].c;
    samples[i].t = Normalized(next - prev);
  }
  const V3 Z{0, 0, 1};
  std::vector<std::vector<uint32_t>> rings;
  float arc = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    if (i > 0) arc += std::sqrt(Dot(s.c - samples[i - 1].c, s.c - samples[i - 1].c));
    // The tangent turned 90 degrees within XY. Together with Z it forms the cross-section frame,
    // which relies on the spine having z = 0.
    V3 nrm{-s.t.y, s.t.x, 0};
    std::vector<uint32_t> ring;
    for (int k = 0; k <= sides; ++k) {
      float ang = 2.0f * kPi * static_cast<float>(k % sides) / static_cast<float>(sides);
      float ca = std::cos(ang), sa = std::sin(ang);
      V3 p = s.c + nrm * (s.a * ca) + Z * (s.b * sa);
      // The ellipse's gradient (cos/a, sin/b) gives the true surface normal; a and b must be
      // nonzero.
      V3 n = Normalized(nrm * (ca / s.a) + Z * (sa / s.b));
      ring.push_back(Vertex(p, n, static_cast<float>(k) / static_cast<float>(sides), arc * vScale));
    }
    rings.push_back(std::move(ring));
  }
  auto P = [&](uint32_t i) { return V3{s_.positions[i * 3], s_.positions[i * 3 + 1], s_.positions[i * 3 + 2]}; };
  auto N = [&](uint32_t i) { return V3{s_.normals[i * 3], s_.normals[i * 3 + 1], s_.normals[i * 3 + 2]}; };
  for (size_t i = 0; i + 1 < rings.size(); ++i)
    for (int k = 0; k < sides; ++k) {
      uint32_t a = rings[i][k], b = rings[i][k + 1], c = rings[i + 1][k + 1], d = rings[i + 1][k];
      V3 out = N(a) + N(b) + N(c) + N(d);
      Triangle(a, b, c, out);
      Triangle(a, c, d, out);
    }
  // End caps: shallow cones closing the tube.
  for (int end = 0; end < 2; ++end) {
    const Sample& s = end == 0 ? samples.front() : samples.back();
    const std::vector<uint32_t>& ring = end == 0 ? rings.front() : rings.back();
    V3 dir = end == 0 ? s.t * -1.0f : s.t;
    // The cone tip sits out by 0.35 of the smaller half-extent; for example, the muzzle end with a
    // = b = 0.75 gives 0.2625.
    V3 tip = s.c + dir * (0.35f * std::min(s.a, s.b));
    std::vector<uint32_t> capRing;
    // The cap duplicates the end ring's positions with the flat normal dir, so the cap edge stays
    // hard against the tube's sides.
    for (uint32_t r : ring) capRing.push_back(Vertex(P(r), dir, 0.5f + 0.1f * (P(r).x - s.c.x), 0.5f + 0.1f * P(r).z));
    uint32_t t = Vertex(tip, dir, 0.5f, 0.5f);
    for (int k = 0; k < sides; ++k) Triangle(t, capRing[k], capRing[k + 1], dir);
  }
}

void MeshBuilder::ToPitchedFrame(float yAtOrigin, float zOffset) {
  // Stops at the last complete x, y, z triple.
  for (size_t i = 0; i + 2 < s_.positions.size(); i += 3) {
    float x = s_.positions[i], y = s_.positions[i + 1], z = s_.positions[i + 2];
    s_.positions[i] = x;
    // For example, with c = 2 and no offset, the design point (1, 2, 3) becomes (1, 3, 0).
    s_.positions[i + 1] = z + zOffset;
    s_.positions[i + 2] = yAtOrigin - y;
  }
  for (size_t i = 0; i + 2 < s_.normals.size(); i += 3) {
    // Normals get the same swap without the offsets. Up (0, 1, 0) becomes (0, 0, −1), which the
    // engine's pitch turns back into world +Y.
    float y = s_.normals[i + 1], z = s_.normals[i + 2];
    s_.normals[i + 1] = z;
    s_.normals[i + 2] = -y;
  }
}

gmf::Surface MeshBuilder::Finish(const std::string& material) {
  // Copies the surface, so the builder keeps its data and any later calls add to it.
  gmf::Surface out = s_;
  out.material = material;
  gmf::ComputeTangents(out);
  return out;
}

}  // namespace vt::assetgen
