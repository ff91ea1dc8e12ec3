// Meshes built in code: primitives, merging, decals, painting, shapes.
#include <gtest/gtest.h>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/physics/physics.h"
#include "engine/scene/world.h"
#include "tests/assets/fixture.h"

namespace {

// Surfaces are numbered from 1 through CountSurfaces inclusive, so the loop sums over every
// surface of a multi-surface primitive. The AddMesh test relies on this total to compare against
// the single surface that merging produces.
int TotalVertices(TMesh* m) {
  int n = 0;
  for (int i = 1; i <= CountSurfaces(m); ++i) n += CountVertices(GetSurface(m, i));
  return n;
}
// Counterpart of TotalVertices for triangles, with the same 1-based surface numbering.
int TotalTriangles(TMesh* m) {
  int n = 0;
  for (int i = 1; i <= CountSurfaces(m); ++i) n += CountTriangles(GetSurface(m, i));
  return n;
}

TEST(Primitives, CountsRangesAndBoxes) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  // Segment counts outside each primitive's accepted range give null instead of a mesh: a sphere
  // with 1 or 101 segments, and a cylinder or cone with only 2.
  EXPECT_EQ(CreateSphere(1), nullptr);
  EXPECT_EQ(CreateSphere(101), nullptr);
  EXPECT_EQ(CreateCylinder(2, 1), nullptr);
  EXPECT_EQ(CreateCone(2, 1), nullptr);
  EXPECT_EQ(CreateCone(101, 1), nullptr);
  // Each row holds a freshly created primitive and the counts it must have. Two rows give worked
  // numbers. For the sphere at 8 segments, 16*6 + 16*6*4 = 480 vertices and 16*2 + 16*6*2 = 224
  // triangles, which match 8*seg*seg - 4*seg and 4*seg*seg - 4*seg in the next test. For the solid
  // cylinder, the side keeps 18 vertices and 16 triangles while the caps add a second surface with
  // 16 vertices and 12 triangles.
  struct Case {
    const char* name;
    TMesh* mesh;
    int surfaces, vertices, triangles;
    float extent;  // half size of the box along x
  } cases[] = {
      {"cube", CreateCube(), 1, 24, 12, 0.5f},
      {"plane", CreatePlane(), 1, 4, 2, 1},
      {"sphere 2", CreateSphere(2), 1, 24, 8, 0.5f},
      {"sphere 8", CreateSphere(8), 1, 16 * 6 + 16 * 6 * 4, 16 * 2 + 16 * 6 * 2, 0.5f},
      {"cylinder open", CreateCylinder(8, 0), 1, 18, 16, 0.5f},
      {"cylinder solid", CreateCylinder(8, 1), 2, 18 + 16, 16 + 12, 0.5f},
      {"cone solid", CreateCone(8, 1), 2, 17 + 8, 8 + 6, 1},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.mesh, nullptr) << c.name;
    EXPECT_EQ(CountSurfaces(c.mesh), c.surfaces) << c.name;
    EXPECT_EQ(TotalVertices(c.mesh), c.vertices) << c.name;
    EXPECT_EQ(TotalTriangles(c.mesh), c.triangles) << c.name;
    // The plane and the cone reach out to ±1 along x. The other primitives reach only ±0.5.
    EXPECT_NEAR(c.mesh->localAABB->x1, c.extent, 1e-5) << c.name;
    EXPECT_NEAR(c.mesh->localAABB->x0, -c.extent, 1e-5) << c.name;
    for (int i = 1; i <= CountSurfaces(c.mesh); ++i) {
      TSurface* s = GetSurface(c.mesh, i);
      // Check returns 1 only when the index and attribute streams agree with the vertex count. The
      // surface tests show it returning 0 for an out-of-range index or a short normal stream.
      EXPECT_EQ(s->Check(), 1) << c.name;
      EXPECT_TRUE(s->tangentarray) << c.name;  // Update builds tangent frames
      // Every triangle faces outward: its normal points away from the centre.
      for (int t = 0; t < CountTriangles(s); ++t) {
        TVec3 a = s->GetVertexPosition(s->TriangleVertex(t, 0)), b = s->GetVertexPosition(s->TriangleVertex(t, 1)),
              cc = s->GetVertexPosition(s->TriangleVertex(t, 2));
        // (b - a) × (cc - b) equals (b - a) × (cc - a), so n is the face normal of the winding
        // order. Every primitive is centred on the origin, so an outward face gives n · centre >=
        // 0.
        TVec3 n = (b - a).Cross(cc - b);
        TVec3 centre = (a + b + cc) * (1.0f / 3);
        // Every plane triangle lies in y = 0, so n · centre is zero and proves nothing. The plane
        // is checked for an upward normal instead.
        if (std::string(c.name) != "plane")
          EXPECT_GE(n.Dot(centre), -1e-6) << c.name << " triangle " << t;
        else
          EXPECT_GT(n.y, 0) << c.name;
      }
    }
    // Each case's mesh is freed inside the loop after its checks, so no primitive outlives its own
    // row.
    FreeEntity(c.mesh);
  }
}

// Above 90 segments a sphere needs more vertices than 16-bit indices name: it
// must still come back whole (its triangles cover the sphere's area).
TEST(Primitives, SpheresOfManySegmentsAreWhole) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  for (int seg : {9, 90, 91, 100}) {
    SCOPED_TRACE(seg);
    // Worked counts: 90 segments give 8*8100 - 360 = 64440 vertices, which still fit 16-bit
    // indices. 91 segments give 65884 vertices and 100 segments give 79600, and both need 4-byte
    // indices.
    TMesh* m = CreateSphere(seg);
    ASSERT_NE(m, nullptr);
    TSurface* s = GetSurface(m, 1);
    ASSERT_EQ(CountVertices(s), 8 * seg * seg - 4 * seg);
    ASSERT_EQ(CountTriangles(s), 4 * seg * seg - 4 * seg);
    EXPECT_EQ(s->Check(), 1);
    EXPECT_EQ(s->IndiceSize(), CountVertices(s) > 65536 ? 4 : 2);
    // The area is the sum of half the cross-product length of each triangle. It only comes close
    // to pi if no triangle is lost or garbled when the indices widen.
    double area = 0;
    for (int t = 0; t < CountTriangles(s); ++t) {
      TVec3 a = s->GetVertexPosition(s->TriangleVertex(t, 0)), b = s->GetVertexPosition(s->TriangleVertex(t, 1)),
            c = s->GetVertexPosition(s->TriangleVertex(t, 2));
      area += 0.5 * (b - a).Cross(c - a).Length();
    }
    // A radius 0.5 sphere has area pi; the inscribed mesh falls short by about
    // 2 / seg^2 of it, so a few missing triangles show even at 100 segments.
    EXPECT_NEAR(area, 3.14159265, 3.14159265 * 4 / (seg * seg));
    FreeEntity(m);
  }
}

TEST(Mesh, AddMeshGathersSurfacesByMaterialAndPaintReachesInstances) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  TMesh* two = CreateCylinder(6, 1);
  TMesh* dst = CreateMesh();
  // CreateCylinder(6, 1) makes two surfaces, but AddMesh leaves the destination with one. That
  // surface's vertex and triangle counts equal the sums over both source surfaces.
  AddMesh(two, dst);
  ASSERT_EQ(CountSurfaces(dst), 1);
  EXPECT_EQ(CountVertices(GetSurface(dst, 1)), TotalVertices(two));
  EXPECT_EQ(CountTriangles(GetSurface(dst, 1)), TotalTriangles(two));

  TRef<TMaterial> m(CreateMaterial());
  // The dynamic_cast confirms that the copy is itself a mesh before it is painted.
  auto* copy = dynamic_cast<TMesh*>(CopyEntity(two, 1));
  ASSERT_NE(copy, nullptr);
  PaintEntity(copy, m.get(), 0);
  // Surfaces are shared: painting the copy paints the original's surfaces.
  EXPECT_EQ(GetSurfaceMaterial(GetSurface(two, 2)), m.get());
  EXPECT_EQ(copy->material, m.get());
  EXPECT_NE(two->material, m.get());  // the entity material is the copy's own
  // The copy is freed before the original whose surfaces it shares.
  FreeEntity(copy);
  FreeEntity(two);
  FreeEntity(dst);
}

TEST(Mesh, FlipReversesWindingAndDecalCutsTheSurface) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  TMesh* plane = CreatePlane();
  TSurface* s = GetSurface(plane, 1);
  // The first index of triangle 0 is remembered so the test can see it move to the last slot when
  // the winding is reversed.
  int first = s->TriangleVertex(0, 0);
  FlipMesh(plane);
  EXPECT_EQ(s->TriangleVertex(0, 2), first);
  // Flipping also negates normals, so the plane's upward normal becomes -1 in y.
  EXPECT_FLOAT_EQ(s->VertexNY(0), -1);
  // A second flip restores the original winding and normals before the decal is cut from the same
  // surface.
  FlipMesh(plane);

  // The decal is centred at (0.5, 0, 0.5) with radius 0.25, well inside the plane. It comes back
  // as an unindexed triangle list, so its vertex count is a multiple of 3 and it carries texture
  // coordinates.
  TMesh* decal = CreateDecal(s, TVec3(0.5f, 0, 0.5f), 0.25f);
  ASSERT_NE(decal, nullptr);
  EXPECT_EQ(CountSurfaces(decal), 1);
  TSurface* d = GetSurface(decal, 1);
  EXPECT_EQ(CountVertices(d) % 3, 0);
  EXPECT_FALSE(d->indicearray);
  EXPECT_TRUE(d->texcoordarray[0]);
  // A centre far from every triangle gives no decal at all, not an empty mesh. A null surface
  // gives null as well.
  EXPECT_EQ(CreateDecal(s, TVec3(10, 10, 10), 0.5f), nullptr);
  EXPECT_EQ(CreateDecal(nullptr, TVec3(), 1), nullptr);
  FreeEntity(decal);
  FreeEntity(plane);
}

TEST(Mesh, CollisionShapesForPhysics) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  TMesh* cube = CreateCube();
  TMesh* plane = CreatePlane();
  // The cube's 12 triangles are enough for a hull. The plane has only 2, yet it still yields a
  // general shape.
  EXPECT_NE(GetSurface(cube, 1)->ToHull(nullptr), nullptr);
  EXPECT_EQ(GetSurface(plane, 1)->ToHull(nullptr), nullptr);  // fewer than 4 triangles
  EXPECT_NE(GetSurface(plane, 1)->ToShape(nullptr), nullptr);
  TRef<TSurface> empty(new TSurface);
  // A surface with no vertices yields no shape.
  EXPECT_EQ(empty->ToShape(nullptr), nullptr);
  FreeEntity(cube);
  FreeEntity(plane);
}

}  // namespace

namespace {

TEST(Mesh, JoinsAndLeavesItsWorldsLists) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  TWorld* w = CurrentWorld();
  ASSERT_NE(w, nullptr);
  TMesh* m = CreateMesh();
  // Creating a mesh registers it in both the world's mesh list and its general entity list.
  // Freeing it removes it from both.
  EXPECT_TRUE(w->meshes.Contains(m));
  EXPECT_TRUE(w->entities.Contains(m));
  // The class key is the text "Mesh", and GetEntityClass reports the number 1 for it.
  EXPECT_EQ(m->GetKey("class"), "Mesh");
  EXPECT_EQ(GetEntityClass(m), 1);
  TRef<TEntity> keep(m);  // keep the object readable after Free
  FreeEntity(m);
  EXPECT_FALSE(w->meshes.Contains(m));
  EXPECT_FALSE(w->entities.Contains(m));
}

}  // namespace

namespace {

// Two horizontal squares in one mesh, the far one first in the surface list;
// the mesh is moved and scaled so the test runs in world space.
TEST(Mesh, RayCastFindsTheNearestOrTheFirstHit) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  TMesh* m = CreateMesh();
  // The first surface lies at y = 0 and the second at y = 1. Both are wound so that (b - a) × (c -
  // b) points to +y.
  for (float y : {0.0f, 1.0f}) {
    TSurface* s = m->AddSurface(nullptr);
    s->AddVertex(TVec3(-1, y, -1), nullptr);
    s->AddVertex(TVec3(-1, y, 1), nullptr);
    s->AddVertex(TVec3(1, y, 1), nullptr);
    s->AddVertex(TVec3(1, y, -1), nullptr);
    s->AddTriangle(0, 1, 2);
    s->AddTriangle(0, 2, 3);
  }
  m->UpdateMesh();
  // The position moves the squares to span x 4..6. A ray at x = 5.2 therefore passes through them
  // at local x = 0.2.
  PositionEntity(m, TVec3(5, 0, 0), 1);
  ScaleEntity(m, TVec3(1, 2, 1));  // the squares lie at world heights 0 and 2
  const struct {
    const char* name;
    TVec3 from, to;
    int closest, hit;
    float y, ny;
    int surface;
  } cases[] = {
      {"nearest from above", {5.2f, 10, 0.3f}, {5.2f, -10, 0.3f}, 1, 1, 2, 1, 2},
      {"first in list order from above", {5.2f, 10, 0.3f}, {5.2f, -10, 0.3f}, 0, 1, 0, 1, 1},
      {"nearest from below", {5.2f, -10, 0.3f}, {5.2f, 10, 0.3f}, 1, 1, 0, -1, 1},
      {"between the squares, going up", {5.2f, 1, 0.3f}, {5.2f, 10, 0.3f}, 1, 1, 2, -1, 2},
      {"beside the mesh", {8, 10, 0}, {8, -10, 0}, 1, 0, 0, 0, 0},
      {"stops short", {5.2f, 10, 0.3f}, {5.2f, 3, 0.3f}, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMeshRayHit hit;
    ASSERT_EQ(m->RayCast(c.from, c.to, &hit, 0, c.closest), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(hit.position.x, 5.2f, 1e-4f);
    EXPECT_NEAR(hit.position.y, c.y, 1e-4f);
    EXPECT_NEAR(hit.position.z, 0.3f, 1e-4f);
    EXPECT_NEAR(hit.normal.y, c.ny, 1e-4f);
    EXPECT_EQ(hit.surface, GetSurface(m, c.surface));
  }
  // A null hit record is accepted, and the return value alone reports the hit.
  EXPECT_EQ(m->RayCast(TVec3(5, 10, 0), TVec3(5, -10, 0), nullptr, 0, 1), 1) << "no hit record wanted";
  FreeEntity(m);
}

}  // namespace
