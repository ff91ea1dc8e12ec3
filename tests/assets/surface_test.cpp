// Surfaces without a GPU copy: streams, edits, counts, queries.
#include <gtest/gtest.h>

#include "engine/assets/surface.h"
#include "engine/physics/collision_tree.h"
#include "engine/assets/internal.h"
#include "tests/assets/fixture.h"

namespace {

// Builds a square of side 2 at height y. Both triangles are wound so that (b - a) × (c - b) points
// to +y. The TRef owns the new surface.
TRef<TSurface> Quad(float y = 0) {
  TRef<TSurface> s(new TSurface);
  s->AddVertex(TVec3(-1, y, -1));
  s->AddVertex(TVec3(-1, y, 1));
  s->AddVertex(TVec3(1, y, 1));
  s->AddVertex(TVec3(1, y, -1));
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(2, 3, 0);
  return s;
}

TEST(Surface, DefaultValuesCreateNoStreamsAndLateColourKeepsEarlierWhite) {
  TRef<TSurface> s = Quad();
  // Positions and triangles create only the vertex and index streams. Normal, texture-coordinate
  // and colour streams appear only when the first such value is set.
  EXPECT_TRUE(s->vertexarray && s->indicearray);
  EXPECT_FALSE(s->normalarray || s->texcoordarray[0] || s->texcoordarray[1] || s->colorarray);
  EXPECT_EQ(s->CountVertices(), 4);
  EXPECT_EQ(s->CountTriangles(), 2);

  for (int i = 0; i < 2; ++i) s->AddVertex(TVec3(float(i), 5, 0));
  // Setting a colour on vertex 5 creates the colour stream late. Vertices 0 to 4 are then filled
  // with white, so red 255 plus alpha 255 gives 510 for each.
  s->VertexColor(5, 10, 20, 30, 40);
  ASSERT_TRUE(s->colorarray);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s->VertexRed(i) + s->VertexAlpha(i), 510) << i;
  EXPECT_EQ(s->VertexGreen(5), 20);

  // A normal given to a later vertex zero-fills the earlier ones.
  s->AddVertex2(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 255, 255, 255, 255);
  ASSERT_TRUE(s->normalarray);
  // Seven vertices at three floats of 4 bytes each give 84 bytes. The new normal lands on vertex
  // 6, and the six earlier vertices get zero normals.
  EXPECT_EQ(s->normalarray->data.size(), size_t(7 * 12));
  EXPECT_EQ(s->GetVertexNormal(0), TVec3(0, 0, 0));
  EXPECT_EQ(s->GetVertexNormal(6), TVec3(0, 1, 0));
  EXPECT_EQ(s->Check(), 1);
}

TEST(Surface, SetVertexColorScalesAndTruncates) {
  TRef<TSurface> s = Quad();
  // Each component is multiplied by 255 and truncated, so 0.5 becomes 127 (not 128). Reading it
  // back gives 127/255, not 0.5.
  SetVertexColor(s.get(), 2, TVec4(1, 0.5f, 0, 1));
  EXPECT_EQ(s->VertexRed(2), 255);
  EXPECT_EQ(s->VertexGreen(2), 127);
  EXPECT_EQ(s->VertexBlue(2), 0);
  EXPECT_EQ(s->VertexAlpha(2), 255);
  TVec4 c = GetVertexColor(s.get(), 2);
  EXPECT_FLOAT_EQ(c.y, 127 / 255.0f);
}

TEST(Surface, SetVertexPositionGrowsTheBoxButNeverShrinksIt) {
  TRef<TSurface> s = Quad();
  // Moving vertex 0 outward stretches the box to x0 = -3 and y1 = 2 at once.
  s->SetVertexPosition(0, TVec3(-3, 2, 0));
  EXPECT_FLOAT_EQ(s->aabb.x0, -3);
  EXPECT_FLOAT_EQ(s->aabb.y1, 2);
  s->SetVertexPosition(0, TVec3(0, 0, 0));
  EXPECT_FLOAT_EQ(s->aabb.x0, -3);
  // Only UpdateAABB rescans every vertex. That is the step that pulls x0 back to -1 after the
  // vertex moved inward.
  s->UpdateAABB();
  EXPECT_FLOAT_EQ(s->aabb.x0, -1);
}

// Past 65,535 vertices the index stream widens to 32 bits instead of losing
// vertices or triangles, whether they come by Add or one at a time.
TEST(Surface, IndicesWidenPastWhat16BitsCanName) {
  // Add appends the called surface into its argument. The 40000 vertices of big are added after
  // the 30000 of dst, giving 70000, which is past 16 bits. Big's triangle (39997, 39998, 39999) is
  // offset by 30000 and becomes (69997, 69998, 69999).
  TRef<TSurface> big(new TSurface), dst(new TSurface);
  for (int i = 0; i < 40000; ++i) big->AddVertex(TVec3(float(i), 0, 0));
  big->AddTriangle(39997, 39998, 39999);
  for (int i = 0; i < 30000; ++i) dst->AddVertex(TVec3(0, float(i), 0));
  dst->AddTriangle(0, 1, 2);
  ASSERT_EQ(dst->IndiceSize(), 2);
  EXPECT_EQ(big->Add(dst.get(), nullptr), 1);
  EXPECT_EQ(dst->CountVertices(), 70000);
  ASSERT_EQ(dst->CountTriangles(), 2);
  EXPECT_EQ(dst->IndiceSize(), 4);
  EXPECT_EQ(dst->TriangleVertex(0, 2), 2) << "earlier indices keep their values";
  EXPECT_EQ(dst->TriangleVertex(1, 2), 69999);
  EXPECT_FLOAT_EQ(dst->GetVertexPosition(69999).x, 39999);
  EXPECT_EQ(dst->Check(), 1);

  // A surface without an index stream is a plain vertex list: nothing caps it.
  TRef<TSurface> list(new TSurface);
  // AddVertex returns the new vertex's number, from 0 to 65536.
  for (int i = 0; i <= 65536; ++i) ASSERT_EQ(list->AddVertex(TVec3(float(i), 0, 0)), i);
  EXPECT_EQ(list->indicearray, nullptr);
  // The first AddTriangle creates the index stream and returns triangle number 0. It still stores
  // 65536 exactly, without wrapping.
  EXPECT_EQ(list->AddTriangle(0, 65535, 65536), 0);
  EXPECT_EQ(list->TriangleVertex(0, 2), 65536);
  // A negative vertex number is refused with -1.
  EXPECT_EQ(list->AddTriangle(-1, 0, 1), -1);
}

TEST(Surface, AddAppendsWithOffsetIndicesAndTransformedPositions) {
  TRef<TSurface> a = Quad(), b = Quad();
  TMat4 m = TMat4::FromTranslation(TVec3(0, 10, 0));
  // The four vertices of a move into b as 4..7 with the matrix applied, so vertex 5's y becomes 0
  // + 10. A's triangles are offset by 4, so a's triangle (0, 1, 2) becomes b's triangle 2,
  // starting at index 4.
  EXPECT_EQ(a->Add(b.get(), &m), 1);
  EXPECT_EQ(b->CountVertices(), 8);
  EXPECT_EQ(b->CountTriangles(), 4);
  EXPECT_EQ(b->TriangleVertex(2, 0), 4);
  EXPECT_FLOAT_EQ(b->VertexY(5), 10);
  EXPECT_EQ(b->Check(), 1);
}

TEST(Surface, IntersectsPlane) {
  struct Case {
    const char* name;
    float y;
    int expected;
  } cases[] = {{"above", 1, 1}, {"below", -1, -1}, {"on the plane", 0, 0}};
  TPlane ground;
  ground.ny = 1;
  for (const Case& c : cases) EXPECT_EQ(Quad(c.y)->IntersectsPlane(ground), c.expected) << c.name;
  TRef<TSurface> crossing = Quad(1);
  crossing->VertexPosition(2, 1, -1, 1);
  EXPECT_EQ(crossing->IntersectsPlane(ground), 0);
  // One vertex exactly on the plane, the others above.
  crossing->VertexPosition(2, 1, 0, 1);
  // A vertex exactly on the plane counts as touching, so the result is 0 rather than 1.
  EXPECT_EQ(crossing->IntersectsPlane(ground), 0);
  TRef<TSurface> empty(new TSurface);
  // A surface with no vertices also gives 0.
  EXPECT_EQ(empty->IntersectsPlane(ground), 0);
}

TEST(Surface, CheckFindsIndicesAndStreamsThatDisagree) {
  EXPECT_EQ(Quad()->Check(), 1);
  TRef<TSurface> badIndex = Quad();
  badIndex->AddTriangle(0, 1, 4);  // vertex 4 does not exist
  EXPECT_EQ(badIndex->Check(), 0);
  TRef<TSurface> shortNormals = Quad();
  shortNormals->VertexNormal(0, 0, 1, 0);
  // After the stream is cut to 12 bytes it holds one vertex's normal for four vertices. Check
  // reports the mismatch.
  shortNormals->normalarray->data.resize(12);
  EXPECT_EQ(shortNormals->Check(), 0);
}

TEST(Surface, IndexStreamKeepsItsOwnWidth) {
  TRef<TSurface> s = Quad();
  // An 8-bit stream as read from a model file.
  s->indicearray.reset(CreateElementArray(vtgl::kTriangles, vtgl::kUnsignedByte));
  s->indicearray->data = {0, 1, 2, 2, 3, 0};
  EXPECT_EQ(s->IndiceSize(), 1);
  EXPECT_EQ(s->CountTriangles(), 2);
  EXPECT_EQ(s->TriangleVertex(1, 1), 3);
  // Flip reverses the order within each triangle: (0,1,2) becomes (2,1,0) and (2,3,0) becomes
  // (0,3,2).
  s->Flip();
  EXPECT_EQ(s->indicearray->data, (std::vector<uint8_t>{2, 1, 0, 0, 3, 2}));
  // A vertex number beyond 8 bits widens the stream instead of truncating.
  for (int i = 0; i < 300; ++i) s->AddVertex(TVec3(float(i), 1, 0));
  // Index 299 exceeds 255, so the stream widens to 2 bytes. Earlier entries, such as the flipped 2
  // at triangle 0 slot 0, keep their values.
  s->AddTriangle(0, 1, 299);
  EXPECT_EQ(s->IndiceSize(), 2);
  EXPECT_EQ(s->TriangleVertex(0, 0), 2);
  EXPECT_EQ(s->TriangleVertex(2, 2), 299);

  TRef<TSurface> wide = Quad();
  wide->indicearray.reset(CreateElementArray(vtgl::kTriangles, vtgl::kUnsignedInt));
  uint32_t idx[3] = {3, 2, 1};
  // The three 32-bit indices are copied as 12 raw bytes in host byte order. That gives 3 indices,
  // which form one triangle.
  wide->indicearray->data.assign(reinterpret_cast<uint8_t*>(idx), reinterpret_cast<uint8_t*>(idx) + 12);
  EXPECT_EQ(wide->IndiceSize(), 4);
  EXPECT_EQ(wide->TriangleVertex(0, 0), 3);
  EXPECT_EQ(wide->CountIndices(), 3);
}

TEST(Surface, SmoothNormalsShareAcrossSeamsOnlyByPosition) {
  // Two triangles at a right angle that meet at an edge through separate vertices.
  auto build = [] {
    TRef<TSurface> s(new TSurface);
    s->AddVertex(TVec3(0, 0, 0));
    s->AddVertex(TVec3(0, 0, 1));
    s->AddVertex(TVec3(1, 0, 0));
    s->AddVertex(TVec3(0, 0, 0));
    s->AddVertex(TVec3(0, 1, 0));
    s->AddVertex(TVec3(0, 0, 1));
    s->AddTriangle(0, 1, 2);
    s->AddTriangle(3, 4, 5);
    return s;
  };
  TRef<TSurface> byIndex = build(), byPos = build();
  // Argument 0 averages only over triangles sharing a vertex index. Vertices 0 and 3 sit at the
  // same point but keep their own face normals, +y and +x. Argument 1 also merges vertices by
  // position, so both get (+x + +y) normalised, about (0.707, 0.707, 0).
  byIndex->UpdateNormals(0);
  byPos->UpdateNormals(1);
  EXPECT_NE(byIndex->GetVertexNormal(0), byIndex->GetVertexNormal(3));
  EXPECT_EQ(byPos->GetVertexNormal(0), byPos->GetVertexNormal(3));
  EXPECT_NEAR(byPos->GetVertexNormal(0).Length(), 1, 1e-6);
  EXPECT_NEAR(byPos->GetVertexNormal(2).y, 1, 1e-6);  // unshared corner keeps its face's normal
}

TEST(Surface, TangentFramesAndDegenerateTriangleWarning) {
  TRef<TSurface> s(new TSurface);
  TVec2 t[3] = {{0, 0}, {1, 0}, {0, 1}};
  TVec3 n(0, 0, -1);
  s->AddVertex(TVec3(0, 0, 0), &n, &t[0]);
  s->AddVertex(TVec3(1, 0, 0), &n, &t[1]);
  s->AddVertex(TVec3(0, 1, 0), &n, &t[2]);
  s->AddTriangle(0, 1, 2);
  // The first 12 bytes of each stream are vertex 0's three floats. With u along +x and v along +y,
  // the tangent is (1,0,0) and the binormal is (0,1,0).
  s->UpdateTangentsAndBinormals();
  ASSERT_TRUE(s->tangentarray && s->binormalarray);
  float tangent[3], binormal[3];
  memcpy(tangent, s->tangentarray->data.data(), 12);
  memcpy(binormal, s->binormalarray->data.data(), 12);
  EXPECT_FLOAT_EQ(tangent[0], 1);   // u grows along +x
  EXPECT_FLOAT_EQ(binormal[1], 1);  // v grows along +y

  // The triangle (0, 0, 1) repeats a vertex and has no area. The tangent pass counts it as one
  // error and logs the warning.
  s->AddTriangle(0, 0, 1);
  // CaptureLog returns the log text written while the lambda runs.
  std::string log = CaptureLog([&] { s->UpdateTangentsAndBinormals(); });
  EXPECT_NE(log.find("Warning: 1 mesh errors in surface tangent/binormal calculation."), std::string::npos) << log;
}

TEST(Surface, SliceTriangleCases) {
  TPlane ground;
  ground.ny = 1;
  struct Case {
    const char* name;
    TVec3 p0, p1, p2;
    int result, frontTris, backTris;
  } cases[] = {
      {"wholly in front", {0, 1, 0}, {1, 1, 0}, {0, 2, 1}, 0, 1, 0},
      {"corner within tolerance stays whole", {0, 0.0005f, 0}, {1, 1, 0}, {0, 1, 1}, 0, 1, 0},
      {"P2 alone below", {0, 1, 0}, {1, 1, 0}, {0, -1, 1}, 1, 2, 1},
      {"P0 alone below", {0, -1, 0}, {1, 1, 0}, {0, 1, 1}, 1, 2, 1},
      {"P1 alone above", {0, -1, 0}, {1, 1, 0}, {0, -1, 1}, 1, 1, 2},
  };
  for (const Case& c : cases) {
    TRef<TSurface> front(new TSurface), back(new TSurface);
    EXPECT_EQ(TSurface::SliceTriangle(front.get(), back.get(), c.p0, c.p1, c.p2, ground, 0), c.result) << c.name;
    EXPECT_EQ(front->CountTriangles(), c.frontTris) << c.name;
    EXPECT_EQ(back->CountTriangles(), c.backTris) << c.name;
    // Vertices created by a cut lie on the plane. No back vertex may be above it and no front
    // vertex below it, beyond a 1e-5 margin.
    for (int i = 0; i < back->CountVertices(); ++i) EXPECT_LE(back->VertexY(i), 1e-5f) << c.name;
    for (int i = 0; i < front->CountVertices(); ++i) EXPECT_GE(front->VertexY(i), -1e-5f) << c.name;
  }
  TRef<TSurface> front(new TSurface);
  // In mode 1 the back surface may be null.
  EXPECT_EQ(TSurface::SliceTriangle(front.get(), nullptr, {0, -1, 0}, {1, 1, 0}, {0, 1, 1}, ground, 1), 1);
  EXPECT_EQ(front->CountTriangles(), 1);  // mode 1 keeps a crossing triangle whole in front
}

TEST(Surface, ExtractCopiesTrianglesInsideABoxAsAnUnindexedList) {
  // A 5 by 5 grid of points in y = 0 forms 4 by 4 unit cells with two triangles each, 32 in all.
  TRef<TSurface> grid(new TSurface);
  for (int z = 0; z <= 4; ++z)
    for (int x = 0; x <= 4; ++x) grid->AddVertex(TVec3(float(x), 0, float(z)));
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 4; ++x) {
      int a = z * 5 + x;
      grid->AddTriangle(a, a + 5, a + 1);
      grid->AddTriangle(a + 1, a + 5, a + 6);
    }
  // The box lies inside the cell at x 0..1, z 0..1. It crosses that cell's diagonal x + z = 1 (the
  // box spans 0.4 to 1.2 in x + z), so both of the cell's triangles overlap it and f is 2.
  TAABB box;
  box.x0 = 0.2f;
  box.x1 = 0.8f;
  box.y0 = -1;
  box.y1 = 1;
  box.z0 = 0.2f;
  box.z1 = 0.4f;
  TRef<TSurface> decal(new TSurface);
  int f = grid->Extract(box, decal.get(), 0);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(decal->CountVertices(), 3 * f);
  EXPECT_FALSE(decal->indicearray);
  // Triangles are copied whole rather than clipped, so the result's box reaches the cell's corner
  // at x = 1 even though the query box stops at 0.8.
  EXPECT_FLOAT_EQ(decal->aabb.x1, 1);
  TRef<TSurface> capped(new TSurface);
  // With 1 as the third argument, only one of the two overlapping triangles is copied.
  EXPECT_EQ(grid->Extract(box, capped.get(), 1), 1);
}

TEST(Surface, CollisionTreeFollowsEdits) {
  TRef<TSurface> s = Quad();
  TTreeHit hit;
  // The tree is built on the first call, and the surface's own RayCast goes through it.
  ASSERT_TRUE(s->CollisionTree());
  EXPECT_TRUE(s->RayCast(TVec3(0.5f, 5, 0.5f), TVec3(0.5f, -5, 0.5f), &hit));
  EXPECT_NEAR(hit.position.y, 0, 1e-4);
  // After Translate, the tree answers with the moved height 3. Edits are therefore reflected in
  // it, not just in the positions.
  s->Translate(0, 3, 0);
  ASSERT_TRUE(s->CollisionTree()->RayCast(TVec3(0.5f, 5, 0.5f), TVec3(0.5f, -5, 0.5f), &hit));
  EXPECT_NEAR(hit.position.y, 3, 1e-4);
  // Clear drops the vertices and the tree together.
  s->Clear();
  EXPECT_EQ(s->CollisionTree(), nullptr);
  EXPECT_EQ(s->CountVertices(), 0);
}

}  // namespace

namespace {

TEST(Surface, FindVertexReusesExactMatchesOnly) {
  TRef<TSurface> s(new TSurface);
  // The arguments are position, normal, texture coordinates set 0, set 1 and colour. FindVertex
  // returns an existing vertex only when all 14 values are equal. Otherwise it appends one and
  // returns its number.
  int a = s->FindVertex(1, 2, 3, 0, 1, 0, 0.5f, 0.5f, 0.25f, 0.75f, 10, 20, 30, 40);
  EXPECT_EQ(a, 0);
  EXPECT_FLOAT_EQ(s->VertexU(0, 1), 0.25f);
  EXPECT_EQ(s->VertexBlue(0), 30);
  EXPECT_EQ(s->FindVertex(1, 2, 3, 0, 1, 0, 0.5f, 0.5f, 0.25f, 0.75f, 10, 20, 30, 40), 0);
  EXPECT_EQ(s->FindVertex(1, 2, 3, 0, 1, 0, 0.5f, 0.5f, 0.25f, 0.75f, 10, 20, 30, 41), 1);  // colour differs
  EXPECT_EQ(s->FindVertex(1, 2, 3, 0, 1, 0, 0.5f, 0.5f, 0.25f, 0.7f, 10, 20, 30, 40), 2);   // set 1 differs
  EXPECT_EQ(s->CountVertices(), 3);
}

TEST(Surface, BoxMapProjectsAlongEachTrianglesMainAxis) {
  TRef<TSurface> s(new TSurface);
  // A floor triangle (normal along y) and a wall triangle (normal along x).
  for (TVec3 p : {TVec3(0, 0, 0), TVec3(0, 0, 2), TVec3(2, 0, 0), TVec3(0, 0, 0), TVec3(0, 2, 0), TVec3(0, 0, 2)})
    s->AddVertex(p);
  TVec2 scale(2, 4);
  TVec3 offset(1, 1, 1);
  s->BoxMap(&scale, &offset);
  // Floor: (x + 1, z + 1) / (2, 4).
  EXPECT_EQ(s->GetVertexTexCoords(1), TVec2(0.5f, 0.75f));
  EXPECT_EQ(s->GetVertexTexCoords(2), TVec2(1.5f, 0.25f));
  // Wall: (z + 1, y + 1) / (2, 4).
  EXPECT_EQ(s->GetVertexTexCoords(4), TVec2(0.5f, 0.75f));
  EXPECT_EQ(s->GetVertexTexCoords(5), TVec2(1.5f, 0.25f));
  // An indexed surface keeps its coordinates.
  TRef<TSurface> q = Quad();
  // BoxMap leaves the indexed quad without a texture-coordinate stream.
  q->BoxMap(nullptr, nullptr);
  EXPECT_FALSE(q->texcoordarray[0]);
}

}  // namespace
