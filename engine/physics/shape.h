#pragma once
// Collision shapes over Bullet's. A shape keeps its own description (kind,
// sizes, points or triangles) next to the Bullet object built from it, so
// that mass properties are exact, the part under a fluid plane can be cut
// out, it can be written to a ".phy" file, and a copy can be given its own
// Bullet object (MakeUnique) when it is about to diverge from the original.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"

class btCollisionShape;
class TCollisionTree;

enum class TShapeKind : uint8_t {
  Null = 0,
  Box = 1,
  Sphere = 2,
  Cylinder = 3,
  ChamferCylinder = 4,
  Capsule = 5,
  Cone = 6,
  Compound = 7,
  Tree = 8,
  Hull = 9,
  HeightField = 10,
};

// Mass properties of a shape of density 1 in its own space.
struct TMassProperties {
  double volume = 0;
  TVec3 centre;               // centre of mass
  double inertia[3][3] = {};  // inertia tensor about `centre`, per unit mass
};

// The part of a shape below a fluid plane.
struct TSubmerged {
  float volume = 0;
  TVec3 centroid;  // world space; meaningful when volume > 0
};

// A closed triangle mesh with outward faces: three corners per triangle.
using TTriangleSoup = std::vector<TVec3>;

class TShape {
 public:
  // Every builder gives a new shape with its own Bullet object, or null when
  // the arguments give no shape (non-finite or non-positive sizes, a hull of
  // fewer than four points not all in one plane, a tree without triangles,
  // a compound naming a null shape).
  static std::shared_ptr<TShape> CreateBox(float width, float height, float depth);
  static std::shared_ptr<TShape> CreateSphere(float radius);
  // Cylinders, chamfer cylinders, capsules and cones stand along local Y;
  // `offset` moves the shape inside its own space. A capsule's height is its
  // whole length, caps included; a chamfer cylinder's rim is rounded with
  // radius height / 2.
  static std::shared_ptr<TShape> CreateCylinder(float radius, float height, const TVec3& offset = {});
  static std::shared_ptr<TShape> CreateChamferCylinder(float radius, float height, const TVec3& offset = {});
  static std::shared_ptr<TShape> CreateCapsule(float radius, float height, const TVec3& offset = {});
  // Apex at +height/2, base at -height/2.
  static std::shared_ptr<TShape> CreateCone(float radius, float height);
  static std::shared_ptr<TShape> CreateNull();
  static std::shared_ptr<TShape> CreateCompound(const std::vector<std::shared_ptr<TShape>>& shapes);
  // positions: vertexCount * 3 floats; indices: triangleCount * 3. Copied;
  // bad triangles are dropped as TCollisionTree does. Trees are static only.
  static std::shared_ptr<TShape> CreateTree(const float* positions, int vertexCount, const uint32_t* indices,
                                            int triangleCount);
  static std::shared_ptr<TShape> CreateTree(std::shared_ptr<TCollisionTree> tree);
  // Grows a tree by more triangles (same layout as CreateTree; bad ones are
  // dropped). The tree gets a new Bullet object: bodies made from it before
  // keep the triangles they were made with. False for other kinds, or when
  // no triangle could be added.
  bool AddTriangles(const float* positions, int vertexCount, const uint32_t* indices, int triangleCount);
  static std::shared_ptr<TShape> CreateHull(const std::vector<TVec3>& points);
  // A static height field reading the caller's grids in place (they must
  // outlive the shape and keep their size): resolution x resolution unsigned
  // 16-bit heights and tile attributes (0 = hidden tile, no contacts),
  // x + y * resolution. Sample (x, y) lies at (x * spacing, value / 65535 *
  // altitude, y * spacing) in the shape's space. Not written to ".phy" files.
  static std::shared_ptr<TShape> CreateHeightField(const uint16_t* heights, const uint8_t* attributes, int resolution,
                                                   float spacing, float altitude);

  // The ".phy" file: null on any fault, with a warning line except for a
  // file whose first int is not 210 (the caller reports that one).
  static std::shared_ptr<TShape> Load(const std::string& path);
  static std::shared_ptr<TShape> FromBytes(const uint8_t* data, size_t size, const std::string& name);
  // False when the file cannot be written.
  bool Save(const std::string& path) const;
  std::vector<uint8_t> ToBytes() const;

  ~TShape();
  TShape(const TShape&) = delete;
  TShape& operator=(const TShape&) = delete;

  // A new shape sharing this one's Bullet object.
  std::shared_ptr<TShape> Copy() const;
  // Gives this shape a Bullet object of its own when it shares one.
  void MakeUnique();
  bool Shared() const;

  TShapeKind Kind() const { return kind_; }
  btCollisionShape* Native() const;  // never null for a built shape
  // Keeps the present Bullet object alive for a holder (a body) after the
  // shape is grown or made unique.
  std::shared_ptr<const void> NativeOwner() const { return native_; }
  // Whether a body of this shape can carry mass (trees cannot).
  bool Dynamic() const { return dynamic_; }
  const TMassProperties& MassProperties() const { return mass_; }
  // The part of the shape, placed by `matrix`, below `plane` (points p with
  // plane.DistanceToPoint(p) < 0 are in the fluid). Spheres are cut
  // exactly, everything else through its triangle hull.
  TSubmerged Submerged(const TMat4& matrix, const TPlane& plane) const;

  // Description, as built.
  const float* Size() const { return size_; }  // box: w h d; others: radius, height
  TVec3 Offset() const { return offset_; }
  // The upright matrix of a cylinder, capsule or cone with this offset
  // (rows (0,1,0,0), (-1,0,0,0), (0,0,1,0), (offset,1)): it turns a shape
  // lying along X upright. Bullet's shapes already stand along Y, so only
  // the translation reaches Bullet.
  static TMat4 UprightMatrix(const TVec3& offset);
  const std::vector<TVec3>& HullPoints() const { return points_; }
  const std::vector<std::shared_ptr<TShape>>& Children() const { return children_; }
  const TCollisionTree* Tree() const { return tree_.get(); }
  // Closed outward triangle mesh in the shape's own space (curved shapes
  // tessellated); empty for null, tree and compound shapes.
  const TTriangleSoup& Triangles() const { return triangles_; }

 private:
  TShape() = default;
  struct NativeData;
  static std::shared_ptr<TShape> Finish(std::shared_ptr<TShape> s);
  static std::shared_ptr<TShape> Make(TShapeKind kind, float radius, float height, const TVec3& offset);
  std::shared_ptr<NativeData> BuildNative() const;

  TShapeKind kind_ = TShapeKind::Null;
  float size_[3] = {0, 0, 0};
  TVec3 offset_;
  std::vector<TVec3> points_;  // hull: the hull's own corners
  std::vector<std::shared_ptr<TShape>> children_;
  std::shared_ptr<TCollisionTree> tree_;
  const uint16_t* fieldHeights_ = nullptr;  // height field: the caller's grids
  const uint8_t* fieldAttributes_ = nullptr;
  int fieldResolution_ = 0;
  TTriangleSoup triangles_;
  TMassProperties mass_;
  bool dynamic_ = true;
  std::shared_ptr<NativeData> native_;
};

// Mass properties of a closed outward triangle mesh (divergence theorem).
TMassProperties MeshMassProperties(const TTriangleSoup& triangles);
// Volume and centroid of the part of a closed outward mesh (shape space)
// with plane.DistanceToPoint < 0; the centroid is in shape space.
TSubmerged SubmergedMesh(const TTriangleSoup& triangles, const TPlane& plane);
// Outward triangles of the convex hull of the points (empty when flat).
TTriangleSoup ConvexHullTriangles(const std::vector<TVec3>& points);
// The fluid plane of a body at time `ms` (milliseconds): the distance term is
// raised by Sin(ms / 10 + phaseDegrees) * amplitude * 0.5 (degrees).
TPlane WavePlane(const TPlane& fluid, double ms, float phaseDegrees, float amplitude);
