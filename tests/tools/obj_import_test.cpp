/*
 * Tests the OBJ importer and the gmfwrite tool built on it. The cube text uses quads, explicit
 * normals, a negative-index face and two materials, so one import exercises face splitting, index
 * resolution and per-material surfaces. The mesh_checks helpers then judge the converted geometry
 * for a closed shell, outward winding and normals that agree with the winding. The subprocess test
 * compares the tool's output byte for byte with ImportObj followed by Serialize on the same text,
 * so both paths must stay in step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "tests/tools/mesh_checks.h"
#include "tools/gmf/obj_import.h"

using namespace vt::gmf;
using vt::testing::FacesAgainstNormals;
using vt::testing::SignedVolume;
using vt::testing::UnpairedEdges;

namespace {
// Unit cube in a right-handed file: counter-clockwise faces seen from outside,
// as quads with explicit normals; two materials.
const char* kCube = R"(# cube
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
vn 0 0 1
vn -1 0 0
vn 1 0 0
vn 0 -1 0
vn 0 1 0
usemtl wood
f 1/1/1 4/4/1 3/3/1 2/2/1
f 5/1/2 6/2/2 7/3/2 8/4/2
f 1/1/3 5/2/3 8/3/3 4/4/3
f 2/1/4 3/2/4 7/3/4 6/4/4
usemtl stone
f 1/1/5 2/2/5 6/3/5 5/4/5
f -5/1/6 -1/2/6 -2/3/6 -6/4/6
)";
}  // namespace

TEST(ObjImport, RightHandedCubeStaysClosedAndOutwardInEngineSpace) {
  Node mesh;
  std::string err;
  ObjOptions opt;
  opt.name = "Cube";
  ASSERT_TRUE(ImportObj(kCube, opt, &mesh, &err)) << err;
  ASSERT_EQ(mesh.surfaces.size(), 2u);
  EXPECT_EQ(mesh.surfaces[0].material, "wood");
  EXPECT_EQ(mesh.surfaces[1].material, "stone");
  // Four wood quads, each split into two triangles, give 8.
  EXPECT_EQ(mesh.surfaces[0].TriangleCount(), 8u);  // quads split in two
  // Each material's faces alone leave open edges. The stone surface is appended with its indices
  // offset by the wood vertex count, e.g. stone index 0 becomes `base`, so the edge and volume
  // checks see the whole cube.
  Surface all = mesh.surfaces[0];
  const Surface& b = mesh.surfaces[1];
  uint32_t base = static_cast<uint32_t>(all.VertexCount());
  all.positions.insert(all.positions.end(), b.positions.begin(), b.positions.end());
  all.normals.insert(all.normals.end(), b.normals.begin(), b.normals.end());
  for (uint32_t i : b.indices) all.indices.push_back(i + base);
  EXPECT_EQ(UnpairedEdges(all), 0);
  EXPECT_EQ(FacesAgainstNormals(all), 0);
  // A unit cube has volume 1, so both the magnitude and the positive sign are checked after the Z
  // mirror.
  EXPECT_NEAR(SignedVolume(all), 1.0, 1e-6);  // outward in the engine's winding
  // Z is mirrored: the cube now spans z in [-1, 0]; v is flipped.
  for (size_t i = 2; i < all.positions.size(); i += 3) EXPECT_LE(all.positions[i], 0.0f);
  EXPECT_FLOAT_EQ(mesh.surfaces[0].texcoords0[1], 1.0f);  // vt 0 0 -> v 1
  std::vector<uint8_t> bytes;
  // The imported node must also pass the writer, so the result can be stored as GMF.
  EXPECT_TRUE(Serialize(mesh, &bytes, &err)) << err;
}

TEST(ObjImport, KeepHandednessCopiesWindingAndMissingNormalsAreComputed) {
  // One triangle without normals, wound for the engine already.
  const char* tri = "v 0 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\n";
  Node mesh;
  std::string err;
  ObjOptions opt;
  opt.convertHandedness = false;
  opt.tangents = true;
  ASSERT_TRUE(ImportObj(tri, opt, &mesh, &err)) << err;
  const Surface& s = mesh.surfaces[0];
  EXPECT_EQ(s.indices, (std::vector<uint32_t>{0, 1, 2}));
  // (b - a) = (0,1,0) and (c - b) = (1,-1,0) cross to (0,0,-1), so the normal computed without
  // conversion points down -Z.
  EXPECT_FLOAT_EQ(s.normals[2], -1.0f);  // (b - a) x (c - b) of this triangle
  // Three vertices with three floats each give 9.
  EXPECT_EQ(s.tangents.size(), 9u);
}

// The cases are too few coordinates, a two-vertex face, an index past the last vertex, a negative
// index reaching before the first, a non-numeric texcoord index, a texcoord index with no vt
// lines, a one-value vt and a file without faces. Each must fail, and the message must contain the
// expected text.
TEST(ObjImport, MalformedInputNamesTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"v 0 0\n", "line 1"},
      {"v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4\n", "line 4"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 -4\n", "line 4"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/x 2 3\n", "line 4"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/1 2 3\n", "line 4"},  // no vt lines
      {"vt 0\n", "line 1"},
      {"v 0 0 0\n", "no faces"},
  };
  for (const Case& c : cases) {
    Node mesh;
    std::string err;
    EXPECT_FALSE(ImportObj(c.text, {}, &mesh, &err)) << c.text;
    EXPECT_NE(err.find(c.line), std::string::npos) << c.text << " -> " << err;
  }
}

// The tool is taken from VT_DATA_DIR or the working directory. Its files go to a temp directory
// named by the process id, so concurrent test runs do not share files.
TEST(GmfWriteCommand, ConvertsDumpsAndRefusesBadInput) {
  namespace fs = std::filesystem;
  const char* env = std::getenv("VT_DATA_DIR");
  const fs::path bin = env ? fs::path(env) : fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("vt_gmfwrite_cmd_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  { std::ofstream(dir / "cube.obj") << kCube; }
  { std::ofstream(dir / "bad.obj") << "v 0 0 0\nf 1 2 3\n"; }
  // Both stdout and stderr go to out.txt, so a failure message can be checked whatever stream the
  // tool uses. Only the zero or nonzero status from std::system is relied on.
  auto run = [&](const std::string& args) {
    std::string cmd =
        "\"" + (bin / "gmfwrite").string() + "\" " + args + " > \"" + (dir / "out.txt").string() + "\" 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir / "out.txt");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return std::make_pair(rc, text);
  };

  auto [rc, text] = run("--name Cube \"" + (dir / "cube.obj").string() + "\" \"" + (dir / "cube.gmf").string() + "\"");
  ASSERT_EQ(rc, 0) << text;
  Node mesh;
  std::string err;
  ObjOptions opt;
  opt.name = "Cube";
  ASSERT_TRUE(ImportObj(kCube, opt, &mesh, &err));
  std::vector<uint8_t> expect;
  ASSERT_TRUE(Serialize(mesh, &expect, &err));
  std::ifstream f(dir / "cube.gmf", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), expect);

  std::tie(rc, text) = run("--dump \"" + (dir / "cube.gmf").string() + "\"");
  EXPECT_EQ(rc, 0);
  EXPECT_NE(text.find("material=stone"), std::string::npos) << text;

  std::tie(rc, text) = run("\"" + (dir / "bad.obj").string() + "\" \"" + (dir / "bad.gmf").string() + "\"");
  EXPECT_NE(rc, 0);
  EXPECT_NE(text.find("line 2"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir / "bad.gmf"));
  std::tie(rc, text) = run("--no-such-option a b");
  EXPECT_NE(rc, 0);
  EXPECT_NE(text.find("usage"), std::string::npos);
  fs::remove_all(dir);
}
