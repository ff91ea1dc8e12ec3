// The generated game data read back through the engine's own loaders, as the
// game reads it: models with their materials, the materials with their
// textures, the DDS files with their mip chains.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/paths.h"
#include "engine/scene/world.h"
#include "tests/assets/fixture.h"
#include "tools/assetgen/chess_models.h"

namespace fs = std::filesystem;
using namespace vt::assetgen;

namespace {

// Set once by the Engine environment; every test that needs OpenGL asserts it first.
bool gGL = false;

// Tests run in the build's bin directory; VT_DATA_DIR names it as well.
std::string Bin() {
  // VT_DATA_DIR takes precedence over the working directory.
  const char* bin = std::getenv("VT_DATA_DIR");
  return bin ? bin : fs::current_path().string();
}

// The engine set-up of the asset tests, plus the generated data's directory.
class Engine : public testing::Environment {
 public:
  void SetUp() override {
    gGL = assets_test::EnsureEngine();
    // Registers Bin() as an abstract path, which the abstract:: material names in the material
    // test depend on.
    RegisterAbstractPath(Bin());
  }
};
// gtest owns the environment passed to it; registering during static initialisation makes SetUp
// run before any test.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new Engine);

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

}  // namespace

TEST(GameData, ModelsLoadWithExactlyTheGeneratedStreamsAndTheirMaterials) {
  ASSERT_TRUE(gGL) << "no OpenGL context (run under Xvfb)";
  for (const ModelFile& m : BuildAllModels()) {
    SCOPED_TRACE(m.path);
    TMesh* mesh = LoadMesh((fs::path(Bin()) / m.path).string());
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(CountSurfaces(mesh), 1);
    // Surface numbering starts at 1, as this call after CountSurfaces == 1 shows.
    TSurface* s = GetSurface(mesh, 1);
    const vt::gmf::Surface& want = m.mesh.surfaces[0];
    ASSERT_TRUE(s->vertexarray && s->normalarray && s->texcoordarray[0] && s->tangentarray && s->binormalarray);
    EXPECT_EQ(s->vertexarray->data, Bytes(want.positions));
    EXPECT_EQ(s->normalarray->data, Bytes(want.normals));
    EXPECT_EQ(s->texcoordarray[0]->data, Bytes(want.texcoords0));
    EXPECT_EQ(s->tangentarray->data, Bytes(want.tangents));
    EXPECT_EQ(s->binormalarray->data, Bytes(want.binormals));
    ASSERT_TRUE(s->indicearray);
    EXPECT_EQ(s->CountTriangles(), static_cast<int>(want.TriangleCount()));
    // Samples every 97th index instead of all of them; i / 3 is the triangle and i % 3 the corner,
    // so i = 97 checks corner 1 of triangle 32.
    for (size_t i = 0; i < want.indices.size(); i += 97)
      ASSERT_EQ(TriangleVertex(s, static_cast<int>(i / 3), static_cast<int>(i % 3)), static_cast<int>(want.indices[i]));
    ASSERT_NE(s->material, nullptr) << "material beside the model not found";
    // Only the file name is compared, because the loaded material may carry a longer path.
    EXPECT_EQ(fs::path(MaterialName(s->material)).filename().string(), want.material);
  }
}

TEST(GameData, MaterialsFindTheirTexturesAndShaders) {
  ASSERT_TRUE(gGL) << "no OpenGL context (run under Xvfb)";
  struct Case {
    const char* material;
    int size;
  } cases[] = {{"abstract::holz1.mat", 512},
               {"abstract::holz2.mat", 256},
               {"abstract::figuren1.mat", 256},
               {"abstract::figuren2.mat", 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material);
    TMaterial* m = LoadMaterial(c.material);
    ASSERT_NE(m, nullptr);
    TRef<TMaterial> hold(m);  // a new handle belongs to whoever keeps it
    // Slot 0 holds the colour texture and slot 1 the normal map; both must have the size listed
    // for the material.
    TTexture* t = m->GetTexture(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Width(), c.size);
    TTexture* normals = m->GetTexture(1);
    ASSERT_NE(normals, nullptr) << "normal map for the bump-map shader";
    EXPECT_EQ(normals->Width(), c.size);
    EXPECT_NE(m->GetShader(0), nullptr);
  }
}

TEST(GameData, TexturesCarryFullMipChains) {
  for (const char* name : {"holz1", "holz2", "figuren1", "figuren2", "holz1_n", "figuren2_n"}) {
    SCOPED_TRACE(name);
    std::ifstream f(fs::path(Bin()) / "GFX" / (std::string(name) + ".dds"), std::ios::binary);
    // A missing file gives no bytes, and ParseDDS is then expected to fail with a message.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    TDDSImage img;
    std::string err;
    ASSERT_TRUE(ParseDDS(bytes, img, &err)) << err;
    EXPECT_FALSE(img.compressed);
    int levels = 1;
    // Counts halvings down to 1. For a width of 256 the loop runs 8 times (256 down to 2), so a
    // full chain has 9 levels.
    for (int s = img.width; s > 1; s /= 2) ++levels;
    EXPECT_EQ(img.mipmapCount, levels);
    EXPECT_EQ(img.levels.back().width, 1);
  }
}
