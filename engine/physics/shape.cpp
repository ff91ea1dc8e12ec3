/*
 * Builds the engine's collision shapes. Each factory validates its sizes, fills a TShape
 * description and passes it to Finish. Finish derives the mass properties (volume, centre, inertia
 * per unit mass) and a triangle hull, then calls BuildNative to make the matching Bullet objects.
 * The Bullet side lives in a shared NativeData that owns every object it allocated and keeps the
 * data of compound children and trees alive. Copy shares that data, and MakeUnique rebuilds it
 * only when it is shared. Submerged gives the wet volume and centroid below a plane, part by part
 * for compounds.
 */
#include "engine/physics/shape.h"

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "engine/physics/collision_tree.h"
#include "engine/physics/heightfield.h"

namespace {

constexpr double kPiD = 3.14159265358979323846;
// Largest size a primitive may have; keeps the broadphase and the mass
// properties finite.
constexpr float kMaxSize = 1e6f;
// Tessellation of curved shapes for their triangle hull.
constexpr int kSegments = 32;

// Sizes must be finite, positive and at most kMaxSize; vector components may be zero or negative
// but are bounded by kMaxSize.
bool GoodSize(float v) { return std::isfinite(v) && v > 0 && v <= kMaxSize; }
bool GoodVec(const TVec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::fabs(v.x) <= kMaxSize &&
         std::fabs(v.y) <= kMaxSize && std::fabs(v.z) <= kMaxSize;
}

// Only the principal moments are set; the other inertia entries stay as TMassProperties is
// constructed.
TMassProperties Diagonal(double volume, double ixx, double iyy, double izz, const TVec3& centre) {
  TMassProperties m;
  m.volume = volume;
  m.centre = centre;
  m.inertia[0][0] = ixx;
  m.inertia[1][1] = iyy;
  m.inertia[2][2] = izz;
  return m;
}

// Rings of points around Y at height y, radius r.
void Ring(std::vector<TVec3>* pts, float r, float y, int segments = kSegments) {
  for (int i = 0; i < segments; ++i) {
    // With 32 segments there is a point every 11.25 degrees, starting on +X.
    const double a = 2 * kPiD * i / segments;
    pts->push_back(TVec3(float(r * std::cos(a)), y, float(r * std::sin(a))));
  }
}

// A solid of revolution about Y through profile points (radius, height).
std::vector<TVec3> Revolve(const std::vector<std::pair<float, float>>& profile) {
  std::vector<TVec3> pts;
  for (const auto& [r, y] : profile) {
    // A zero or negative radius collapses the ring to one point on the axis, as for a cone's tip
    // or a cap's centre.
    if (r <= 0)
      pts.push_back(TVec3(0, y, 0));
    else
      Ring(&pts, r, y);
  }
  return pts;
}

// Round profile: a half circle of radius rr centred at (rc, yc), outer side.
void Arc(std::vector<std::pair<float, float>>* p, float rc, float yc, float rr, double from, double to) {
  // Nine points from angle from to angle to inclusive; an angle is measured from the radial
  // direction towards +Y.
  const int steps = 8;
  for (int i = 0; i <= steps; ++i) {
    const double a = from + (to - from) * i / steps;
    p->push_back({float(rc + rr * std::cos(a)), float(yc + rr * std::sin(a))});
  }
}

// Shifts every vertex by the offset; the soup is taken by value and returned.
TTriangleSoup Moved(TTriangleSoup t, const TVec3& offset) {
  for (TVec3& v : t) v = v + offset;
  return t;
}

}  // namespace

// root is what Bullet sees; owned frees the objects this build allocated; children and tree keep
// alive what the root points into for as long as any holder of this data lives.
struct TShape::NativeData {
  btCollisionShape* root = nullptr;
  std::vector<std::unique_ptr<btCollisionShape>> owned;
  std::vector<std::shared_ptr<NativeData>> children;  // compound parts the root points into
  std::shared_ptr<TCollisionTree> tree;               // owns a tree's Bullet shape
};

TShape::~TShape() = default;

// Null until Finish or CreateTree has built the native data.
btCollisionShape* TShape::Native() const { return native_ ? native_->root : nullptr; }

// True when another holder, such as a Copy, shares the same Bullet objects.
bool TShape::Shared() const { return native_ && native_.use_count() > 1; }

// A quarter turn about Z: the i axis becomes (0,1,0), the j axis (-1,0,0), k stays, and the
// translation is the offset.
TMat4 TShape::UprightMatrix(const TVec3& offset) {
  TMat4 m;
  m.iy = 1;
  m.jx = -1;
  m.kz = 1;
  m.tx = offset.x;
  m.ty = offset.y;
  m.tz = offset.z;
  m.tw = 1;
  return m;
}

std::shared_ptr<TShape::NativeData> TShape::BuildNative() const {
  auto n = std::make_shared<NativeData>();
  // own takes ownership of a freshly allocated shape into n and returns it, so every object
  // allocated here is freed with n.
  auto own = [&](btCollisionShape* s) {
    n->owned.emplace_back(s);
    return s;
  };
  btCollisionShape* core = nullptr;
  switch (kind_) {
    case TShapeKind::Null:
      core = own(new btEmptyShape());
      break;
    case TShapeKind::Box:
      // Bullet boxes take half extents; the stored sizes are full widths.
      core = own(new btBoxShape(btVector3(size_[0], size_[1], size_[2]) * 0.5f));
      break;
    case TShapeKind::Sphere:
      core = own(new btSphereShape(size_[0]));
      break;
    case TShapeKind::Cylinder:
      // Cylinder along Y: half extents of radius, half height, radius.
      core = own(new btCylinderShape(btVector3(size_[0], size_[1] * 0.5f, size_[0])));
      break;
    case TShapeKind::Capsule:
      // Bullet's capsule height excludes the caps; a total height below 2r gives a bare sphere
      // with a straight part of 0.
      core = own(new btCapsuleShape(size_[0], std::max(0.0f, size_[1] - 2 * size_[0])));
      break;
    case TShapeKind::Cone:
      core = own(new btConeShape(size_[0], size_[1]));
      break;
    case TShapeKind::ChamferCylinder:
    case TShapeKind::Hull: {
      // Bullet rounds a hull outwards by its margin: the hull is shrunk by
      // that much first so that the solid keeps its true size.
      const TMassProperties& m = mass_;
      // inner becomes the smallest distance from the centroid to any face plane, the radius of the
      // largest ball about the centroid that fits inside.
      double inner = 1e30;
      for (size_t i = 0; i + 2 < triangles_.size(); i += 3) {
        const TVec3 a = triangles_[i], b = triangles_[i + 1], c = triangles_[i + 2];
        TVec3 nrm = (b - a).Cross(c - a).Normalize();
        inner = std::min(inner, double(nrm.Dot(a - m.centre)));
      }
      std::vector<float> coords;
      // Points are taken relative to offset_, because the offset is applied by the outer compound
      // wrapper below.
      for (const TVec3& v : triangles_)
        coords.insert(coords.end(), {v.x - offset_.x, v.y - offset_.y, v.z - offset_.z});
      btConvexHullComputer hc;
      // The shrink is a fifth of the inner distance, at most 0.04. Example: inner 0.1 gives 0.02,
      // inner 1 gives 0.04.
      const float want = float(std::min(0.04, std::max(0.0, inner) * 0.2));
      // compute returns how far it actually shrank, or a negative value on failure. A tiny or
      // failed shrink, or fewer than 4 vertices left, falls back to the unshrunk hull with shrink
      // 0.
      float shrink = want > 1e-6f ? hc.compute(coords.data(), 3 * sizeof(float), int(coords.size() / 3), want, 0) : -1;
      if (shrink <= 0 || hc.vertices.size() < 4) {
        shrink = 0;
        hc.compute(coords.data(), 3 * sizeof(float), int(coords.size() / 3), 0, 0);
      }
      auto* hull = new btConvexHullShape();
      for (int i = 0; i < hc.vertices.size(); ++i) hull->addPoint(hc.vertices[i], false);
      hull->recalcLocalAabb();
      // The margin puts back what was shrunk; the floor of 1e-4 keeps the margin positive when
      // nothing was shrunk.
      hull->setMargin(std::max(shrink, 1e-4f));
      core = own(hull);
      break;
    }
    case TShapeKind::Tree: {
      const auto& pos = tree_->Positions();
      std::vector<uint32_t> idx(tree_->Indices().begin(), tree_->Indices().end());
      // Each build makes its own TCollisionTree from the description's positions and indices, so a
      // rebuild gets a fresh Bullet object.
      n->tree = std::make_shared<TCollisionTree>(pos.data(), int(pos.size() / 3), idx.data(), int(idx.size() / 3));
      core = n->tree->Shape();
      break;
    }
    case TShapeKind::HeightField: {
      auto* field = new TTerrainFieldShape(fieldHeights_, fieldAttributes_, fieldResolution_, size_[0], size_[1]);
      // The field's own frame is centred; ours has sample (0, 0) at the origin.
      const btVector3 corner = field->CornerOffset();
      auto* c = new btCompoundShape(false, 1);
      btTransform t;
      t.setIdentity();
      // The field is moved by minus its corner offset so that sample (0,0) lands at the shape's
      // origin.
      t.setOrigin(-corner);
      c->addChildShape(t, own(field));
      core = own(c);
      break;
    }
    case TShapeKind::Compound: {
      auto* c = new btCompoundShape(true, int(children_.size()));
      btTransform id;
      id.setIdentity();
      // Each child carries its own offset inside its root, so it is added at identity; holding its
      // NativeData keeps that root alive.
      for (const auto& child : children_) {
        n->children.push_back(child->native_);
        c->addChildShape(id, child->native_->root);
      }
      core = own(c);
      break;
    }
  }
  // Any nonzero offset wraps the core in a one-child compound placed at offset_, the form
  // SweepShape unwraps.
  if (offset_.x != 0 || offset_.y != 0 || offset_.z != 0) {
    auto* c = new btCompoundShape(false, 1);
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(offset_.x, offset_.y, offset_.z));
    c->addChildShape(t, core);
    core = own(c);
  }
  n->root = core;
  return n;
}

// Fills mass_ and triangles_ by kind, then builds the native data. Returns null when a hull has no
// positive volume or a triangle-based kind has no triangles.
std::shared_ptr<TShape> TShape::Finish(std::shared_ptr<TShape> s) {
  const float r = s->size_[0], h = s->size_[1];
  const TVec3 o = s->offset_;
  switch (s->kind_) {
    case TShapeKind::Null:
      // A point mass; the inertia of a unit sphere keeps it integrable.
      s->mass_ = Diagonal(0, 0.4, 0.4, 0.4, {});
      break;
    case TShapeKind::Box: {
      const double w = s->size_[0], hh = s->size_[1], d = s->size_[2];
      // Box inertia per unit mass. Example: a 1 by 2 by 3 box gives volume 6 and moments 13/12,
      // 10/12, 5/12.
      s->mass_ = Diagonal(w * hh * d, (hh * hh + d * d) / 12, (w * w + d * d) / 12, (w * w + hh * hh) / 12, o);
      std::vector<TVec3> pts;
      // Bits 0, 1 and 2 of i pick the sign on X, Y and Z, giving the 8 corners.
      for (int i = 0; i < 8; ++i)
        pts.push_back(TVec3((i & 1 ? 0.5f : -0.5f) * float(w), (i & 2 ? 0.5f : -0.5f) * float(hh),
                            (i & 4 ? 0.5f : -0.5f) * float(d)));
      s->triangles_ = ConvexHullTriangles(pts);
      break;
    }
    case TShapeKind::Sphere: {
      // Solid sphere: 2/5 r² per unit mass about every axis.
      const double i = 0.4 * r * r;
      s->mass_ = Diagonal(4.0 / 3.0 * kPiD * r * r * r, i, i, i, {});
      std::vector<std::pair<float, float>> prof;
      Arc(&prof, 0, 0, r, -kPiD / 2, kPiD / 2);
      s->triangles_ = ConvexHullTriangles(Revolve(prof));
      break;
    }
    case TShapeKind::Cylinder: {
      // Solid cylinder about Y: r²/2 along the axis, (3r² + h²)/12 across it.
      const double side = (3.0 * r * r + double(h) * h) / 12;
      s->mass_ = Diagonal(kPiD * r * r * h, side, 0.5 * r * r, side, o);
      s->triangles_ = Moved(ConvexHullTriangles(Revolve({{r, -h / 2}, {r, h / 2}})), o);
      break;
    }
    case TShapeKind::Capsule: {
      // L is the length of the straight part; vc is the volume of that cylinder, vh the volume of
      // both caps together.
      const double L = std::max(0.0, double(h) - 2.0 * r), rr = double(r) * r;
      const double vc = kPiD * rr * L, vh = 4.0 / 3.0 * kPiD * rr * r;
      const double iy = vc * rr / 2 + vh * 0.4 * rr;
      // The caps' moments are moved out by the parallel axis theorem, and each sum is divided by
      // the total volume to give values per unit mass. Example: r 1 and h 2 give L 0 and the
      // sphere's 0.4.
      const double ix = vc * (L * L / 12 + rr / 4) + vh * (0.4 * rr + L * L / 4 + 3 * L * r / 8);
      s->mass_ = Diagonal(vc + vh, ix / (vc + vh), iy / (vc + vh), ix / (vc + vh), o);
      std::vector<std::pair<float, float>> prof;
      // The lower cap runs from the bottom pole to its equator at -L/2, the upper from its equator
      // at +L/2 to the top pole; with L 0 the two equator rings coincide.
      Arc(&prof, 0, -float(L / 2), r, -kPiD / 2, 0);
      Arc(&prof, 0, float(L / 2), r, 0, kPiD / 2);
      s->triangles_ = Moved(ConvexHullTriangles(Revolve(prof)), o);
      break;
    }
    case TShapeKind::Cone: {
      // About the centroid, a quarter of the height above the base: 3/10 r² along the axis, 3/20
      // r² + 3/80 h² across it.
      const double side = 3.0 / 20 * r * r + 3.0 / 80 * double(h) * h;
      s->mass_ = Diagonal(kPiD * r * r * h / 3, side, 0.3 * r * r, side, TVec3(0, -h / 4, 0));
      s->triangles_ = ConvexHullTriangles(Revolve({{r, -h / 2}, {0, h / 2}}));
      break;
    }
    case TShapeKind::ChamferCylinder: {
      // The rim is a half torus whose tube radius is half the height.
      const float rr = std::min(h / 2, r);
      std::vector<std::pair<float, float>> prof{{0, -h / 2}};
      // The arc is centred at radius r - rr, so its outer edge reaches exactly r.
      Arc(&prof, r - rr, 0, rr, -kPiD / 2, kPiD / 2);
      prof.push_back({0, h / 2});
      s->triangles_ = Moved(ConvexHullTriangles(Revolve(prof)), o);
      // The mass comes from the tessellated hull, not from a closed formula.
      s->mass_ = MeshMassProperties(s->triangles_);
      break;
    }
    case TShapeKind::Hull:
      s->mass_ = MeshMassProperties(s->triangles_);
      // Flat or degenerate point sets give zero volume and are refused; a NaN volume is refused
      // too.
      if (!(s->mass_.volume > 0)) return nullptr;
      break;
    case TShapeKind::Tree:
    case TShapeKind::HeightField:
      // These kinds stay static whatever mass a body is given.
      s->dynamic_ = false;
      break;
    case TShapeKind::Compound: {
      // Volume-weighted parts, moved to the common centre (parallel axes).
      double vol = 0, cx = 0, cy = 0, cz = 0;
      for (const auto& c : s->children_) {
        // One static child makes the whole compound static.
        if (!c->dynamic_) s->dynamic_ = false;
        const TMassProperties& m = c->mass_;
        vol += m.volume;
        cx += m.volume * m.centre.x;
        cy += m.volume * m.centre.y;
        cz += m.volume * m.centre.z;
      }
      TMassProperties& out = s->mass_;
      out = TMassProperties();
      if (vol > 0) {
        out.volume = vol;
        out.centre = TVec3(float(cx / vol), float(cy / vol), float(cz / vol));
        for (const auto& c : s->children_) {
          const TMassProperties& m = c->mass_;
          const double d[3] = {double(m.centre.x) - cx / vol, double(m.centre.y) - cy / vol,
                               double(m.centre.z) - cz / vol};
          const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
              out.inertia[a][b] += m.volume * (m.inertia[a][b] + (a == b ? dd : 0) - d[a] * d[b]) / vol;
        }
      } else {
        // A total volume of zero, such as only null parts, falls back to the point mass of the
        // Null kind.
        out = Diagonal(0, 0.4, 0.4, 0.4, {});
      }
      break;
    }
  }
  // Kinds built from triangles must have some; an empty tessellation refuses the shape.
  if (s->kind_ != TShapeKind::Null && s->kind_ != TShapeKind::Tree && s->kind_ != TShapeKind::Compound &&
      s->kind_ != TShapeKind::HeightField && s->triangles_.empty())
    return nullptr;
  s->native_ = s->BuildNative();
  return s;
}

std::shared_ptr<TShape> TShape::CreateBox(float width, float height, float depth) {
  if (!GoodSize(width) || !GoodSize(height) || !GoodSize(depth)) return nullptr;
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::Box;
  s->size_[0] = width;
  s->size_[1] = height;
  s->size_[2] = depth;
  return Finish(s);
}

std::shared_ptr<TShape> TShape::CreateHeightField(const uint16_t* heights, const uint8_t* attributes, int resolution,
                                                  float spacing, float altitude) {
  // The heights and attributes are kept as pointers and handed to the field shape on every build.
  if (!heights || resolution < 2 || !GoodSize(spacing) || !GoodSize(altitude)) return nullptr;
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::HeightField;
  s->size_[0] = spacing;
  s->size_[1] = altitude;
  s->fieldHeights_ = heights;
  s->fieldAttributes_ = attributes;
  s->fieldResolution_ = resolution;
  return Finish(s);
}

std::shared_ptr<TShape> TShape::CreateSphere(float radius) {
  if (!GoodSize(radius)) return nullptr;
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::Sphere;
  s->size_[0] = radius;
  return Finish(s);
}

// Shared validation and setup for the kinds given by radius, height and offset.
std::shared_ptr<TShape> TShape::Make(TShapeKind kind, float radius, float height, const TVec3& offset) {
  if (!GoodSize(radius) || !GoodSize(height) || !GoodVec(offset)) return nullptr;
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = kind;
  s->size_[0] = radius;
  s->size_[1] = height;
  s->offset_ = offset;
  return Finish(s);
}

std::shared_ptr<TShape> TShape::CreateCylinder(float radius, float height, const TVec3& offset) {
  return Make(TShapeKind::Cylinder, radius, height, offset);
}

std::shared_ptr<TShape> TShape::CreateChamferCylinder(float radius, float height, const TVec3& offset) {
  return Make(TShapeKind::ChamferCylinder, radius, height, offset);
}

std::shared_ptr<TShape> TShape::CreateCapsule(float radius, float height, const TVec3& offset) {
  return Make(TShapeKind::Capsule, radius, height, offset);
}

std::shared_ptr<TShape> TShape::CreateCone(float radius, float height) {
  // Cones take no offset.
  return Make(TShapeKind::Cone, radius, height, {});
}

std::shared_ptr<TShape> TShape::CreateNull() {
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::Null;
  return Finish(s);
}

std::shared_ptr<TShape> TShape::CreateCompound(const std::vector<std::shared_ptr<TShape>>& shapes) {
  // An empty list, or any null or unbuilt child, refuses the compound.
  if (shapes.empty()) return nullptr;
  for (const auto& c : shapes)
    if (!c || !c->Native()) return nullptr;
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::Compound;
  s->children_ = shapes;
  return Finish(s);
}

std::shared_ptr<TShape> TShape::CreateTree(std::shared_ptr<TCollisionTree> tree) {
  if (!tree || !tree->Shape()) return nullptr;
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::Tree;
  s->tree_ = std::move(tree);
  s->dynamic_ = false;
  // Trees skip Finish: no mass properties are computed, and the native data wraps the given tree's
  // Bullet shape directly.
  auto n = std::make_shared<NativeData>();
  n->tree = s->tree_;  // the first owner shares the description's tree
  n->root = s->tree_->Shape();
  s->native_ = n;
  return s;
}

std::shared_ptr<TShape> TShape::CreateTree(const float* positions, int vertexCount, const uint32_t* indices,
                                           int triangleCount) {
  return CreateTree(std::make_shared<TCollisionTree>(positions, vertexCount, indices, triangleCount));
}

bool TShape::AddTriangles(const float* positions, int vertexCount, const uint32_t* indices, int triangleCount) {
  if (kind_ != TShapeKind::Tree || !tree_ || !positions || !indices || vertexCount <= 0 || triangleCount <= 0)
    return false;
  // The new part is checked on its own first, as any tree is.
  const TCollisionTree part(positions, vertexCount, indices, triangleCount);
  if (part.TriangleCount() == 0) return false;
  std::vector<float> pos = tree_->Positions();
  const size_t base = pos.size() / 3;
  // The merged vertex count must fit the int count the TCollisionTree constructor takes.
  if (base + part.Positions().size() / 3 > size_t(INT32_MAX)) return false;
  pos.insert(pos.end(), part.Positions().begin(), part.Positions().end());
  std::vector<uint32_t> idx(tree_->Indices().begin(), tree_->Indices().end());
  // New indices are moved past the old vertices. Example: with 100 old vertices, part index 3
  // becomes 103.
  for (int i : part.Indices()) idx.push_back(uint32_t(base + size_t(i)));
  auto grown = std::make_shared<TCollisionTree>(pos.data(), int(pos.size() / 3), idx.data(), int(idx.size() / 3));
  // On failure the shape keeps its old tree and native data.
  if (!grown->Shape()) return false;
  // A fresh Bullet object: the old one stays with whoever still holds it.
  tree_ = std::move(grown);
  auto n = std::make_shared<NativeData>();
  n->tree = tree_;
  n->root = tree_->Shape();
  native_ = std::move(n);
  return true;
}

namespace {
// The hull's corners, sorted so that a saved hull reads back byte for byte.
std::vector<TVec3> Corners(const TTriangleSoup& t) {
  // Sorted by x, then y, then z, with exact duplicates removed.
  std::vector<TVec3> c(t.begin(), t.end());
  auto key = [](const TVec3& v) { return std::make_tuple(v.x, v.y, v.z); };
  std::sort(c.begin(), c.end(), [&](const TVec3& a, const TVec3& b) { return key(a) < key(b); });
  c.erase(std::unique(c.begin(), c.end(), [&](const TVec3& a, const TVec3& b) { return key(a) == key(b); }), c.end());
  return c;
}
}  // namespace

std::shared_ptr<TShape> TShape::CreateHull(const std::vector<TVec3>& points) {
  std::vector<TVec3> pts;
  pts.reserve(points.size());
  for (const TVec3& p : points) {
    if (!GoodVec(p)) return nullptr;
    // Denormal coordinates read as 0: the hull must not hinge on them.
    auto flush = [](float v) { return std::fabs(v) < 1e-30f ? 0.0f : v; };
    pts.push_back(TVec3(flush(p.x), flush(p.y), flush(p.z)));
  }
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = TShapeKind::Hull;
  s->triangles_ = ConvexHullTriangles(pts);
  if (s->triangles_.empty()) return nullptr;
  // A file stores the corners and reads them back through the same hull
  // computation; nearly coincident points may drop out on that second pass,
  // so the corners are taken once they reproduce themselves.
  std::vector<TVec3> corners = Corners(s->triangles_);
  // Up to four rounds; the loop stops as soon as a round's corners equal the previous ones
  // exactly.
  for (int pass = 0; pass < 4; ++pass) {
    TTriangleSoup again = ConvexHullTriangles(corners);
    if (again.empty()) return nullptr;
    std::vector<TVec3> next = Corners(again);
    s->triangles_ = std::move(again);
    const bool same = next.size() == corners.size() &&
                      std::equal(next.begin(), next.end(), corners.begin(),
                                 [](const TVec3& a, const TVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; });
    corners = std::move(next);
    if (same) break;
  }
  // points_ keeps the settled corners.
  s->points_ = std::move(corners);
  return Finish(s);
}

// The copy shares native_, children and tree with the source, so Shared is true for both until one
// of them calls MakeUnique.
std::shared_ptr<TShape> TShape::Copy() const {
  std::shared_ptr<TShape> s(new TShape());
  s->kind_ = kind_;
  std::copy(size_, size_ + 3, s->size_);
  s->offset_ = offset_;
  s->points_ = points_;
  s->children_ = children_;
  s->tree_ = tree_;
  s->fieldHeights_ = fieldHeights_;
  s->fieldAttributes_ = fieldAttributes_;
  s->fieldResolution_ = fieldResolution_;
  s->triangles_ = triangles_;
  s->mass_ = mass_;
  s->dynamic_ = dynamic_;
  s->native_ = native_;
  return s;
}

void TShape::MakeUnique() {
  // Only a shared shape is rebuilt; for a compound only the root is new, and its children's Bullet
  // objects stay shared.
  if (Shared()) native_ = BuildNative();
}

TSubmerged TShape::Submerged(const TMat4& m, const TPlane& plane) const {
  TSubmerged out;
  // Every part takes the same matrix; wet volumes add up and centroids are weighted by volume.
  if (kind_ == TShapeKind::Compound) {
    double vol = 0, x = 0, y = 0, z = 0;
    for (const auto& c : children_) {
      const TSubmerged part = c->Submerged(m, plane);
      vol += part.volume;
      x += double(part.volume) * part.centroid.x;
      y += double(part.volume) * part.centroid.y;
      z += double(part.volume) * part.centroid.z;
    }
    if (vol > 0) out = {float(vol), TVec3(float(x / vol), float(y / vol), float(z / vol))};
    return out;
  }
  // The plane in the shape's own space: n.(R p + t) + d = (R^T n).p + n.t + d.
  const TVec3 n = plane.Normal();
  const TVec3 ax(m.ix, m.iy, m.iz), ay(m.jx, m.jy, m.jz), az(m.kx, m.ky, m.kz), t(m.tx, m.ty, m.tz);
  // The axes are normalized so that scale in m does not bend the plane's normal.
  const TPlane local(ax.Normalize().Dot(n), ay.Normalize().Dot(n), az.Normalize().Dot(n), n.Dot(t) + plane.d);
  TVec3 c;
  if (kind_ == TShapeKind::Sphere) {
    // With orthonormal axes the local normal has the length of n, so dividing by len gives true
    // distances.
    const double len = std::sqrt(double(n.Dot(n)));
    if (!(len > 0)) return out;
    const double r = size_[0], h0 = local.d / len;    // centre above the surface
    // Wet depth measured up from the sphere's lowest point, clamped to the diameter. Example: r 1
    // with the centre 0.5 above the surface gives x 0.5.
    const double x = std::clamp(r - h0, 0.0, 2 * r);  // wet depth
    if (x <= 0) return out;
    // Spherical cap volume; for x 0.5 and r 1 this is about 0.654.
    out.volume = float(kPiD * x * x * (3 * r - x) / 3);
    // The cap centroid's distance from the sphere centre, placed against the normal; full
    // submersion (x = 2r) gives 0 and half gives 3r/8.
    const double below = 3 * (2 * r - x) * (2 * r - x) / (4 * (3 * r - x));
    c = TVec3(float(-local.nx / len * below), float(-local.ny / len * below), float(-local.nz / len * below));
  } else {
    // Every other kind uses its triangle hull against the plane in local space.
    const TSubmerged s = SubmergedMesh(triangles_, local);
    if (!(s.volume > 0)) return out;
    out.volume = s.volume;
    c = s.centroid;
  }
  const TVec3 sx = ax.Normalize(), sy = ay.Normalize(), sz = az.Normalize();
  // The centroid is carried back to world space by the normalized axes and the translation.
  out.centroid = t + sx * c.x + sy * c.y + sz * c.z;
  return out;
}
