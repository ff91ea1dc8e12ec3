// Geometry of shapes that Bullet does not give exactly: mass properties of
// closed meshes, the submerged part under a plane, convex hull faces.
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/physics/shape.h"

namespace {

using D3 = std::array<double, 3>;

// Smallest hull volume, as a share of the cube of its bounding box diagonal.
constexpr double kMinHullVolume = 1e-6;

D3 ToD(const TVec3& v) { return {v.x, v.y, v.z}; }
D3 Sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 Add(const D3& a, const D3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
D3 Mul(const D3& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }
double Dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 Cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

TMassProperties MeshMassProperties(const TTriangleSoup& t) {
  // Each face spans a signed tetrahedron with the origin; their moments sum
  // to the solid's (divergence theorem).
  double vol = 0;
  D3 first{0, 0, 0};
  double cov[3][3] = {};
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    const D3 a = ToD(t[i]), b = ToD(t[i + 1]), c = ToD(t[i + 2]);
    const double det = Dot(a, Cross(b, c));
    vol += det / 6;
    const D3 s = Add(Add(a, b), c);
    first = Add(first, Mul(s, det / 24));
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) cov[r][k] += det / 120 * (a[r] * a[k] + b[r] * b[k] + c[r] * c[k] + s[r] * s[k]);
  }
  TMassProperties m;
  if (!(vol > 0)) return m;
  const D3 centre = Mul(first, 1 / vol);
  m.volume = vol;
  m.centre = TVec3(float(centre[0]), float(centre[1]), float(centre[2]));
  // Second moments about the centre, per unit mass, then the inertia tensor.
  double c[3][3];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c[r][k] = cov[r][k] / vol - centre[r] * centre[k];
  const double trace = c[0][0] + c[1][1] + c[2][2];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m.inertia[r][k] = (r == k ? trace : 0) - c[r][k];
  return m;
}

TSubmerged SubmergedMesh(const TTriangleSoup& t, const TPlane& plane) {
  TSubmerged out;
  const D3 n{plane.nx, plane.ny, plane.nz};
  const double nn = Dot(n, n);
  if (!(nn > 0) || t.empty()) return out;
  // Tetrahedra are taken from a point on the plane: the cut face then lies
  // in the plane and adds nothing, so only the faces' wet parts are summed.
  const D3 o = Mul(n, -double(plane.d) / nn);
  auto dist = [&](const D3& p) { return Dot(n, p) + plane.d; };
  double vol = 0;
  D3 moment{0, 0, 0};
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    const D3 v[3] = {ToD(t[i]), ToD(t[i + 1]), ToD(t[i + 2])};
    const double s[3] = {dist(v[0]), dist(v[1]), dist(v[2])};
    // Clip the triangle to the wet side (at most four corners).
    D3 poly[4];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      if (s[k] < 0) poly[count++] = v[k];
      if ((s[k] < 0) != (s[j] < 0)) {
        const double f = s[k] / (s[k] - s[j]);
        poly[count++] = Add(v[k], Mul(Sub(v[j], v[k]), f));
      }
    }
    for (int k = 1; k + 1 < count; ++k) {
      const D3 a = Sub(poly[0], o), b = Sub(poly[k], o), c = Sub(poly[k + 1], o);
      const double tv = Dot(a, Cross(b, c)) / 6;
      vol += tv;
      moment = Add(moment, Mul(Add(Add(Add(poly[0], poly[k]), poly[k + 1]), o), tv / 4));
    }
  }
  if (!(vol > 0)) return out;
  out.volume = float(vol);
  out.centroid = TVec3(float(moment[0] / vol), float(moment[1] / vol), float(moment[2] / vol));
  return out;
}

TTriangleSoup ConvexHullTriangles(const std::vector<TVec3>& points) {
  TTriangleSoup out;
  std::vector<float> coords;
  coords.reserve(points.size() * 3);
  for (const TVec3& p : points)
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
      coords.push_back(p.x);
      coords.push_back(p.y);
      coords.push_back(p.z);
    }
  if (coords.size() < 12) return out;
  btConvexHullComputer hc;
  hc.compute(coords.data(), 3 * sizeof(float), int(coords.size() / 3), 0, 0);
  if (hc.faces.size() < 4) return out;
  // The computer rebuilds its corners from an internal integer grid; each
  // is snapped back to the nearest input point, so that a hull of its own
  // corners gives the same corners again.
  std::vector<std::pair<float, int>> byX;
  for (size_t i = 0; i < coords.size() / 3; ++i) byX.push_back({coords[i * 3], int(i)});
  std::sort(byX.begin(), byX.end());
  for (int v = 0; v < hc.vertices.size(); ++v) {
    const btVector3 q = hc.vertices[v];
    auto dist2 = [&](int i) {
      const double dx = coords[i * 3] - q.x(), dy = coords[i * 3 + 1] - q.y(), dz = coords[i * 3 + 2] - q.z();
      return dx * dx + dy * dy + dz * dz;
    };
    const size_t start =
        size_t(std::lower_bound(byX.begin(), byX.end(), std::pair<float, int>(q.x(), -1)) - byX.begin());
    double best = 1e300;
    int pick = byX[std::min(start, byX.size() - 1)].second;
    for (size_t i = start; i < byX.size(); ++i) {
      const double dx = double(byX[i].first) - q.x();
      if (dx * dx > best) break;
      if (dist2(byX[i].second) < best) best = dist2(pick = byX[i].second);
    }
    for (size_t i = start; i-- > 0;) {
      const double dx = double(byX[i].first) - q.x();
      if (dx * dx > best) break;
      if (dist2(byX[i].second) < best) best = dist2(pick = byX[i].second);
    }
    hc.vertices[v] = btVector3(coords[pick * 3], coords[pick * 3 + 1], coords[pick * 3 + 2]);
  }
  D3 inner{0, 0, 0};
  for (int i = 0; i < hc.vertices.size(); ++i)
    inner = Add(inner, D3{hc.vertices[i].x(), hc.vertices[i].y(), hc.vertices[i].z()});
  inner = Mul(inner, 1.0 / hc.vertices.size());
  auto corner = [&](int v) { return TVec3(hc.vertices[v].x(), hc.vertices[v].y(), hc.vertices[v].z()); };
  for (int f = 0; f < hc.faces.size(); ++f) {
    std::vector<int> poly;
    const btConvexHullComputer::Edge* e0 = &hc.edges[hc.faces[f]];
    const btConvexHullComputer::Edge* e = e0;
    do {
      poly.push_back(e->getTargetVertex());
      e = e->getNextEdgeOfFace();
    } while (e != e0 && poly.size() <= size_t(hc.vertices.size()));
    for (size_t k = 1; k + 1 < poly.size(); ++k) {
      TVec3 a = corner(poly[0]), b = corner(poly[k]), c = corner(poly[k + 1]);
      // Faces point away from the inside.
      const D3 nrm = Cross(Sub(ToD(b), ToD(a)), Sub(ToD(c), ToD(a)));
      if (Dot(nrm, Sub(ToD(a), inner)) < 0) std::swap(b, c);
      out.push_back(a);
      out.push_back(b);
      out.push_back(c);
    }
  }
  // Slivers are refused with the flat hulls: their faces are at the mercy
  // of rounding, and their inertia is degenerate.
  D3 lo = ToD(out.empty() ? TVec3() : out[0]), hi = lo;
  for (const TVec3& v : out)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double((&v.x)[k]));
      hi[k] = std::max(hi[k], double((&v.x)[k]));
    }
  const double diag = std::sqrt(Dot(Sub(hi, lo), Sub(hi, lo)));
  if (!(MeshMassProperties(out).volume > kMinHullVolume * diag * diag * diag)) out.clear();
  return out;
}

TPlane WavePlane(const TPlane& fluid, double ms, float phaseDegrees, float amplitude) {
  TPlane p = fluid;
  // Period 3.6 s: Sin in degrees of ms / 10.
  const double angle = std::fmod(ms / 10.0 + double(phaseDegrees), 360.0);
  p.d += float(std::sin(angle * (3.14159265358979323846 / 180.0)) * amplitude * 0.5);
  return p;
}
