// The game's own data through the loaders: every generated model, the four
// materials with their textures and the engine shaders they name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "tests/assets/fixture.h"

namespace {

// Falls back to the working directory when VT_DATA_DIR is unset, so without it the models and
// materials are looked for relative to wherever the test runs.
std::string DataDir() {
  const char* d = std::getenv("VT_DATA_DIR");
  return d ? d : ".";
}

// An ASSERT stops the whole test at the first model that is missing on disk or that LoadMesh
// refuses, while the per-surface checks only record failures and move on to the next surface.
TEST(GameData, EveryModelLoadsWithConsistentSurfaces) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  const char* models[] = {"Brett",  "Feld",   "Bauer", "Turm",   "Pferd",    "Laeufer",   "Koenigin",
                          "Koenig", "Bauer2", "Turm2", "Pferd2", "Laeufer2", "Koenigin2", "Koenig2"};
  RegisterAbstractPath(DataDir());
  for (const char* name : models) {
    std::string path = DataDir() + "/GFX/" + name + ".gmf";
    // The existence check builds the path with '/' but the load below uses '\\', so both separator
    // spellings must reach the same file.
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " (the data generator runs with the build)";
    // The game names its files with "\" separators.
    TMesh* m = LoadMesh(DataDir() + "\\GFX\\" + name + ".gmf");
    ASSERT_NE(m, nullptr) << name;
    ASSERT_GT(CountSurfaces(m), 0) << name;
    // Surfaces are numbered from 1 to CountSurfaces inclusive, which is the range GetSurface
    // answers.
    for (int i = 1; i <= CountSurfaces(m); ++i) {
      TSurface* s = GetSurface(m, i);
      EXPECT_EQ(s->Check(), 1) << name << " surface " << i;
      EXPECT_GT(CountTriangles(s), 0) << name;
      EXPECT_TRUE(s->texcoordarray[0]) << name;  // the game scales coordinates of set 0
    }
    // Each model is freed before the next load, so the loop never holds more than one of them.
    FreeEntity(m);
  }
  ClearAbstractPaths();
}

TEST(GameData, MaterialsLoadTheirTexturesAndCompileTheirShaders) {
  REQUIRE_GL();
  RegisterAbstractPath(DataDir());
  // The bare names are resolved through the data directory registered above by way of the
  // abstract:: prefix.
  for (const char* name : {"holz1", "holz2", "figuren1", "figuren2"}) {
    TRef<TMaterial> m(LoadMaterial(std::string("abstract::") + name + ".mat"));
    ASSERT_TRUE(m) << name;
    ASSERT_TRUE(m->GetTexture(0)) << name;
    EXPECT_GT(m->GetTexture(0)->Width(), 0);
    ASSERT_TRUE(m->GetShader(0)) << name;
    // A reference that reports compiled as 1 shows that the shader named by the material was built
    // in the GL context REQUIRE_GL provides.
    EXPECT_EQ(m->GetShader(0)->reference->compiled, 1) << name;
  }
  ClearAbstractPaths();
}

}  // namespace
