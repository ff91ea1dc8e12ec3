/*
 * Implements the plane, line and box operations: where a line crosses a plane, the closest
 * approach of two infinite lines through one shared helper, boxes built around point clouds or
 * transformed corners, side and ray tests against a box, and text forms built with FormatFloat.
 * TForm builds its box through FromCloud, whose Update derives centre, size and radius from the
 * corners.
 */
#include "engine/core/geometry.h"

#include <algorithm>

// Index of the largest absolute normal component (0 x, 1 y, 2 z); ties go to the later axis:
// (1,1,0) gives 1 and (1,0,1) gives 2.
int TPlane::MajorAxis() const {
  float ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  if (ax > ay && az < ax) return 0;
  if (az < ay) return 1;
  return 2;
}

float TPlane::t_IntersectLine(const TLine& l) const {
  TVec3 n = Normal();
  // Parameter t of the crossing, so Evaluate(t) lies on the plane: Ground() with origin (0,2,0)
  // and delta (0,-4,0) gives -(2+0)/-4 = 0.5, the point (0,0,0).
  return -(n.Dot(l.Origin()) + d) / n.Dot(l.Delta());
}

TVec3 TPlane::IntersectsLine(const TLine& l) const {
  // The same t as t_IntersectLine, folded in: Origin minus Delta times -t.
  return l.Origin() - l.Delta().Scale((Normal().Dot(l.Origin()) + d) / Normal().Dot(l.Delta()));
}

std::string TPlane::ToString() const {
  return "Plane(" + FormatFloat(nx) + "," + FormatFloat(ny) + "," + FormatFloat(nz) + "," + FormatFloat(d) + ")";
}

namespace {
// Parameters s (this line) and t (other line) of the closest points.
void ClosestParams(const TLine& a, const TLine& b, float* s, float* t, TVec3* w0) {
  *w0 = a.Origin() - b.Origin();
  // Solves for the parameters where the segment joining the lines is perpendicular to both; D is
  // zero for parallel lines, so s and t then divide by zero.
  TVec3 d1 = a.Delta(), d2 = b.Delta();
  float aa = d1.Dot(d1), bb = d1.Dot(d2), cc = d2.Dot(d2);
  float dd = d1.Dot(*w0), e = d2.Dot(*w0);
  float D = aa * cc - bb * bb;
  *s = (bb * e - cc * dd) / D;
  *t = (aa * e - bb * dd) / D;
}
}  // namespace

float TLine::DistanceTo(const TLine& l) const {
  float s, t;
  TVec3 w0;
  ClosestParams(*this, l, &s, &t, &w0);
  // w0 + s·d1 - t·d2 runs between the two closest points, so its length is the distance.
  return (w0 + Delta().Scale(s) - l.Delta().Scale(t)).Length();
}

std::optional<TVec3> TLine::Intersects(const TLine& l, float radius) const {
  float s, t;
  TVec3 w0;
  ClosestParams(*this, l, &s, &t, &w0);
  // -1 turns the test off; otherwise squared gap is compared with squared radius, so no root is
  // taken.
  if (radius != -1) {
    TVec3 gap = w0 + Delta().Scale(s) - l.Delta().Scale(t);
    if (gap.Dot(gap) >= radius * radius) return std::nullopt;
  }
  return Origin() + Delta().Scale(s);
}

std::string TLine::ToString() const {
  return "Line(" + FormatFloat(x) + "," + FormatFloat(y) + "," + FormatFloat(z) + "," + FormatFloat(dx) + "," +
         FormatFloat(dy) + "," + FormatFloat(dz) + ")";
}

TAABB TAABB::FromCloud(int count, const float* p) {
  TAABB b;
  // The first point seeds both corners, so no sentinel extremes are needed; count 0 leaves the
  // all-zero default box.
  for (int i = 0; i < count; ++i) {
    float x = p[i * 3], y = p[i * 3 + 1], z = p[i * 3 + 2];
    if (i == 0) {
      b.x0 = b.x1 = x;
      b.y0 = b.y1 = y;
      b.z0 = b.z1 = z;
    } else {
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y);
      b.y1 = std::max(b.y1, y);
      b.z0 = std::min(b.z0, z);
      b.z1 = std::max(b.z1, z);
    }
  }
  b.Update();
  return b;
}

TAABB TAABB::TForm(const TMat4* from, const TMat4* to) const {
  float pts[24];
  TMat4 toInv;
  if (to) toInv = to->Inverse();
  for (int c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of c pick the maximum x, y and z: c = 5 gives (x1, y0, z1).
    TVec3 p((c & 1) ? x1 : x0, (c & 2) ? y1 : y0, (c & 4) ? z1 : z0);
    if (from) p = from->TimesPoint(p);
    if (to) p = toInv.TimesPoint(p);
    pts[c * 3] = p.x;
    pts[c * 3 + 1] = p.y;
    pts[c * 3 + 2] = p.z;
  }
  // The result encloses the moved corners, so a 45-degree turn makes it larger than the original
  // box.
  return FromCloud(8, pts);
}

int TAABB::IntersectsPlane(const TPlane& p) const {
  const TVec3 corners[8] = {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x0, y0, z1},
                            {x1, y1, z1}, {x0, y1, z1}, {x1, y0, z1}, {x1, y1, z0}};
  bool pos = false, neg = false;
  for (const TVec3& c : corners) {
    float dist = p.DistanceToPoint(c);
    if (dist > 0) pos = true;
    if (dist < 0) neg = true;
    // Stops once corners lie on both sides; corners exactly on the plane count for neither, so a
    // box lying flat in the plane gives 0.
    if (pos && neg) return 0;
  }
  return pos ? 1 : (neg ? -1 : 0);
}

bool TAABB::IntersectsRay(const TVec3& p0, const TVec3& p1) const {
  // Quick reject: both points lie beyond the same face.
  if ((p0.x > x1 && p1.x > x1) || (p0.y > y1 && p1.y > y1) || (p0.z > z1 && p1.z > z1) || (p0.x < x0 && p1.x < x0) ||
      (p0.y < y0 && p1.y < y0) || (p0.z < z0 && p1.z < z0))
    return false;
  auto slab = [](float a, float b, float lo, float hi, float* s0, float* s1) {
    // Entry and exit parameters of the line through this axis's slab, ordered so s0 <= s1; all
    // axes share one parameter along the line, so it meets the box only where all three intervals
    // overlap.
    float w = 1 / (a - b);
    *s0 = w * (lo - a);
    *s1 = w * (hi - a);
    if (w < 0) std::swap(*s0, *s1);
  };
  float A, B, D, E, H, I;
  slab(p0.x, p1.x, x0, x1, &A, &B);
  slab(p0.y, p1.y, y0, y1, &D, &E);
  // Disjoint x and y intervals already rule out a hit, so z is not computed.
  if (A > E || B < D) return false;
  slab(p0.z, p1.z, z0, z1, &H, &I);
  return !(std::max(A, D) > I || H > std::min(B, E));
}

std::string TAABB::ToString() const {
  auto three = [](float a, float b, float c) { return FormatFloat(a) + ", " + FormatFloat(b) + ", " + FormatFloat(c); };
  return "Min: " + three(x0, y0, z0) + "\r\n" + "Max: " + three(x1, y1, z1) + "\r\n" + "Center: " + three(cx, cy, cz) +
         "\r\n" + "Size: " + three(w, h, d) + "\nRadius: " + FormatFloat(radius);
}
