/*
 * Tests the GMF writer and dump tool at the byte level. Serialized output is parsed again by Walk,
 * which treats each chunk as a 12-byte header (tag, child count, data size), then its data, then
 * its children in order. Triangle supplies a small valid surface that individual tests change or
 * spoil. The tests cover chunk layout and offsets, the choice of index width, rejection of
 * inconsistent surfaces, raw headers for fixtures, normal and tangent generation, writing files,
 * and DumpChunks on broken input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/mesh_checks.h"
#include "tools/gmf/gmf_dump.h"
#include "tools/gmf/gmf_writer.h"

using namespace vt::gmf;

namespace {

// memcpy reads a native-order value at any alignment; there is no bounds check here.
int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32(const std::vector<uint8_t>& b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A chunk as found in the bytes: where its data lies and its children.
struct Found {
  int32_t tag;
  size_t data, size;
  std::vector<Found> kids;
};
// Walks the file the way a reader does: header, skip data, children.
Found Walk(const std::vector<uint8_t>& b, size_t& at) {
  EXPECT_LE(at + 12, b.size());
  // The data follows the 12-byte header; the data size comes from the header, not from the
  // position of the next chunk.
  Found f{I32(b, at), at + 12, static_cast<size_t>(I32(b, at + 8)), {}};
  int32_t n = I32(b, at + 4);
  // Jumps over the data, so the children must start immediately after their parent's data.
  at += 12 + f.size;
  for (int i = 0; i < n; ++i) f.kids.push_back(Walk(b, at));
  return f;
}

Surface Triangle() {
  Surface s;
  // The arguments are position, normal and texture coordinate, so all three vertices face -Z.
  s.AddVertex(0, 0, 0, 0, 0, -1, 0, 0);
  s.AddVertex(0, 1, 0, 0, 0, -1, 0, 1);
  s.AddVertex(1, 0, 0, 0, 0, -1, 1, 0);
  s.AddTriangle(0, 1, 2);
  return s;
}

}  // namespace

TEST(GmfWriter, ChunkLayoutIsWhatTheReaderWalks) {
  Node mesh;
  mesh.properties = {{"Name", "Tri"}};
  mesh.matrix = TranslationMatrix(1, 2, 3);
  Surface s = Triangle();
  s.material = "C:/art/wood.png";
  s.colors = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128};
  mesh.surfaces.push_back(s);
  Node child;
  child.kind = Node::Kind::Bone;
  child.boneIndex = 7;
  child.animationFrames = {IdentityMatrix(), TranslationMatrix(0, 1, 0)};
  child.writeBox = true;
  child.box = MakeBox(-1, -2, -3, 1, 2, 3);
  mesh.children.push_back(child);

  std::vector<uint8_t> b;
  std::string err;
  ASSERT_TRUE(Serialize(mesh, &b, &err)) << err;
  size_t at = 0;
  Found file = Walk(b, at);
  EXPECT_EQ(at, b.size()) << "data sizes must add up to the file exactly";
  EXPECT_EQ(file.tag, kTagFile);
  EXPECT_EQ(I32(b, file.data), 1);
  ASSERT_EQ(file.kids.size(), 1u);
  const Found& m = file.kids[0];
  EXPECT_EQ(m.tag, kTagMesh);
  // 64 bytes are the 16 floats of the matrix; offset 48 is float 12, the x of the translation, and
  // 56 is float 14, its z.
  ASSERT_EQ(m.size, 64u);
  EXPECT_EQ(F32(b, m.data + 48), 1.0f);  // translation row
  EXPECT_EQ(F32(b, m.data + 56), 3.0f);
  ASSERT_EQ(m.kids.size(), 3u);  // properties, surface, child bone
  EXPECT_EQ(m.kids[0].tag, kTagProperties);
  EXPECT_EQ(I32(b, m.kids[0].data), 1);
  // The property data is a count followed by key and value, each ending in a newline.
  EXPECT_EQ(std::string(b.begin() + m.kids[0].data + 4, b.begin() + m.kids[0].data + m.kids[0].size), "Name\nTri\n");

  const Found& surf = m.kids[1];
  EXPECT_EQ(surf.tag, kTagSurface);
  // A surface chunk has no data of its own; everything lives in its children.
  EXPECT_EQ(surf.size, 0u);
  // material, positions, normals, texcoords, colours, indices
  ASSERT_EQ(surf.kids.size(), 6u);
  EXPECT_EQ(std::string(b.begin() + surf.kids[0].data + 4, b.begin() + surf.kids[0].data + surf.kids[0].size),
            "material\nC:/art/wood.png\n");
  struct Expect {
    int kind, type, comps;
  } streams[] = {{kKindPosition, kTypeFloat, 3},
                 {kKindNormal, kTypeFloat, 3},
                 {kKindTexCoord, kTypeFloat, 2},
                 {kKindColor, kTypeUByte, 4}};
  for (int i = 0; i < 4; ++i) {
    const Found& va = surf.kids[1 + i];
    SCOPED_TRACE(i);
    EXPECT_EQ(va.tag, kTagVertexArray);
    EXPECT_EQ(I32(b, va.data), 3);  // vertices
    EXPECT_EQ(I32(b, va.data + 4), streams[i].kind);
    EXPECT_EQ(I32(b, va.data + 8), streams[i].type);
    EXPECT_EQ(I32(b, va.data + 12), streams[i].comps);
    // Each array has a 16-byte header (count, kind, type, components) plus its data. Positions
    // give 16 + 3 * 3 * 4 = 52 bytes and colours 16 + 3 * 4 = 28.
    EXPECT_EQ(va.size, 16u + 3u * streams[i].comps * (streams[i].type == kTypeFloat ? 4 : 1));
  }
  // Vertex 1 starts at float 3, so its y is float 4.
  EXPECT_EQ(F32(b, surf.kids[1].data + 16 + 4 * 4), 1.0f);  // y of vertex 1
  // Byte 11 of the colour data is the fourth component of vertex 2, the 128 set above.
  EXPECT_EQ(b[surf.kids[4].data + 16 + 11], 128);           // alpha of vertex 2
  const Found& ia = surf.kids[5];
  EXPECT_EQ(ia.tag, kTagIndiceArray);
  EXPECT_EQ(I32(b, ia.data), 3);
  EXPECT_EQ(I32(b, ia.data + 8), kTypeUShort);
  // A 12-byte header plus three 16-bit indices.
  ASSERT_EQ(ia.size, 12u + 6u);
  // Bytes 2 and 4 are the low bytes of indices 1 and 2.
  EXPECT_EQ(b[ia.data + 12 + 2], 1);
  EXPECT_EQ(b[ia.data + 12 + 4], 2);

  const Found& bone = m.kids[2];
  EXPECT_EQ(bone.tag, kTagBone);
  // 64 bytes of matrix followed by the bone index at offset 64.
  ASSERT_EQ(bone.size, 68u);
  EXPECT_EQ(I32(b, bone.data + 64), 7);
  ASSERT_EQ(bone.kids.size(), 2u);
  EXPECT_EQ(bone.kids[0].tag, kTagAABB);
  EXPECT_EQ(bone.kids[0].size, 52u);
  // With the box from -1 to 1 in x and -2 to 2 in y, float 6 (centre x) is 0 and float 10 (height)
  // is 2 - (-2) = 4.
  EXPECT_EQ(F32(b, bone.kids[0].data + 6 * 4), 0.0f);   // centre x
  EXPECT_EQ(F32(b, bone.kids[0].data + 10 * 4), 4.0f);  // height
  EXPECT_EQ(bone.kids[1].tag, kTagAnimationKeys);
  EXPECT_EQ(I32(b, bone.kids[1].data), 2);
  EXPECT_EQ(bone.kids[1].size, 4u + 2 * 64u);
  // Frame 1 starts after the count and frame 0; float 13 is the y of its translation, the 1 from
  // TranslationMatrix(0, 1, 0).
  EXPECT_EQ(F32(b, bone.kids[1].data + 4 + 64 + 13 * 4), 1.0f);  // frame 1 translation y
}

TEST(GmfWriter, IndexWidthFollowsTheChoiceOrTheLargestIndex) {
  struct Case {
    IndexWidth width;
    uint32_t vertices;
    int32_t type;
    size_t bytes;
  } cases[] = {{IndexWidth::Auto, 3, kTypeUShort, 2},
               {IndexWidth::Auto, 70000, kTypeUInt, 4},
               {IndexWidth::U8, 3, kTypeUByte, 1},
               {IndexWidth::U32, 3, kTypeUInt, 4}};
  for (const Case& c : cases) {
    Surface s;
    s.positions.assign(c.vertices * 3, 0.0f);
    s.indices = {0, 1, c.vertices - 1};
    s.indexWidth = c.width;
    Chunk sc = BuildSurfaceChunk(s);
    const Chunk& ic = sc.children.back();
    ASSERT_EQ(ic.tag, kTagIndiceArray);
    EXPECT_EQ(I32(ic.data, 8), c.type) << c.vertices;
    ASSERT_EQ(ic.data.size(), 12 + 3 * c.bytes);
    uint32_t last = 0;
    // Copies only c.bytes into a zeroed value, which gives the index on a little-endian host.
    std::memcpy(&last, ic.data.data() + 12 + 2 * c.bytes, c.bytes);
    EXPECT_EQ(last, c.vertices - 1);
  }
}

TEST(GmfWriter, RejectsWhatAReaderWouldMisread) {
  struct Case {
    const char* what;
    void (*spoil)(Surface&);
  } cases[] = {
      {"index out of range", [](Surface& s) { s.indices[2] = 3; }},
      {"index count not a multiple of 3", [](Surface& s) { s.indices.push_back(0); }},
      {"normals for fewer vertices", [](Surface& s) { s.normals.resize(6); }},
      {"texcoords of a wrong size", [](Surface& s) { s.texcoords0.push_back(0); }},
      {"colours of a wrong size",
       [](Surface& s) {
         s.colors = {1, 2, 3};
       }},
      {"tangents of a wrong size",
       [](Surface& s) {
         s.tangents = {1, 0, 0};
       }},
      {"set 1 without set 0",
       [](Surface& s) {
         s.texcoords1 = s.texcoords0;
         s.texcoords0.clear();
       }},
      {"8-bit width too small",
       [](Surface& s) {
         // 300 vertices with index 299 do not fit 8 bits. Normals and texcoords are cleared so
         // that their sizes are not what gets rejected.
         s.positions.resize(300 * 3);
         s.normals.clear();
         s.texcoords0.clear();
         s.indices[2] = 299;
         s.indexWidth = IndexWidth::U8;
       }},
      {"line break in material", [](Surface& s) { s.material = "a\nb"; }},
      {"CR in a property",
       [](Surface& s) {
         s.properties = {{"k", "v\r"}};
       }},
      {"no positions", [](Surface& s) { s = Surface{}; }},
  };
  for (const Case& c : cases) {
    Node n;
    n.surfaces.push_back(Triangle());
    // Each case spoils its own fresh triangle, so every rejection comes from that one change
    // alone.
    c.spoil(n.surfaces[0]);
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(Serialize(n, &out, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
  Node n;
  n.children.emplace_back();
  n.children[0].properties = {{"name", "y"}};
  // The NUL is added to the key of a child node, so Validate must check children as well as the
  // root.
  n.children[0].properties[0].first.push_back('\0');
  EXPECT_NE(Validate(n), "");
}

TEST(GmfWriter, RawChunksCanCarryLyingHeadersForFixtures) {
  Chunk c;
  c.tag = 99;
  c.data = {1, 2, 3};
  // These override the real sizes in the header: 12 header bytes plus the 3 data bytes make 15,
  // and no children are written despite the count of 5.
  c.dataSize = 1000;
  c.childCount = 5;
  std::vector<uint8_t> b = SerializeChunk(c);
  ASSERT_EQ(b.size(), 15u);
  EXPECT_EQ(I32(b, 0), 99);
  EXPECT_EQ(I32(b, 4), 5);
  EXPECT_EQ(I32(b, 8), 1000);
}

TEST(GmfWriter, NormalsAndTangentsFollowTheEngineRules) {
  // A square in the XY plane facing -Z (towards a viewer in front of it):
  // corners listed so that (b - a) x (c - a) points along -Z.
  Surface s;
  // The normals passed in are zero, so any normal found later was computed from the winding:
  // (0,1,0) x (1,1,0) = (0,0,-1).
  s.AddVertex(0, 0, 0, 0, 0, 0, 0, 1);
  s.AddVertex(0, 1, 0, 0, 0, 0, 0, 0);
  s.AddVertex(1, 1, 0, 0, 0, 0, 1, 0);
  s.AddVertex(1, 0, 0, 0, 0, 0, 1, 1);
  s.AddTriangle(0, 1, 2);
  s.AddTriangle(0, 2, 3);
  ComputeNormals(s);
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_FLOAT_EQ(s.normals[v * 3 + 2], -1.0f) << v;
    EXPECT_FLOAT_EQ(s.normals[v * 3], 0.0f) << v;
  }
  ComputeTangents(s);
  ASSERT_EQ(s.tangents.size(), 12u);
  for (uint32_t v = 0; v < 4; ++v) {
    // u grows along +X, v grows along -Y.
    EXPECT_NEAR(s.tangents[v * 3], 1.0f, 1e-6) << v;
    EXPECT_NEAR(s.binormals[v * 3 + 1], -1.0f, 1e-6) << v;
  }
  // Unused vertices keep their normal; a surface without texcoords gets no tangents.
  Surface t = Triangle();
  t.AddVertex(5, 5, 5, 0.5f, 0.5f, 0.5f);
  ComputeNormals(t);
  // Vertex 3 is used by no triangle, so its given normal x of 0.5 is kept.
  EXPECT_EQ(t.normals[9], 0.5f);
  t.texcoords0.clear();
  ComputeTangents(t);
  EXPECT_TRUE(t.tangents.empty());
}

TEST(GmfWriter, WriteFileCreatesDirectoriesAndNeverLeavesHalfFiles) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing a directory, and the remove_all below clears
  // leftovers from an earlier run.
  fs::path dir = fs::temp_directory_path() / ("vt_gmfwriter_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  Node n;
  n.surfaces.push_back(Triangle());
  std::string err;
  ASSERT_TRUE(WriteFile(n, (dir / "a" / "b.gmf").string(), &err)) << err;
  std::vector<uint8_t> expect;
  ASSERT_TRUE(Serialize(n, &expect, &err));
  std::ifstream f(dir / "a" / "b.gmf", std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, expect);

  // A directory standing where the file should go: the write fails cleanly.
  fs::create_directories(dir / "blocked.gmf" / "x");
  EXPECT_FALSE(WriteFile(n, (dir / "blocked.gmf").string(), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(fs::exists(dir / "blocked.gmf.tmp"));
  // An invalid model writes nothing at all.
  n.surfaces[0].indices[0] = 9;
  EXPECT_FALSE(WriteFile(n, (dir / "bad.gmf").string(), &err));
  EXPECT_FALSE(fs::exists(dir / "bad.gmf"));
  fs::remove_all(dir);
}

TEST(GmfDump, ListsTheTreeAndStopsAtBrokenHeaders) {
  Node mesh;
  mesh.properties = {{"name", "Tri"}};
  Surface s = Triangle();
  s.material = "wood.mat";
  mesh.surfaces.push_back(s);
  std::vector<uint8_t> b;
  std::string err;
  ASSERT_TRUE(Serialize(mesh, &b, &err)) << err;
  std::string text;
  ASSERT_TRUE(DumpChunks(b, &text));
  // Without a child bone the mesh has 2 children. Properties are 4 + 9 = 13 bytes, positions 16 +
  // 36 = 52 and indices 12 + 6 = 18.
  for (const char* line : {"FILE, 4 bytes, 1 children: version 1\n", "  MESH, 64 bytes, 2 children\n",
                           "    PROPERTIES, 13 bytes, 0 children: 1 pairs: name=Tri\n",
                           "      VERTEXARRAY, 52 bytes, 0 children: 3 x positions (type 8, 3 components)\n",
                           "      INDICEARRAY, 18 bytes, 0 children: 3 indices (type 4)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated", std::vector<uint8_t>(b.begin(), b.begin() + 40)},
      {"huge child count", SerializeChunk(Chunk{kTagFile, {1, 0, 0, 0}, {}, 0x7FFFFFFF, {}})},
      {"negative size", SerializeChunk(Chunk{kTagMesh, {}, {}, {}, -5})},
      {"negative count", SerializeChunk(Chunk{kTagMesh, {}, {}, -1, {}})},
      {"size past the end", SerializeChunk(Chunk{kTagMesh, {1, 2}, {}, {}, 100})},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(DumpChunks(c.bytes, &out)) << c.what;
    EXPECT_NE(out.find("error:"), std::string::npos) << c.what;
  }
  // Nesting far deeper than any model is refused without exhausting the stack.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 100000; ++i) {
    // Each header declares one child and no data, so the next header becomes its child, giving a
    // chain 100000 levels deep.
    std::vector<uint8_t> h = SerializeChunk(Chunk{kTagNode, {}, {}, 1, {}});
    deep.insert(deep.end(), h.begin(), h.end());
  }
  std::string out;
  EXPECT_FALSE(DumpChunks(deep, &out));
}
