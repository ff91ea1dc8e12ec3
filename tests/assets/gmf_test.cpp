// GMF files through LoadMesh: round trips with the writer tool, malformed
// files, hierarchy and keys, materials, shared references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "engine/anim/animation.h"
#include "engine/assets/gmf.h"
#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/scene/world.h"
#include "tests/assets/fixture.h"
#include "tools/gmf/gmf_writer.h"

using assets_test::ScratchDir;
namespace gmf = vt::gmf;

namespace {

// Builds one triangle flat at height y with a shared normal, whose last two AddVertex arguments
// equal the x and z of the vertex; y lets tests tell surfaces apart, so TriangleSurface(5) gives a
// box with y0 of 5.
gmf::Surface TriangleSurface(float y = 0) {
  gmf::Surface s;
  s.AddVertex(0, y, 0, 0, 1, 0, 0, 0);
  s.AddVertex(0, y, 1, 0, 1, 0, 0, 1);
  s.AddVertex(1, y, 0, 0, 1, 0, 1, 0);
  s.AddTriangle(0, 1, 2);
  return s;
}

// Uses EXPECT rather than ASSERT, so a failed Serialize still returns whatever out holds and the
// caller goes on with those bytes.
std::vector<uint8_t> Bytes(const gmf::Node& root) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(gmf::Serialize(root, &out, &err)) << err;
  return out;
}

// Views the element storage as bytes so that the loader's raw array data can be compared byte for
// byte; a vector of 15 floats gives 60 bytes.
template <class T>
std::vector<uint8_t> Raw(const std::vector<T>& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
  return std::vector<uint8_t>(p, p + v.size() * sizeof(T));
}

// Writes in host byte order over four existing bytes at offset at; the vector is not grown, so at
// + 4 must lie within it.
void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); }

// Sixteen floats of 4 bytes give the 64 bytes of an identity matrix, the data that MESH and NODE
// chunks built by hand carry.
std::vector<uint8_t> IdentityBytes() {
  float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(id), reinterpret_cast<uint8_t*>(id) + 64);
}

// Data offset of the first chunk with this tag (depth first).
size_t FindChunk(const TGMFNode& n, int tag) {
  // A result of 0 also means not found, which works because every data offset lies after at least
  // one 12-byte header and so is never 0.
  if (n.id == tag) return size_t(n.pos);
  for (const auto& k : n.subnodes)
    if (size_t p = FindChunk(*k, tag)) return p;
  return 0;
}

// Replaces the '~' before the LF of each given line in a written file by CR.
bool MarkersToCarriageReturns(const std::string& path, std::initializer_list<std::string> lines) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  for (const std::string& line : lines) {
    const size_t at = bytes.find(line);
    if (at == std::string::npos) return false;
    bytes[at + line.size() - 2] = '\r';
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // bool(out) reports whether writing the changed bytes back succeeded.
  return bool(out);
}

TEST(GMF, RoundTripKeepsEveryStreamExactly) {
  ScratchDir dir("roundtrip");
  gmf::Node root;
  // The last pair's lines end in CR LF, as files written on Windows do (the
  // writer refuses CR, so a marker byte is turned into CR after writing).
  root.properties = {{"Name", "Board"}, {"custom", "Value With Case"}, {"Origin~", "Exported~"}};
  root.matrix = gmf::TranslationMatrix(1, 2, 3);
  gmf::Surface s;
  // The y values are i * i, so the highest is 16 at i = 4; the mesh box check further down depends
  // on it.
  for (int i = 0; i < 5; ++i) s.AddVertex(float(i), float(i * i), -float(i), 0, 0, 1, i * 0.25f, 1 - i * 0.25f);
  s.texcoords1 = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  s.colors.resize(20);
  // Twenty colour bytes are four per vertex for the five vertices.
  for (int i = 0; i < 20; ++i) s.colors[i] = uint8_t(i * 13);
  s.AddTriangle(0, 1, 2);
  s.AddTriangle(2, 3, 4);
  gmf::ComputeTangents(s);
  // The two surfaces use 8-bit and 32-bit indices, which the load checks through IndiceSize of 1
  // and 4.
  s.indexWidth = gmf::IndexWidth::U8;
  gmf::Surface wide = TriangleSurface(5);
  wide.indexWidth = gmf::IndexWidth::U32;
  root.surfaces = {s, wide};
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(root, dir.File("model.gmf"), &err)) << err;
  // The markers are swapped only after writing because the writer refuses CR, so the loader sees
  // real CR LF line ends.
  ASSERT_TRUE(MarkersToCarriageReturns(dir.File("model.gmf"), {"Origin~\n", "Exported~\n"}));

  TMesh* mesh = LoadMesh(dir.File("model.gmf"));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(CountSurfaces(mesh), 2);
  // The key written as "Name" is found as "name", so key lookup ignores case, while the value of
  // "custom" keeps its case.
  EXPECT_EQ(mesh->GetKey("name"), "Board");
  EXPECT_EQ(mesh->GetKey("custom"), "Value With Case");
  EXPECT_EQ(mesh->GetKey("origin"), "Exported") << "CR LF line ends are not part of keys or values";
  // The y of 2 comes from TranslationMatrix(1, 2, 3) on the root.
  EXPECT_FLOAT_EQ(EntityPosition(mesh, 0).y, 2);
  TSurface* a = GetSurface(mesh, 1);
  EXPECT_EQ(a->vertexarray->data, Raw(s.positions));
  EXPECT_EQ(a->normalarray->data, Raw(s.normals));
  EXPECT_EQ(a->texcoordarray[0]->data, Raw(s.texcoords0));
  EXPECT_EQ(a->texcoordarray[1]->data, Raw(s.texcoords1));
  EXPECT_EQ(a->texcoordarray[1]->textureunit, 1);
  EXPECT_EQ(a->colorarray->data, s.colors);
  EXPECT_EQ(a->tangentarray->data, Raw(s.tangents));
  EXPECT_EQ(a->binormalarray->data, Raw(s.binormals));
  EXPECT_EQ(a->IndiceSize(), 1);
  // Triangles are counted from 0 and corners within them from 0: triangle 1 is (2, 3, 4), and its
  // corner 2 is vertex 4.
  EXPECT_EQ(a->TriangleVertex(1, 2), 4);
  EXPECT_EQ(a->bonecount, 1);  // no bones: highest index 0 + 1
  TSurface* b = GetSurface(mesh, 2);
  EXPECT_EQ(b->IndiceSize(), 4);
  EXPECT_EQ(b->TriangleVertex(0, 2), 2);
  // The second surface was built by TriangleSurface(5), so its box starts at y 5.
  EXPECT_FLOAT_EQ(b->aabb.y0, 5);
  // Index count + 1 and index 0 both lie outside the numbering from 1 and give null.
  EXPECT_EQ(GetSurface(mesh, 3), nullptr);
  EXPECT_EQ(GetSurface(mesh, 0), nullptr);
  // The mesh's box is the union of its surfaces.
  EXPECT_FLOAT_EQ(mesh->localAABB->y1, 16);
  FreeEntity(mesh);

  // A child's local matrix with rotation and scale comes back as written.
  gmf::Node parent, child;
  child.matrix = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 4, 5, 6, 1};  // yaw 90 degrees, scale 2
  parent.children = {child};
  parent.surfaces = {TriangleSurface()};
  ASSERT_TRUE(gmf::WriteFile(parent, dir.File("tree.gmf"), &err)) << err;
  TMesh* p = LoadMesh(dir.File("tree.gmf"));
  ASSERT_NE(p, nullptr);
  // Children are numbered from 1 as surfaces are.
  TEntity* c = GetChild(p, 1);
  ASSERT_NE(c, nullptr);
  const float* got = c->mat.Pointer();
  // The tolerance of 1e-5 allows for float round-off if the loader takes the matrix apart and
  // builds it again.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[k], child.matrix[k], 1e-5) << "element " << k;
  FreeEntity(p);
}

TEST(GMF, HierarchySurfaceBelowFileAndNodeBoxes) {
  ScratchDir dir("tree");
  // Two top-level meshes: the second becomes the first one's child.
  gmf::Node first, second;
  first.surfaces = {TriangleSurface()};
  second.properties = {{"name", "second"}};
  // BuildFileChunk wraps first in a FILE chunk; the node chunk appended to the FILE's own children
  // sits beside the first mesh, not inside it.
  gmf::Chunk file = gmf::BuildFileChunk(first);
  file.children.push_back(gmf::BuildNodeChunk(second));
  dir.Write("two.gmf", gmf::SerializeChunk(file));
  TMesh* m = LoadMesh(dir.File("two.gmf"));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(CountChildren(m), 1);
  EXPECT_EQ(GetChild(m, 1)->GetKey("name"), "second");
  FreeEntity(m);

  // A SURFACE right below FILE is wrapped in a mesh named "Root".
  gmf::Chunk bare{gmf::kTagFile, {1, 0, 0, 0}, {gmf::BuildSurfaceChunk(TriangleSurface())}};
  dir.Write("bare.gmf", gmf::SerializeChunk(bare));
  TMesh* root = LoadMesh(dir.File("bare.gmf"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetKey("name"), "Root");
  EXPECT_EQ(CountSurfaces(root), 1);
  FreeEntity(root);

  // A NODE keeps the box of its AABB chunk; a MESH with surfaces gets theirs.
  gmf::Node node;
  node.kind = gmf::Node::Kind::Node;
  node.writeBox = true;
  // The box written for the mesh is the same -5..5, but a mesh with surfaces takes its box from
  // them, so its child is checked for 0..1, the x range of TriangleSurface.
  node.box = gmf::MakeBox(-5, -5, -5, 5, 5, 5);
  gmf::Node mesh;
  mesh.writeBox = true;
  mesh.box = gmf::MakeBox(-5, -5, -5, 5, 5, 5);
  mesh.surfaces = {TriangleSurface()};
  node.children = {mesh};
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(node, dir.File("boxes.gmf"), &err)) << err;
  TMesh* n = LoadMesh(dir.File("boxes.gmf"));
  ASSERT_NE(n, nullptr);
  EXPECT_FLOAT_EQ(n->localAABB->x0, -5);
  auto* child = dynamic_cast<TMesh*>(GetChild(n, 1));
  ASSERT_NE(child, nullptr);
  EXPECT_FLOAT_EQ(child->localAABB->x0, 0);
  EXPECT_FLOAT_EQ(child->localAABB->x1, 1);
  FreeEntity(n);
}

TEST(GMF, BoneLimitAndAnimationKeys) {
  ScratchDir dir("bones");
  // Builds a root with count bone children whose indices wrap at 256, so 257 bones still only use
  // indices 0..255 and the refusal below can only come from the count.
  auto withBones = [](int count) {
    gmf::Node root;
    root.surfaces = {TriangleSurface()};
    for (int i = 0; i < count; ++i) {
      gmf::Node bone;
      bone.kind = gmf::Node::Kind::Bone;
      bone.boneIndex = i % 256;  // indices past 255 are refused on their own
      root.children.push_back(bone);
    }
    root.animationFrames = {gmf::TranslationMatrix(0, 0, 0), gmf::TranslationMatrix(0, 1, 2)};
    return root;
  };
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(withBones(256), dir.File("ok.gmf"), &err)) << err;
  // The writer accepts 257 bones; the limit is applied by the loader.
  ASSERT_TRUE(gmf::WriteFile(withBones(257), dir.File("bad.gmf"), &err)) << err;
  TMesh* ok = LoadMesh(dir.File("ok.gmf"));
  ASSERT_NE(ok, nullptr);
  // 256 is the highest bone index, 255, plus 1.
  EXPECT_EQ(GetSurface(ok, 1)->bonecount, 256);
  auto* anim = dynamic_cast<TAnimation*>(ok->animation);
  ASSERT_NE(anim, nullptr);
  ASSERT_EQ(anim->sequences.size(), 1u);
  const std::vector<float>& keys = anim->sequences[0]->animkeys;
  // Two frames of seven floats each give 14 keys; by the offsets checked below, translation starts
  // at 0 and rotation w is at 6 within a frame, so frame 1's z is key 9.
  ASSERT_EQ(keys.size(), 14u);
  EXPECT_FLOAT_EQ(keys[7 + 2], 2);  // frame 1 translation z
  EXPECT_FLOAT_EQ(keys[7 + 6], 1);  // identity rotation w
  EXPECT_EQ(GetChild(ok, 1)->GetClass(), CLASS_BONE);
  // Child 256 is the last bone, which carries no frames of its own and still reports the file's
  // two.
  EXPECT_EQ(AnimationLength(GetChild(ok, 256), 0), 2) << "every entity gets the file's frame count";
  FreeEntity(ok);
  TMesh* bad = nullptr;
  std::string log = CaptureLog([&] { bad = LoadMesh(dir.File("bad.gmf")); });
  EXPECT_EQ(bad, nullptr);
  EXPECT_NE(log.find("Warning: Mesh exceeds maximum number of bones (256 allow, mesh has 257)."), std::string::npos)
      << log;
}

TEST(GMF, MalformedFilesGiveAWarningAndNull) {
  ScratchDir dir("bad");
  gmf::Node good;
  good.surfaces = {TriangleSurface()};
  std::vector<uint8_t> base = Bytes(good);
  auto tree = ReadGMFTree(base, nullptr);
  ASSERT_TRUE(tree);
  // FindChunk gives data offsets, and taking 12 off gives the start of the chunk's header, whose
  // child count sits 4 bytes in and data size 8 bytes in.
  size_t mesh = FindChunk(*tree, gmf::kTagMesh) - 12;               // header offsets
  // firstArray + 12 is where the vertex array's data starts; the cases below overwrite its first
  // and third 32-bit fields.
  size_t firstArray = FindChunk(*tree, gmf::kTagVertexArray) - 12;  // positions come first
  ASSERT_GT(firstArray, mesh);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}});
  // Six bytes end inside the FILE chunk's 12-byte header.
  cases.push_back({"cut inside a header", std::vector<uint8_t>(base.begin(), base.begin() + 6)});
  cases.push_back({"cut inside data", std::vector<uint8_t>(base.begin(), base.end() - 5)});
  {
    auto b = base;
    Put32(b, 8, -4);
    cases.push_back({"negative data size", b});
  }
  {
    auto b = base;
    Put32(b, 4, -1);
    cases.push_back({"negative child count", b});
  }
  {
    auto b = base;
    // Offset mesh + 4 is the child count in the MESH chunk's header.
    Put32(b, mesh + 4, 0x7fffffff);
    cases.push_back({"child count larger than the file", b});
  }
  {
    auto b = base;
    Put32(b, 12, 2);
    cases.push_back({"file version 2", b});
  }
  {
    auto b = base;
    Put32(b, firstArray + 12, 1 << 30);  // vertex count far beyond the data
    cases.push_back({"vertex count beyond its chunk", b});
  }
  {
    auto b = base;
    Put32(b, firstArray + 12 + 8, 4);  // 16-bit components instead of floats
    cases.push_back({"positions not float triples", b});
  }
  {
    gmf::Node n;
    gmf::Surface s = TriangleSurface();
    gmf::Chunk sc = gmf::BuildSurfaceChunk(s);
    // Point the last index past the vertices.
    gmf::Chunk& idx = sc.children.back();
    ASSERT_EQ(idx.tag, gmf::kTagIndiceArray);
    uint16_t nine = 9;
    // Overwrites the third 16-bit index with 9 while the surface has only three vertices.
    std::memcpy(&idx.data[12 + 4], &nine, 2);
    gmf::Chunk file{gmf::kTagFile, {1, 0, 0, 0}, {gmf::Chunk{gmf::kTagMesh, IdentityBytes(), {sc}}}};
    cases.push_back({"index beyond the vertices", gmf::SerializeChunk(file)});
  }
  {
    gmf::Chunk deep{gmf::kTagNode, IdentityBytes(), {}};
    // Two hundred wrappers with tag 99, an unknown tag, which the loader otherwise passes through,
    // so only the nesting limit can refuse this file.
    for (int i = 0; i < 200; ++i) deep = gmf::Chunk{99, {}, {deep}};
    gmf::Chunk file{gmf::kTagFile, {1, 0, 0, 0}, {deep}};
    cases.push_back({"nesting deeper than the limit", gmf::SerializeChunk(file)});
  }
  {
    // Ten data bytes are fewer than the 64 that a matrix needs.
    gmf::Chunk file{gmf::kTagFile, {1, 0, 0, 0}, {gmf::Chunk{gmf::kTagMesh, std::vector<uint8_t>(10, 0), {}}}};
    cases.push_back({"matrix cut short", gmf::SerializeChunk(file)});
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    // Each case gets its own file so that its path shows up in its own warning.
    std::string name = "case" + std::to_string(k) + ".gmf";
    dir.Write(name, cases[k].bytes);
    TMesh* m = nullptr;
    std::string log = CaptureLog([&] { m = LoadMesh(dir.File(name)); });
    EXPECT_EQ(m, nullptr) << cases[k].name;
    // Every malformed case must end in the same general message naming the path.
    EXPECT_NE(log.find("Warning: Failed to load mesh \"" + dir.File(name) + "\": Mesh loader failed."),
              std::string::npos)
        << cases[k].name << "\n"
        << log;
  }
  // The untouched file loads: the table above fails for its own reasons.
  dir.Write("good.gmf", base);
  TMesh* m = LoadMesh(dir.File("good.gmf"));
  ASSERT_NE(m, nullptr);
  FreeEntity(m);
}

TEST(GMF, UnknownTagsPassTheirParentOnAndStrayChunksAreSkipped) {
  ScratchDir dir("unknown");
  gmf::Chunk surface = gmf::BuildSurfaceChunk(TriangleSurface());
  // Tag 77 is unknown and carries three data bytes; its SURFACE child is still attached to the
  // enclosing MESH.
  gmf::Chunk wrapper{77, {1, 2, 3}, {surface}};
  // A vertex array directly under a mesh has no surface to go to.
  gmf::Chunk stray = surface.children[1];
  gmf::Chunk file{gmf::kTagFile, {1, 0, 0, 0}, {gmf::Chunk{gmf::kTagMesh, IdentityBytes(), {wrapper, stray}}}};
  dir.Write("u.gmf", gmf::SerializeChunk(file));
  TMesh* m = LoadMesh(dir.File("u.gmf"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(CountSurfaces(m), 1);
  // Three vertices show that the single surface is the wrapped one and that the stray array added
  // nothing.
  EXPECT_EQ(CountVertices(GetSurface(m, 1)), 3);
  FreeEntity(m);
}

TEST(GMF, SurfaceMaterialIsFoundBesideTheModelThenByAbstractName) {
  ScratchDir dir("material");
  ScratchDir other("material_abstract");
  dir.Write("wood.mat", "gloss=0.25\r\n");
  other.Write("stone.mat", "gloss=0.75\r\n");
  RegisterAbstractPath(other.path.string());
  gmf::Node root;
  gmf::Surface a = TriangleSurface(), b = TriangleSurface(), c = TriangleSurface();
  // The material is found beside the model as wood.mat, so the loader drops the directory and
  // extension of the stored name and appends .mat.
  a.material = "C:/art/wood.png~";  // ends in CR LF once written
  // The file on disk is stone.mat, so the abstract lookup has to match the name without regard to
  // case.
  b.material = "abstract::Stone.mat";
  // A name with no match leaves the surface without a material but keeps the stored name, and the
  // warning shows the name with .mat added.
  c.material = "missing";
  root.surfaces = {a, b, c};
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(root, dir.File("m.gmf"), &err)) << err;
  ASSERT_TRUE(MarkersToCarriageReturns(dir.File("m.gmf"), {"wood.png~\n"}));
  TMesh* m = nullptr;
  std::string log = CaptureLog([&] { m = LoadMesh(dir.File("m.gmf")); });
  ASSERT_NE(m, nullptr);
  TMaterial* wood = GetSurfaceMaterial(GetSurface(m, 1));
  ASSERT_NE(wood, nullptr);
  EXPECT_FLOAT_EQ(wood->reference->gloss, 0.25f);
  EXPECT_EQ(GetSurface(m, 1)->preferredMaterialName, "C:/art/wood.png");  // without the CR
  ASSERT_NE(GetSurfaceMaterial(GetSurface(m, 2)), nullptr);
  EXPECT_FLOAT_EQ(GetSurfaceMaterial(GetSurface(m, 2))->reference->gloss, 0.75f);
  EXPECT_EQ(GetSurfaceMaterial(GetSurface(m, 3)), nullptr);
  EXPECT_EQ(GetSurface(m, 3)->preferredMaterialName, "missing");
  EXPECT_NE(log.find("Warning: Failed to load material \"missing.mat\"."), std::string::npos) << log;
  FreeEntity(m);
  ClearAbstractPaths();
}

TEST(MeshReference, InstancesShareSurfacesAndTheLastReleaseDeletesTheReference) {
  ScratchDir dir("refs");
  gmf::Node root;
  root.surfaces = {TriangleSurface()};
  gmf::Node kid;
  kid.surfaces = {TriangleSurface(2)};
  root.children = {kid};
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(root, dir.File("Piece.gmf"), &err)) << err;
  std::string path = dir.File("Piece.gmf");
  TMesh *a = nullptr, *b = nullptr;
  std::string log = CaptureLog([&] {
    a = LoadMesh(path);
    b = LoadMesh(path);
  });
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Both instances hand out the very same surface object, so the surfaces belong to the shared
  // reference.
  EXPECT_EQ(GetSurface(a, 1), GetSurface(b, 1));
  EXPECT_EQ(MeshName(a), path);
  size_t first = log.find("Loading mesh \"" + path + "\"...");
  EXPECT_NE(first, std::string::npos) << log;
  // A second "Loading mesh" line would mean the file was read twice; the second load must come
  // from the cached reference.
  EXPECT_EQ(log.find("Loading mesh", first + 1), std::string::npos) << log;
  EXPECT_EQ(a->world, CurrentWorld());  // instances live in the caller's world
  EXPECT_EQ(CountChildren(a), 1);

  // A copy shares the surfaces and counts as an instance.
  auto* c = dynamic_cast<TMesh*>(CopyEntity(a, 1));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetSurface(c, 1), GetSurface(a, 1));
  // The count of 3 is a, b and the copy c.
  EXPECT_EQ(a->reference->instancecount, 3);

  log = CaptureLog([&] {
    FreeEntity(a);
    FreeEntity(b);
  });
  // Freeing two of the three instances must leave the reference alive.
  EXPECT_EQ(log.find("Deleting mesh reference"), std::string::npos) << log;
  log = CaptureLog([&] { FreeEntity(c); });
  EXPECT_NE(log.find("Deleting mesh reference \"" + path + "\""), std::string::npos) << log;

  // The next load reads the file again.
  log = CaptureLog([&] { a = LoadMesh(path); });
  EXPECT_NE(log.find("Loading mesh"), std::string::npos);
  FreeEntity(a);
}

TEST(LoadMesh, FailureMessages) {
  ScratchDir dir("fail");
  dir.Write("thing.xyz", "nothing");
  struct Case {
    std::string path;
    int flags;
    std::string expected;  // "" = no output at all
  } cases[] = {
      {"abstract::nowhere.gmf", 1, ""},
      {"abstract::nowhere.gmf", 0, "Warning: Failed to load mesh \"abstract::nowhere.gmf\": Path not found."},
      {dir.File("thing.xyz"), 0,
       "Warning: Failed to load mesh \"" + dir.File("thing.xyz") + "\": No loader available for extension."},
  };
  // With flags 1 a path that cannot be found logs nothing, while flags 0 gives the warning.
  for (const Case& c : cases) {
    TMesh* m = nullptr;
    std::string log = CaptureLog([&] { m = LoadMesh(c.path, nullptr, c.flags); });
    EXPECT_EQ(m, nullptr) << c.path;
    if (c.expected.empty()) {
      EXPECT_EQ(log, "") << c.path;
    } else {
      EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    }
    // A file that is not found is followed by where it was looked for.
    if (c.expected.find("Path not found.") != std::string::npos) {
      // The search line follows straight after the warning and names the file without its
      // abstract:: prefix.
      EXPECT_NE(log.find(c.expected + "\nLooked for \"nowhere.gmf\" "), std::string::npos) << log;
    }
  }
}

TEST(LoadMesh, ConvertersRunAsChildProcessesWithoutAShell) {
  ScratchDir dir("convert");
  // A stand-in converter that writes the .gmf it is asked for and talks on
  // both output streams.
  gmf::Node root;
  root.surfaces = {TriangleSurface()};
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(root, dir.File("template.gmf"), &err)) << err;
  // The script writes to stdout and stderr, then copies the template to the source path with its
  // extension replaced by .gmf, which is the file LoadMesh reads after conversion.
  dir.Write("fake_fbx2gmf.sh", "#!/bin/sh\necho \"converting $1\"\necho 'to stderr' >&2\ncp \"" +
                                   dir.File("template.gmf") + "\" \"${1%.*}.gmf\"\n");
  std::filesystem::permissions(dir.path / "fake_fbx2gmf.sh", std::filesystem::perms::owner_all);
  // A name with a blank and a shell metacharacter reaches the program as one argument.
  dir.Write("odd name;true.fbx", "source");
  // The second program name does not exist, which drives the .dae case below into its not-found
  // warning.
  SetMeshConverterPrograms(dir.File("fake_fbx2gmf.sh"), "vt-no-such-dae2fbx");
  TMesh* m = nullptr;
  std::string log = CaptureLog([&] { m = LoadMesh(dir.File("odd name;true.fbx")); });
  ASSERT_NE(m, nullptr) << log;
  EXPECT_NE(log.find("converting " + dir.File("odd name;true.fbx")), std::string::npos) << log;
  EXPECT_NE(log.find("to stderr"), std::string::npos) << log;
  FreeEntity(m);

  // The converted file is newer now: no second conversion.
  std::filesystem::last_write_time(dir.path / "odd name;true.fbx",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // ConvertFBXToGMF returns 1 here while skipping the conversion.
  log = CaptureLog([&] { EXPECT_EQ(ConvertFBXToGMF(dir.File("odd name;true.fbx")), 1); });
  EXPECT_NE(log.find("Converted GMF file is newer than source file.  No conversion will be performed."),
            std::string::npos);

  dir.Write("scene.dae", "source");
  log = CaptureLog([&] { m = LoadMesh(dir.File("scene.dae")); });
  EXPECT_EQ(m, nullptr);
  EXPECT_NE(log.find("Warning: dae2fbx.exe not found."), std::string::npos) << log;
  // Puts the program names back so later tests in the process run with the usual converters.
  SetMeshConverterPrograms("fbx2gmf", "dae2fbx");
}

}  // namespace

namespace {

// Inputs the fuzzer found; each once misbehaved and must now load or fail cleanly.
TEST(GMF, FuzzerFindingsLoadOrFailCleanly) {
  // VT_SOURCE_DIR must be set so that the checked-in fixture files can be found.
  const char* src = std::getenv("VT_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::filesystem::path dir = std::filesystem::path(src) / "tests/assets/fixtures";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".gmf") continue;
    ++seen;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(entry.path().string(), bytes));
    TMesh* m = nullptr;
    // The fixtures directory is passed as the base directory for anything the bytes refer to.
    std::string log = CaptureLog([&] { m = LoadGMFBytes(bytes, dir.string()); });
    // Either outcome is accepted, but a null result must come with some warning.
    if (m)
      FreeEntity(m);
    else
      EXPECT_NE(log.find("Warning: "), std::string::npos) << entry.path();
  }
  // Guards against the test passing on an empty or wrongly named directory.
  EXPECT_GT(seen, 0);
}

}  // namespace

namespace {

TEST(GMF, LoadAnimationAddsTheKeysAsANewSequenceWithoutSurfaces) {
  ScratchDir dir("anim");
  auto model = [](float z) {
    gmf::Node root;
    root.surfaces = {TriangleSurface()};
    gmf::Node kid;
    kid.surfaces = {TriangleSurface(1)};
    // The walk file is model(5), so its three frames move the child to z 5, 10 and 15, against 1,
    // 2 and 3 in the body.
    kid.animationFrames = {gmf::TranslationMatrix(0, 0, z), gmf::TranslationMatrix(0, 0, 2 * z),
                           gmf::TranslationMatrix(0, 0, 3 * z)};
    root.children = {kid};
    return root;
  };
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(model(1), dir.File("body.gmf"), &err)) << err;
  ASSERT_TRUE(gmf::WriteFile(model(5), dir.File("walk.gmf"), &err)) << err;
  TMesh* body = LoadMesh(dir.File("body.gmf"));
  ASSERT_NE(body, nullptr);
  TEntity* kid = GetChild(body, 1);
  ASSERT_NE(kid, nullptr);
  // The mesh count before and after shows that the tree LoadAnimation reads is freed again.
  int meshesBefore = int(CurrentWorld()->meshes.Count());
  EXPECT_EQ(LoadAnimation(body, dir.File("walk.gmf")), 1);
  EXPECT_EQ(int(CurrentWorld()->meshes.Count()), meshesBefore);  // the read tree is gone again
  auto* anim = dynamic_cast<TAnimation*>(kid->animation);
  ASSERT_NE(anim, nullptr);
  ASSERT_EQ(anim->sequences.size(), 2u);
  ASSERT_TRUE(anim->sequences[1]);
  const std::vector<float>& keys = anim->sequences[1]->animkeys;
  // Three frames of seven floats give 21 keys; key 16 is frame 2's z.
  ASSERT_EQ(keys.size(), 21u);
  EXPECT_FLOAT_EQ(keys[7 * 2 + 2], 15);  // third frame of the walk, not of the body
  EXPECT_EQ(CountSurfaces(body), 1);
  // A file that does not exist makes LoadAnimation return 0.
  EXPECT_EQ(LoadAnimation(body, dir.File("none.gmf")), 0);
  FreeEntity(body);
}

}  // namespace

namespace {

// A material loader that loads meshes while the model naming the material is
// still being read; putting the ordinary loader back when it goes.
class NestingMaterialLoader : public TMaterialLoader {
 public:
  // Paths of the models to load while inner.mat is being read.
  std::vector<std::string> meshes;
  // Receives each nested LoadMesh result, null included; it must be set before the loader runs.
  std::vector<TMesh*>* loaded = nullptr;
  // The nested loads happen for inner.mat in any directory, and every path still returns the
  // material read by LoadMaterialMat.
  TMaterialReference* Load(const std::string& path) override {
    if (StripDir(path) == "inner.mat")
      for (const std::string& m : meshes) loaded->push_back(LoadMesh(m));
    return LoadMaterialMat(path);
  }
};
class PlainMaterialLoader : public TMaterialLoader {
 public:
  TMaterialReference* Load(const std::string& path) override { return LoadMaterialMat(path); }
};
struct RestoreMaterialLoader {
  // Registering from the destructor puts the plain loader back when the scope closes, after the
  // outer load.
  ~RestoreMaterialLoader() { RegisterMaterialLoader("mat", new PlainMaterialLoader); }
};

TEST(GMF, ALoadStartedInsideALoadLeavesTheOuterLoadIntact) {
  ScratchDir outerDir("nest_outer");
  ScratchDir innerDir("nest_inner");
  // Before its first surface the outer file has three animation frames; the
  // surface's material loads other models; a second surface and a bone
  // (index 2) follow.
  gmf::Node outer;
  // Three frames on the outer root, against one in the nested model, show whose frame count ends
  // up on the result.
  outer.animationFrames = {gmf::TranslationMatrix(0, 0, 0), gmf::TranslationMatrix(0, 0, 1),
                           gmf::TranslationMatrix(0, 0, 2)};
  gmf::Surface first = TriangleSurface(), second = TriangleSurface(1);
  first.material = "inner.mat";
  second.material = "wood.mat";
  outer.surfaces = {first, second};
  gmf::Node bone;
  bone.kind = gmf::Node::Kind::Bone;
  bone.boneIndex = 2;
  outer.children = {bone};
  outerDir.Write("inner.mat", "gloss=0.5\n");
  outerDir.Write("wood.mat", "gloss=0.25\n");
  // The nested models: one with a bone of index 4 and one frame, one malformed.
  gmf::Node inner;
  inner.surfaces = {TriangleSurface()};
  inner.animationFrames = {gmf::TranslationMatrix(0, 0, 0)};
  gmf::Node innerBone = bone;
  innerBone.boneIndex = 4;
  inner.children = {innerBone};
  std::string err;
  ASSERT_TRUE(gmf::WriteFile(outer, outerDir.File("outer.gmf"), &err)) << err;
  ASSERT_TRUE(gmf::WriteFile(inner, innerDir.File("inner.gmf"), &err)) << err;
  // Sixteen bytes that the loader must refuse, giving the nested failure.
  innerDir.Write("broken.gmf", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0});

  std::vector<TMesh*> nested;
  TMesh* m = nullptr;
  {
    RestoreMaterialLoader restore;
    auto* loader = new NestingMaterialLoader;
    loader->meshes = {innerDir.File("inner.gmf"), innerDir.File("broken.gmf")};
    loader->loaded = &nested;
    // From here on every .mat load, including the outer file's first surface material, goes
    // through the nesting loader.
    RegisterMaterialLoader("mat", loader);
    m = LoadMesh(outerDir.File("outer.gmf"));
  }
  ASSERT_EQ(nested.size(), 2u);
  ASSERT_NE(nested[0], nullptr);
  EXPECT_EQ(nested[1], nullptr);  // the broken file fails on its own
  ASSERT_NE(m, nullptr) << "the outer load survives the nested ones";
  // 5 is the nested bone index 4 plus 1.
  EXPECT_EQ(GetSurface(nested[0], 1)->bonecount, 5);
  // 3 is the outer bone index 2 plus 1; the nested index 4 must not raise it.
  EXPECT_EQ(GetSurface(m, 1)->bonecount, 3) << "bones counted for the outer file only";
  // The nested model's single frame must not replace the outer file's three.
  EXPECT_EQ(AnimationLength(m, 0), 3);
  ASSERT_NE(GetSurfaceMaterial(GetSurface(m, 1)), nullptr);
  TMaterial* wood = GetSurfaceMaterial(GetSurface(m, 2));
  ASSERT_NE(wood, nullptr) << "the second material is still looked for beside the outer file";
  EXPECT_FLOAT_EQ(wood->reference->gloss, 0.25f);
  FreeEntity(m);
  FreeEntity(nested[0]);
}

}  // namespace
