// Geometric primitives: axis-aligned boxes, planes and lines.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/math.h"

// The engine's fast square root: a bit trick within a few percent of the true
// root (0.9888 for 1). Box radii use it, so every test on `radius` must too.
inline float FastSqrt(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  i = (i >> 1) + 0x1FBD22FE;
  return std::bit_cast<float>(i);
}

struct TPlane {
  float nx = 0, ny = 0, nz = 0, d = 0;
  constexpr TPlane() = default;
  constexpr TPlane(float nx_, float ny_, float nz_, float d_) : nx(nx_), ny(ny_), nz(nz_), d(d_) {}

  TPlane Copy() const { return *this; }
  TVec3 Normal() const { return {nx, ny, nz}; }
  float DistanceToPoint(const TVec3& p) const { return nx * p.x + ny * p.y + nz * p.z + d; }
  TPlane Normalize() const {
    float l = std::sqrt(nx * nx + ny * ny + nz * nz);
    return {nx / l, ny / l, nz / l, d / l};
  }
  void Invert() {
    nx = -nx;
    ny = -ny;
    nz = -nz;
    d = -d;
  }
  TPlane Inverse() const { return {-nx, -ny, -nz, -d}; }
  int MajorAxis() const;
  TVec3 SolveX(const TVec3& p) const { return {-(ny * p.y + nz * p.z + d) / nx, p.y, p.z}; }
  TVec3 SolveY(const TVec3& p) const { return {p.x, -(nx * p.x + nz * p.z + d) / ny, p.z}; }
  TVec3 SolveZ(const TVec3& p) const { return {p.x, p.y, -(nx * p.x + ny * p.y + d) / nz}; }
  float t_IntersectLine(const TLine& l) const;
  // Point where the line meets the plane; a parallel line divides by zero.
  TVec3 IntersectsLine(const TLine& l) const;
  static TPlane FromPointNormal(const TVec3& point, const TVec3& normal) {
    return {normal.x, normal.y, normal.z, -normal.Dot(point)};
  }
  static TPlane FromTriangle(const TVec3& a, const TVec3& b, const TVec3& c) {
    return FromPointNormal(b, (c - b).Cross(a - b).Normalize());
  }
  static TPlane Ground() { return {0, 1, 0, 0}; }
  std::string ToString() const;
  bool operator==(const TPlane&) const = default;
};

struct TLine {
  float x = 0, y = 0, z = 0;
  float dx = 0, dy = 0, dz = 0;
  constexpr TLine() = default;
  constexpr TLine(float x_, float y_, float z_, float dx_, float dy_, float dz_)
      : x(x_), y(y_), z(z_), dx(dx_), dy(dy_), dz(dz_) {}

  TLine Copy() const { return *this; }
  TVec3 Origin() const { return {x, y, z}; }
  TVec3 Delta() const { return {dx, dy, dz}; }
  TVec3 EndPoint() const { return {x + dx, y + dy, z + dz}; }
  TVec3 Evaluate(float t) const { return {x + t * dx, y + t * dy, z + t * dz}; }
  static TLine FromEndPoints(const TVec3& a, const TVec3& b) {
    return {a.x, a.y, a.z, b.x - a.x, b.y - a.y, b.z - a.z};
  }
  // Shortest distance between the two infinite lines (parallel: inf/NaN).
  float DistanceTo(const TLine& l) const;
  // Point of this line closest to l; nothing when the lines pass `radius` or
  // further apart (radius -1 switches the test off, radius 0 always fails).
  std::optional<TVec3> Intersects(const TLine& l, float radius = -1) const;
  std::string ToString() const;
  bool operator==(const TLine&) const = default;
};

struct TAABB {
  float x0 = 0, y0 = 0, z0 = 0;
  float x1 = 0, y1 = 0, z1 = 0;
  float cx = 0, cy = 0, cz = 0;
  float w = 0, h = 0, d = 0;
  float radius = 0;

  TAABB Copy() const { return *this; }
  // Zeroes the corners, centre and size; radius stays.
  void Reset() {
    float r = radius;
    *this = TAABB();
    radius = r;
  }
  void Update() {
    w = x1 - x0;
    h = y1 - y0;
    d = z1 - z0;
    cx = x0 + 0.5f * w;
    cy = y0 + 0.5f * h;
    cz = z0 + 0.5f * d;
    UpdateRadius();
  }
  // This box grown by d on every side, centre and radius updated.
  TAABB Grown(float d) const {
    TAABB b = *this;
    b.x0 -= d;
    b.y0 -= d;
    b.z0 -= d;
    b.x1 += d;
    b.y1 += d;
    b.z1 += d;
    b.Update();
    return b;
  }
  void UpdateRadius() {
    float hw = 0.5f * w, hh = 0.5f * h, hd = 0.5f * d;
    radius = FastSqrt(hw * hw + hh * hh + hd * hd);
  }
  // Box around `count` points given as consecutive x, y, z floats.
  static TAABB FromCloud(int count, const float* points);
  // Box around the eight corners taken from space `from` to space `to`
  // (null = world).
  TAABB TForm(const TMat4* from, const TMat4* to) const;
  TVec3 MinExtent() const { return {x0, y0, z0}; }
  TVec3 MaxExtent() const { return {x1, y1, z1}; }
  TVec3 Center() const { return {cx, cy, cz}; }

  bool IntersectsPoint(const TVec3& p, float r = 0) const {
    return p.x >= x0 - r && p.x <= x1 + r && p.y >= y0 - r && p.y <= y1 + r && p.z >= z0 - r && p.z <= z1 + r;
  }
  bool Contains(const TAABB& b) const {
    return b.x0 >= x0 && b.y0 >= y0 && b.z0 >= z0 && b.x1 <= x1 && b.y1 <= y1 && b.z1 <= z1;
  }
  // Overlap with this box grown by r.
  bool IntersectsAABB(const TAABB& b, float r = 0) const {
    return !(b.x0 > x1 + r || b.y0 > y1 + r || b.z0 > z1 + r || b.x1 < x0 - r || b.y1 < y0 - r || b.z1 < z0 - r);
  }
  // Overlap by more than r (shrinks where IntersectsAABB grows).
  bool Intersects(const TAABB& b, float r = 0) const {
    return !(x0 > b.x1 - r || y0 > b.y1 - r || z0 > b.z1 - r || b.x0 > x1 - r || b.y0 > y1 - r || b.z0 > z1 - r);
  }
  bool IsOnEdge(const TAABB& b) const {
    return b.x0 == x0 || b.y0 == y0 || b.z0 == z0 || b.x1 == x1 || b.y1 == y1 || b.z1 == z1;
  }
  // 1 on the positive side, -1 on the negative side, 0 straddling.
  int IntersectsPlane(const TPlane& p) const;
  // Whether the line through p0 and p1 may meet the box (segment pre-check).
  bool IntersectsRay(const TVec3& p0, const TVec3& p1) const;
  std::string ToString() const;
};

inline TPlane Plane(float nx, float ny, float nz, float d) { return {nx, ny, nz, d}; }
inline TLine Line(float x, float y, float z, float dx, float dy, float dz) { return {x, y, z, dx, dy, dz}; }
