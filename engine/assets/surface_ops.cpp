// Surface algorithms: normals, tangent frames, box mapping, plane tests,
// consistency check, slicing and box extraction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "engine/assets/internal.h"
#include "engine/assets/surface.h"
#include "engine/physics/collision_tree.h"
#include "engine/physics/physics.h"

using namespace vtassets;

namespace {
// Orders positions by exact float values, x then y then z. Vertices pool together only when all
// three coordinates compare equal; any difference, however small, gives a separate key.
struct PosKey {
  float x, y, z;
  bool operator<(const PosKey& o) const { return std::tie(x, y, z) < std::tie(o.x, o.y, o.z); }
};
}  // namespace

// With byPosition nonzero, every vertex at the same exact position gets the same averaged normal,
// which smooths across seams where vertices are split for UVs. Otherwise each index keeps its own
// sum. Vertices that no valid triangle uses keep their stored normal.
void TSurface::UpdateNormals(int byPosition) {
  int t = CountTriangles();
  int n = CountVertices();
  std::map<PosKey, TVec3> byPos;
  std::vector<TVec3> byIndex(static_cast<size_t>(n));
  std::vector<char> used(static_cast<size_t>(n), 0);
  for (int k = 0; k < t; ++k) {
    int a = TriangleVertex(k, 0), b = TriangleVertex(k, 1), c = TriangleVertex(k, 2);
    // A triangle with an index past the vertex count is skipped, so it adds to no normal.
    if (a >= n || b >= n || c >= n) continue;
    TVec3 pa = GetVertexPosition(a), pb = GetVertexPosition(b), pc = GetVertexPosition(c);
    // (b-a)x(c-b) equals (b-a)x(c-a). Its length is twice the triangle's area, so larger faces
    // weigh more in the sum, and the winding sets its direction. The sum is normalized only once,
    // at the end.
    TVec3 nrm = (pb - pa).Cross(pc - pb);  // area weighted
    for (int v : {a, b, c}) {
      used[v] = 1;
      if (byPosition) {
        TVec3 p = GetVertexPosition(v);
        // A triangle that repeats an index adds its normal to that vertex once per repeat.
        byPos[{p.x, p.y, p.z}] += nrm;
      } else {
        byIndex[v] += nrm;
      }
    }
  }
  for (int v = 0; v < n; ++v) {
    if (!used[v]) continue;
    TVec3 sum;
    if (byPosition) {
      TVec3 p = GetVertexPosition(v);
      sum = byPos[{p.x, p.y, p.z}];
    } else {
      sum = byIndex[v];
    }
    SetVertexNormal(v, sum.Normalize());
  }
}

// Needs an index array and the first texcoord set, otherwise it returns before touching anything.
// Each vertex takes the frame of the first usable triangle that reaches it; frames are not
// averaged across triangles.
void TSurface::UpdateTangentsAndBinormals() {
  if (!indicearray || !texcoordarray[0]) return;
  int n = CountVertices();
  TVertexArray* tan = EnsureStream(kTangent);
  TVertexArray* bin = EnsureStream(kBinormal);
  tan->Unlock();
  bin->Unlock();
  // Both streams are zeroed first. Vertices that no usable triangle reaches, and every vertex
  // after a count mismatch, are left as zero vectors.
  tan->data.assign(size_t(n) * kVec3Bytes, 0);
  bin->data.assign(size_t(n) * kVec3Bytes, 0);
  // The first texcoord set holds 8 bytes, two floats, per vertex.
  if (int(texcoordarray[0]->data.size() / 8) != n) {
    Warn("Mesh error in surface tangent/binormal calculation.");
    return;
  }
  std::vector<char> done(size_t(n), 0);
  int errors = 0;
  int t = CountTriangles();
  auto put = [](TVertexArray* s, int i, const TVec3& v) {
    std::memcpy(s->data.data() + size_t(i) * kVec3Bytes, &v.x, 4);
    std::memcpy(s->data.data() + size_t(i) * kVec3Bytes + 4, &v.y, 4);
    std::memcpy(s->data.data() + size_t(i) * kVec3Bytes + 8, &v.z, 4);
  };
  for (int k = 0; k < t; ++k) {
    int i0 = TriangleVertex(k, 0), i1 = TriangleVertex(k, 1), i2 = TriangleVertex(k, 2);
    if (i0 >= n || i1 >= n || i2 >= n) continue;
    // Triangles that repeat an index are counted and reported in one warning at the end.
    if (i0 == i1 || i1 == i2 || i0 == i2) {
      ++errors;
      continue;
    }
    // Once all three corners have a frame, the triangle has nothing left to write.
    if (done[i0] && done[i1] && done[i2]) continue;
    TVec3 A = GetVertexPosition(i0), B = GetVertexPosition(i1), C = GetVertexPosition(i2);
    float ua = VertexU(i0), va = VertexV(i0), ub = VertexU(i1), vb = VertexV(i1), uc = VertexU(i2), vc = VertexV(i2);
    TVec3 E = B - A, F = C - A;
    // p and q are the U and V steps along edge E, and m and kk are the steps along edge F. Only
    // the sign of r is used afterwards.
    float p = ub - ua, q = vb - va, m = uc - ua, kk = vc - va;
    float r = 1.0f / (p * kk - m * q);
    if (r == 0 || std::isnan(r)) continue;
    // Multiplying by s keeps T along increasing U and N along increasing V whatever the UV
    // winding. Example: E=(1,0,0), F=(0,1,0) with UVs (0,0), (1,0), (0,1) give p=1, q=0, m=0,
    // kk=1, r=1, so T=(1,0,0) and N=(0,1,0).
    float s = r < 0 ? -1.0f : 1.0f;
    TVec3 T = (E * kk - F * q) * s;
    TVec3 N = (F * p - E * m) * s;
    T = T.Normalize();
    N = N.Normalize();
    // Collinear edges give a zero vector here, and the triangle is then skipped.
    if (T.IsNull() || N.IsNull()) continue;
    for (int v : {i0, i1, i2}) {
      if (done[v]) continue;
      done[v] = 1;
      put(tan, v, T);
      put(bin, v, N);
    }
  }
  if (errors) Warn(std::to_string(errors) + " mesh errors in surface tangent/binormal calculation.");
}

// Every three consecutive vertices form one triangle. One or two leftover vertices at the end are
// left untouched. Example: scale (2,2) and no offset map a corner at x=4, y=6 on the default axis
// to UV (2,3).
void TSurface::BoxMap(const TVec2* scalep, const TVec3* offsetp) {
  if (indicearray) return;  // box mapping works on unindexed triangle lists
  TVec2 scale = scalep ? *scalep : TVec2(1, 1);
  TVec3 off = offsetp ? *offsetp : TVec3();
  int n = CountVertices();
  for (int v = 0; v + 2 < n; v += 3) {
    TVec3 p0 = GetVertexPosition(v), p1 = GetVertexPosition(v + 1), p2 = GetVertexPosition(v + 2);
    float nn[3];
    TriangleNormal(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, nn);
    // All three corners use their face's main axis, so one triangle is never split between
    // projections. Axis 1 takes (z, y), axis 2 takes (x, z), and any other value takes (x, y).
    int axis = TVec3(nn[0], nn[1], nn[2]).GetMainAxis();
    for (int c = 0; c < 3; ++c) {
      TVec3 p = GetVertexPosition(v + c);
      float u, w;
      if (axis == 1) {
        u = p.z + off.z;
        w = p.y + off.y;
      } else if (axis == 2) {
        u = p.x + off.x;
        w = p.z + off.z;
      } else {
        u = p.x + off.x;
        w = p.y + off.y;
      }
      SetVertexTexCoords(v + c, TVec2(u / scale.x, w / scale.y), 0);
    }
  }
}

// Returns 1 when every vertex lies strictly on the positive side and -1 when every vertex lies
// strictly on the negative side. It returns 0 for an empty surface, for a vertex exactly on the
// plane (no tolerance, unlike SliceTriangle), or as soon as both sides have been seen.
int TSurface::IntersectsPlane(const TPlane& plane) const {
  int n = CountVertices();
  if (n == 0) return 0;
  bool pos = false, neg = false;
  for (int i = 0; i < n; ++i) {
    float d = plane.DistanceToPoint(GetVertexPosition(i));
    if (d == 0) return 0;
    if (d > 0)
      pos = true;
    else
      neg = true;
    if (pos && neg) return 0;
  }
  return pos ? 1 : -1;
}

// Returns 1 only if every index is below the vertex count and the index bytes are a whole number
// of entries. The position bytes must equal vertices times coordinates times 4, and each present
// stream must hold exactly one element per vertex. Missing streams pass; an index size of zero
// fails.
int TSurface::Check() const {
  int n = CountVertices();
  if (indicearray) {
    if (indicearray->IndexSize() == 0) return 0;
    int c = CountIndices();
    for (int k = 0; k < c; ++k)
      if (indicearray->Get(k) >= uint32_t(n)) return 0;
    if (indicearray->data.size() % indicearray->IndexSize()) return 0;
  }
  if (vertexarray && vertexarray->data.size() != size_t(n) * vertexarray->coordinates * 4) return 0;
  const std::pair<const TVertexArray*, int> streams[] = {
      {normalarray.get(), kVec3Bytes},      {texcoordarray[0].get(), kVec2Bytes},
      {texcoordarray[1].get(), kVec2Bytes}, {colorarray.get(), 4},
      {tangentarray.get(), kVec3Bytes},     {binormalarray.get(), kVec3Bytes},
      {boneindicearray.get(), 4},           {boneweightarray.get(), 4}};
  for (auto& [s, size] : streams)
    if (s && s->data.size() != size_t(n) * size) return 0;
  return 1;
}

// Unit normal of (p1-p0)x(p2-p1), the same winding rule UpdateNormals uses.
void TSurface::TriangleNormal(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2,
                              float* out) {
  TVec3 a(x1 - x0, y1 - y0, z1 - z0), b(x2 - x1, y2 - y1, z2 - z1);
  TVec3 n = a.Cross(b).Normalize();
  out[0] = n.x;
  out[1] = n.y;
  out[2] = n.z;
}

// Appends pieces to front and back, either of which may be null. Returns 1 if any triangle spanned
// the plane, including in modes 1 and -1 where it goes over whole, and 0 if every triangle lay on
// one side.
int TSurface::Slice(const TPlane& plane, TSurface* front, TSurface* back, int mode) {
  int t = CountTriangles(), n = CountVertices();
  int any = 0;
  for (int k = 0; k < t; ++k) {
    int a = TriangleVertex(k, 0), b = TriangleVertex(k, 1), c = TriangleVertex(k, 2);
    if (a >= n || b >= n || c >= n) continue;
    if (SliceTriangle(front, back, GetVertexPosition(a), GetVertexPosition(b), GetVertexPosition(c), plane, mode))
      any = 1;
  }
  return any;
}

// Each triangle gets three new vertices, so the output shares no vertices. The triangle is added
// only when all three AddVertex calls return a non-negative index.
static void AddTri(TSurface* s, const TVec3& a, const TVec3& b, const TVec3& c) {
  if (!s) return;
  int i = s->AddVertex(a);
  int j = s->AddVertex(b);
  int k = s->AddVertex(c);
  if (i >= 0 && j >= 0 && k >= 0) s->AddTriangle(i, j, k);
}

int TSurface::SliceTriangle(TSurface* front, TSurface* back, const TVec3& p0, const TVec3& p1, const TVec3& p2,
                            const TPlane& plane, int mode) {
  float d[3] = {plane.DistanceToPoint(p0), plane.DistanceToPoint(p1), plane.DistanceToPoint(p2)};
  auto sgn = [](float v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  int s[3];
  // Distances under 0.001 count as on the plane.
  for (int i = 0; i < 3; ++i) s[i] = std::fabs(d[i]) < 0.001f ? 0 : sgn(d[i]);
  int zeros = (s[0] == 0) + (s[1] == 0) + (s[2] == 0);
  // Two corners on the plane means the triangle lies along it, so all three take the one off-plane
  // corner's side.
  if (zeros == 2) {
    int other = s[0] ? s[0] : (s[1] ? s[1] : s[2]);
    for (int& v : s) v = other;
  } else if (zeros == 1) {
    int a = -1, b = -1, z = -1;
    for (int i = 0; i < 3; ++i) {
      if (s[i] == 0)
        z = i;
      else if (a < 0)
        a = i;
      else
        b = i;
    }
    // A single on-plane corner joins the other two when they agree. Otherwise it stays 0 for the
    // raw-sign pass below.
    if (s[a] == s[b]) s[z] = s[a];
  }
  // This handles corners still unresolved, including a triangle with all three corners within
  // tolerance, by the raw sign of their distance.
  for (int i = 0; i < 3; ++i)
    if (s[i] == 0) s[i] = sgn(d[i]);
  // Whole triangles go to front on a sign of 1 and to back otherwise, so a sign of 0 counts as
  // back.
  if (s[0] == s[1] && s[1] == s[2]) {
    AddTri(s[0] == 1 ? front : back, p0, p1, p2);
    return 0;
  }
  // Mode 1 sends a spanning triangle whole to front and mode -1 whole to back. Any other mode cuts
  // it.
  if (mode == 1) {
    AddTri(front, p0, p1, p2);
    return 1;
  }
  if (mode == -1) {
    AddTri(back, p0, p1, p2);
    return 1;
  }
  auto cut = [&](const TVec3& a, const TVec3& b) {
    TLine l;
    l.x = a.x;
    l.y = a.y;
    l.z = a.z;
    l.dx = b.x - a.x;
    l.dy = b.y - a.y;
    l.dz = b.z - a.z;
    return plane.IntersectsLine(l);
  };
  auto side = [&](int sign) { return sign > 0 ? front : back; };
  // The lone corner is p2 here, p1 in the next branch and p0 in the last. It keeps one triangle,
  // and the two other corners form a quad split into two triangles. Each piece keeps the original
  // cyclic vertex order, so the winding is preserved.
  if (s[0] == s[1]) {
    TVec3 X = cut(p0, p2), Y = cut(p1, p2);
    AddTri(side(s[0]), X, p0, p1);
    AddTri(side(s[0]), X, p1, Y);
    AddTri(side(s[2]), p2, X, Y);
  } else if (s[0] == s[2]) {
    TVec3 X = cut(p0, p1), Y = cut(p1, p2);
    AddTri(side(s[0]), p0, X, p2);
    AddTri(side(s[0]), X, Y, p2);
    AddTri(side(s[1]), p1, Y, X);
  } else {
    TVec3 X = cut(p0, p2), Y = cut(p1, p0);
    AddTri(side(s[1]), p1, p2, X);
    AddTri(side(s[1]), p1, X, Y);
    AddTri(side(s[0]), p0, Y, X);
  }
  return 1;
}

// Triangle/box overlap by the separating axis test.
static bool TriangleOverlapsBox(const TVec3& a, const TVec3& b, const TVec3& c, const TAABB& box) {
  // ctr and h are the box's centre and half extents. The triangle is moved so that the box sits at
  // the origin.
  TVec3 ctr((box.x0 + box.x1) * 0.5f, (box.y0 + box.y1) * 0.5f, (box.z0 + box.z1) * 0.5f);
  TVec3 h((box.x1 - box.x0) * 0.5f, (box.y1 - box.y0) * 0.5f, (box.z1 - box.z0) * 0.5f);
  TVec3 v[3] = {a - ctr, b - ctr, c - ctr};
  auto sepOn = [&](const TVec3& ax) {
    float p0 = v[0].Dot(ax), p1 = v[1].Dot(ax), p2 = v[2].Dot(ax);
    // r is the box's projection radius on ax. Strict comparisons make touching count as overlap. A
    // zero axis from parallel edges gives 0 everywhere and never separates.
    float r = h.x * std::fabs(ax.x) + h.y * std::fabs(ax.y) + h.z * std::fabs(ax.z);
    return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
  };
  TVec3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  TVec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (auto& ax : axes)
    if (sepOn(ax)) return false;
  // The 13 axes tested are the three box faces, the triangle normal and the nine edge-by-face
  // crosses.
  if (sepOn(e[0].Cross(e[1]))) return false;
  for (auto& ed : e)
    for (auto& ax : axes)
      if (sepOn(ed.Cross(ax))) return false;
  return true;
}

// Copies each collision-tree triangle that meets the box into dst as three new unindexed
// positions, stopping at maxTriangles. A value of zero or less means this surface's triangle
// count. Returns the number copied; with no tree, no dst or no hit, dst is left unchanged.
int TSurface::Extract(const TAABB& box, TSurface* dst, int maxTriangles) {
  TCollisionTree* tree = CollisionTree();
  if (!tree || !dst) return 0;
  if (maxTriangles <= 0) maxTriangles = CountTriangles();
  // The tree keeps the triangles it accepted; ask it which ones meet the box.
  const std::vector<float>& P = tree->Positions();
  const std::vector<int>& I = tree->Indices();
  std::vector<int> faces;
  int tris = int(I.size() / 3);
  for (int k = 0; k < tris && int(faces.size()) < maxTriangles; ++k) {
    auto pt = [&](int c) {
      int vi = I[3 * k + c];
      return TVec3(P[3 * vi], P[3 * vi + 1], P[3 * vi + 2]);
    };
    if (TriangleOverlapsBox(pt(0), pt(1), pt(2), box)) faces.push_back(k);
  }
  int f = int(faces.size());
  if (f == 0) return 0;
  TVertexArray* pos = dst->EnsureStream(kPosition);
  size_t base = pos->data.size();
  pos->data.resize(base + size_t(f) * 3 * kVec3Bytes);
  // The box restarts from the first copied point only when dst held no positions before; otherwise
  // the existing box is widened.
  bool firstPoint = dst->CountVertices() == f * 3 && base == 0;
  for (int k = 0; k < f; ++k) {
    for (int c = 0; c < 3; ++c) {
      int vi = I[3 * faces[k] + c];
      float xyz[3] = {P[3 * vi], P[3 * vi + 1], P[3 * vi + 2]};
      std::memcpy(pos->data.data() + base + size_t(k) * 3 * kVec3Bytes + c * kVec3Bytes, xyz, kVec3Bytes);
      TAABB& b = dst->aabb;
      if (firstPoint) {
        b.x0 = b.x1 = xyz[0];
        b.y0 = b.y1 = xyz[1];
        b.z0 = b.z1 = xyz[2];
        firstPoint = false;
      }
      b.x0 = std::min(b.x0, xyz[0]);
      b.y0 = std::min(b.y0, xyz[1]);
      b.z0 = std::min(b.z0, xyz[2]);
      b.x1 = std::max(b.x1, xyz[0]);
      b.y1 = std::max(b.y1, xyz[1]);
      b.z1 = std::max(b.z1, xyz[2]);
    }
  }
  dst->aabb.Update();
  int m = dst->CountVertices();
  // The other streams are padded to the new vertex count: normals and texcoords with zeros, colors
  // with 255 in every byte. Tangents and binormals are dropped instead, since they would no longer
  // match.
  if (dst->normalarray) dst->normalarray->data.resize(size_t(m) * kVec3Bytes, 0);
  for (auto& tc : dst->texcoordarray)
    if (tc) tc->data.resize(size_t(m) * 8, 0);
  if (dst->colorarray) dst->colorarray->data.resize(size_t(m) * 4, 255);
  dst->tangentarray.reset();
  dst->binormalarray.reset();
  dst->Unlock();
  // Marks dst for a collision rebuild and bumps its revision.
  dst->updateCollisionNeeded = 1;
  ++dst->revision;
  return f;
}

// Fewer than four triangles gives null. The matrix is ignored, and every vertex, used or not,
// feeds the hull.
std::shared_ptr<TPhysicsShape> TSurface::ToHull(const TMat4*) const {
  if (CountTriangles() < 4) return nullptr;
  std::vector<TVec3> points;
  int n = CountVertices();
  points.reserve(size_t(n));
  for (int i = 0; i < n; ++i) points.push_back(GetVertexPosition(i));
  return TPhysicsShape::ConvexHull(points);
}

namespace {
// The surface's corners (moved by the matrix when given) and triangle indices.
void TreeData(const TSurface& s, const TMat4* m, std::vector<float>* pos, std::vector<uint32_t>* idx) {
  // Positions are flattened to xyz triples, moved by m when it is non-null. The t*3 indices are
  // read straight from indicearray.
  const int t = s.CountTriangles(), n = s.CountVertices();
  pos->resize(size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    TVec3 p = s.GetVertexPosition(i);
    if (m) p = m->TimesPoint(p);
    (*pos)[3 * i] = p.x;
    (*pos)[3 * i + 1] = p.y;
    (*pos)[3 * i + 2] = p.z;
  }
  idx->resize(size_t(t) * 3);
  for (int k = 0; k < t * 3; ++k) (*idx)[k] = s.indicearray->Get(k);
}
}  // namespace

// A surface with no triangles gives null; otherwise a new collision tree is built from the moved
// copy and wrapped as a shape.
std::shared_ptr<TPhysicsShape> TSurface::ToShape(const TMat4* m) const {
  const int t = CountTriangles();
  if (t == 0) return nullptr;
  std::vector<float> pos;
  std::vector<uint32_t> idx;
  TreeData(*this, m, &pos, &idx);
  return TPhysicsShape::Tree(std::make_shared<TCollisionTree>(pos.data(), CountVertices(), idx.data(), t));
}

// Returns false for a null shape, one without an inner shape, or a surface with no triangles.
// Otherwise it returns the result of appending the moved triangles to the existing shape.
bool TSurface::AddToShape(TPhysicsShape* shape, const TMat4* m) const {
  const int t = CountTriangles();
  if (!shape || !shape->Shape() || t == 0) return false;
  std::vector<float> pos;
  std::vector<uint32_t> idx;
  TreeData(*this, m, &pos, &idx);
  return shape->Shape()->AddTriangles(pos.data(), CountVertices(), idx.data(), t);
}
