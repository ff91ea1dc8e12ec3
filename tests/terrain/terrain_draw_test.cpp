// Terrain drawing: the patch tables, the uploads behind the edits, and real
// frames read back (silhouette, seams, holes, shadows).
#include <GL/glew.h>

#include <cmath>
#include <set>
#include <utility>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/render/buffer.h"
#include "engine/render/internal.h"
#include "engine/render/renderer.h"
#include "engine/terrain/module.h"
#include "engine/terrain/patches.h"
#include "engine/terrain/terrain.h"
#include "engine/terrain/terrain_draw.h"
#include "engine/terrain/terrain_gpu.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

struct TPatchCase {
  int level, vertices, triangles;
};
constexpr TPatchCase kPatches[] = {{1, 4225, 8192}, {2, 1280, 2302}, {3, 512, 766}, {4, 320, 382}, {5, 272, 286}};

// Every patch: the exact counts, 65 vertices on each border, every triangle
// facing +y with positive area, and the areas adding up to the 64 x 64
// square, which with consistent winding means the square is tiled exactly.
TEST(TerrainPatches, CountsBordersWindingAndCoverage) {
  for (const TPatchCase& c : kPatches) {
    const std::string base = "patch" + std::to_string(c.level);
    const TTerrainPatchData* v = BuiltinTerrainPatch(base + ".vertexarray");
    ASSERT_NE(v, nullptr) << base;
    EXPECT_EQ(v, BuiltinTerrainPatch(base + ".indicearray"));
    const auto& p = v->positions;
    EXPECT_EQ(int(p.size() / 3), c.vertices) << base;
    EXPECT_EQ(int(v->indices.size() / 3), c.triangles) << base;
    std::set<std::pair<int, int>> distinct;
    int border[4] = {};
    for (size_t i = 0; i < p.size(); i += 3) {
      const int x = int(p[i]), z = int(p[i + 2]);
      EXPECT_EQ(p[i + 1], 0.0f);
      distinct.insert({x, z});
      border[0] += z == 0;
      border[1] += z == 64;
      border[2] += x == 0;
      border[3] += x == 64;
    }
    EXPECT_EQ(int(distinct.size()), c.vertices) << base << ": duplicate vertices";
    for (int side : border) EXPECT_EQ(side, 65) << base;
    double area = 0;
    for (size_t t = 0; t < v->indices.size(); t += 3) {
      const float* a = &p[v->indices[t] * 3];
      const float* b = &p[v->indices[t + 1] * 3];
      const float* d = &p[v->indices[t + 2] * 3];
      const float y = (b[2] - a[2]) * (d[0] - a[0]) - (b[0] - a[0]) * (d[2] - a[2]);
      EXPECT_GT(y, 0.0f) << base << " triangle " << t / 3;
      area += 0.5 * y;
    }
    EXPECT_DOUBLE_EQ(area, 64.0 * 64.0) << base;
  }
  EXPECT_EQ(BuiltinTerrainPatch("patch6.vertexarray"), nullptr);
  EXPECT_EQ(BuiltinTerrainPatch("patch1.normalarray"), nullptr);
}

class TerrainDraw : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    TerrainModuleInit();
  }
  static TTerrainGPU* Gpu(TTerrain* t) { return dynamic_cast<TTerrainGPU*>(t->gpu.get()); }
  // Heights from a function of the grid, uploaded as a whole.
  template <class F>
  static void Shape(TTerrain* t, F height) {
    std::vector<uint16_t> grid(size_t(t->resolution) * t->resolution);
    for (int y = 0; y < t->resolution; ++y)
      for (int x = 0; x < t->resolution; ++x)
        grid[size_t(x + y * t->resolution)] = uint16_t(std::clamp(height(x, y), 0.0f, 1.0f) * 65535);
    t->SetHeightData(grid.data());
  }
  static bool Background(const TVec3& c) { return c.z > 200 && c.x < 40 && c.y < 40; }
  static std::string Defines(TTerrain* t) {
    TShader* s = t->terrainmaterial ? t->terrainmaterial->reference->shader : nullptr;
    return s ? s->reference->defines : std::string("<none>");
  }
};

TEST_F(TerrainDraw, PatchSurfacesAreMadeOnceWithTheTableCounts) {
  for (const TPatchCase& c : kPatches) {
    TSurface* s = TerrainPatch(c.level);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, TerrainPatch(c.level)) << "made once and kept";
    EXPECT_EQ(s->CountVertices(), c.vertices);
    EXPECT_EQ(s->CountTriangles(), c.triangles);
  }
  EXPECT_EQ(TerrainPatch(0), nullptr);
  EXPECT_EQ(TerrainPatch(6), nullptr);
}

// A single-vertex edit sends one texel to the height texture, and that texel
// holds the stored height; a deferred edit sends nothing until asked.
TEST_F(TerrainDraw, SingleVertexEditUploadsOneTexel) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  TTerrainGPU* gpu = Gpu(t);
  ASSERT_NE(gpu, nullptr);
  ASSERT_NE(t->heightmap, nullptr);
  const int64_t calls = gpu->heightUploads, texels = gpu->heightTexelsUploaded;
  SetTerrainHeight(t, 5, 7, 0.5f, 1);
  EXPECT_EQ(gpu->heightUploads - calls, 1);
  EXPECT_EQ(gpu->heightTexelsUploaded - texels, 1);
  SetTerrainHeight(t, 9, 7, 0.25f, 0);
  EXPECT_EQ(gpu->heightTexelsUploaded - texels, 1) << "update 0 uploads nothing";
  SetTerrainHeight(t, 500, 7, 0.25f, 1);
  EXPECT_EQ(gpu->heightTexelsUploaded - texels, 1) << "outside the grid";

  std::vector<float> tex(size_t(128) * 128);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->heightmap->Index());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_FLOAT, tex.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_NEAR(tex[5 + 7 * 128], 32767.0f / 65535.0f, 1e-4f);
  EXPECT_EQ(tex[9 + 7 * 128], 0.0f) << "not uploaded yet";
  EXPECT_EQ(tex[7 + 5 * 128], 0.0f) << "x and y not swapped";
}

// Seen from the side and above through a parallel projection, the top edge
// of a ridge that runs along z is its far edge at the height TerrainElevation
// gives.
TEST_F(TerrainDraw, SideViewSilhouetteFollowsTheElevation) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  Shape(t, [](int x, int) { return 0.03f + 0.025f * std::sin(float(x) * 0.1f); });
  TCamera* cam = LookingCamera({0, 40, -120}, {0, 10, 0});
  CameraRange(cam, 1, 500);
  CameraProjMode(cam, 2);
  CameraZoom(cam, 2.2f);
  Image img = Frame();
  img.Dump("terrain_side");
  const float zfar = 62.5f;
  int checked = 0;
  for (float x = -50; x <= 50; x += 5) {
    const float h = TerrainElevation(t, x, zfar);
    const TVec3 s = ScreenOf(cam, {x, h, zfar});
    if (s.x < 2 || s.x >= kWindowW - 2 || s.y < 4 || s.y >= kWindowH - 4) continue;
    ++checked;
    EXPECT_FALSE(Background(img.At(int(s.x), int(s.y) + 3))) << "below the edge at x " << x;
    EXPECT_TRUE(Background(img.At(int(s.x), int(s.y) - 3))) << "above the edge at x " << x;
  }
  EXPECT_GT(checked, 10);
}

// Neighbouring sectors at different levels share their border vertices, so
// nothing behind the terrain shows between them; each level is one batch.
// Seen from straight above, the terrain fills the picture: any background
// pixel is a crack.
TEST_F(TerrainDraw, LevelsMeetWithoutSeamsInOneBatchEach) {
  TTerrain* t = CreateTerrain(256);
  ASSERT_NE(t, nullptr);
  Shape(t, [](int x, int y) { return 0.05f + 0.04f * std::sin(float(x) * 0.37f) * std::cos(float(y) * 0.29f); });
  t->LODDistance = 45;
  TCamera* cam = LookingCamera({0, 110, 0.01f}, {0, 0, 0});
  CameraRange(cam, 1, 1000);
  Image img = Frame();
  img.Dump("terrain_levels");
  // The levels this view uses.
  TTerrainBatch* batch = t->DetermineVisibleSectors(cam);
  int levels = 0, sectors = 0;
  for (const auto& c : batch->container) {
    levels += !c.empty();
    sectors += int(c.size());
  }
  batch->Clear();
  ASSERT_GE(levels, 2) << "the view should mix levels";
  EXPECT_EQ(world->TerrainSectorsDrawn, sectors);
  EXPECT_EQ(world->BatchesDrawn, levels) << "one batch per level";
  EXPECT_EQ(world->BatchPassesDrawn, levels) << "one draw call per level";
  int holes = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) holes += Background(img.At(x, y));
  EXPECT_EQ(holes, 0);
}

// A hidden tile brings the visibility texture and the shader variant that
// reads it; the hole shows the background. Showing it again drops both.
TEST_F(TerrainDraw, HiddenTilesUseTheVisibilityVariant) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  TCamera* cam = LookingCamera({0, 80, 0.01f}, {0, 0, 0});
  Image img = Frame();
  EXPECT_EQ(Defines(t).find("#define VT_VISIBILITYMAP\n"), std::string::npos);
  EXPECT_FALSE(Background(img.At(ScreenOf(cam, {0.5f, 0, 0.5f}))));
  for (int y = 60; y < 68; ++y)
    for (int x = 60; x < 68; ++x) SetTerrainTileVisibility(t, x, y, 0, 1);
  EXPECT_NE(t->visibilitytexture, nullptr);
  img = Frame();
  img.Dump("terrain_hole");
  EXPECT_NE(Defines(t).find("#define VT_VISIBILITYMAP\n"), std::string::npos);
  EXPECT_TRUE(Background(img.At(ScreenOf(cam, {0.5f, 0, 0.5f})))) << "the hole";
  EXPECT_FALSE(Background(img.At(ScreenOf(cam, {-8.5f, 0, 0.5f})))) << "beside it";
  for (int y = 60; y < 68; ++y)
    for (int x = 60; x < 68; ++x) SetTerrainTileVisibility(t, x, y, 1, 1);
  EXPECT_EQ(t->visibilitytexture, nullptr);
  img = Frame();
  EXPECT_EQ(Defines(t).find("#define VT_VISIBILITYMAP\n"), std::string::npos);
  EXPECT_FALSE(Background(img.At(ScreenOf(cam, {0.5f, 0, 0.5f}))));
}

// The variant's defines follow the flags in their fixed order.
TEST_F(TerrainDraw, ShaderDefinesFollowTheFlags) {
  TShader* s = FindTerrainShader(1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, FindTerrainShader(1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1)) << "cached";
  const std::string d = s->reference->defines;
  EXPECT_EQ(d.find("#define VT_TERRAINLAYERS 5\n#define VT_VISIBILITYMAP\n#define VT_LAYER0 texture0\n"
                   "#define VT_BUMPMAP1 texture3\n#define VT_LAYER2 texture4\n#define VT_VARIATIONMAP texture12\n"
                   "#define VT_LIGHTQUALITY"),
            0u)
      << d;
  EXPECT_NE(d.find("#define VT_LAYER2_VERTICAL\n"), std::string::npos);
  EXPECT_EQ(d.find("VT_RENDERTERRAINCOLORMAP"), std::string::npos);
  TShader* flat = FindTerrainShader(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0);
  ASSERT_NE(flat, nullptr);
  EXPECT_NE(flat->reference->defines.find("#define VT_RENDERTERRAINCOLORMAP\n"), std::string::npos);
  EXPECT_EQ(flat->reference->vertpath.find("terrain_flat.vert") == std::string::npos, false);
}

// The quality is part of the defines, so each quality has its own variant:
// one made at quality 0 (no normal maps) is not reused at quality 2.
TEST_F(TerrainDraw, ShaderVariantsFollowTheShadowQuality) {
  const int kept = FrameShadowQuality();
  std::string defines[2];
  TShader* shaders[2] = {};
  for (int q : {0, 2}) {
    SetFrameShadowQuality(q);
    shaders[q / 2] = FindTerrainShader(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (shaders[q / 2]) defines[q / 2] = shaders[q / 2]->reference->defines;
  }
  SetFrameShadowQuality(kept);  // before any assertion can leave the test
  ASSERT_TRUE(shaders[0] && shaders[1]);
  EXPECT_NE(shaders[0], shaders[1]);
  EXPECT_NE(defines[0].find("#define VT_LIGHTQUALITY0\n"), std::string::npos) << defines[0];
  EXPECT_NE(defines[1].find("#define VT_LIGHTQUALITY2\n"), std::string::npos) << defines[1];
}

// Layer values reach the shader: fit scales to the whole terrain, default
// constraints are widened past the possible range.
TEST_F(TerrainDraw, PreparedUniformsCarryTheLayers) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  t->layer[1].fit = 1;
  t->layer[1].texture[0] = CreateTexture(4, 4, 4);  // layer scales reach only textured layers
  t->layer[2].maxheight = t->Altitude();
  TShader* s = PrepareTerrainShader(t, 0);
  ASSERT_NE(s, nullptr);
  const unsigned p = s->reference->program;
  float scale[5] = {}, c1[4] = {}, c2[4] = {};
  glGetUniformfv(p, glGetUniformLocation(p, "layerscale[1]"), scale);
  glGetUniformfv(p, glGetUniformLocation(p, "layerconstraints[0]"), c1);
  glGetUniformfv(p, glGetUniformLocation(p, "layerconstraints[1]"), c2);
  EXPECT_FLOAT_EQ(scale[0], 128.0f);
  EXPECT_FLOAT_EQ(c1[0], -10);
  EXPECT_FLOAT_EQ(c1[1], 100);
  EXPECT_FLOAT_EQ(c1[2], -10);
  EXPECT_FLOAT_EQ(c1[3], 8388610.0f);
  EXPECT_FLOAT_EQ(c2[3], t->Altitude() + 10);
  SetShader(nullptr);
}

// The colour map is the layer blend seen from above, one texel per grid
// area with x and y in place; drawing shows it beyond the fade distance even
// after the layers change, and the blend itself nearer.
TEST_F(TerrainDraw, ColorMapHoldsTheBlendFromAboveAndShowsInTheDistance) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  t->layer[0].color = {1, 0, 0, 1};
  t->layer[1].color = {0, 0, 1, 1};
  t->layer[2].color = {0, 1, 0, 1};
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 64; ++x) BlendTerrainTexture(t, x, y, 1, 1);
  for (int y = 0; y < 32; ++y)
    for (int x = 64; x < 128; ++x) BlendTerrainTexture(t, x, y, 1, 2);
  t->GenerateColorMap(64);
  ASSERT_NE(t->colormap, nullptr);
  ASSERT_NE(t->colormapbuffer, nullptr);
  EXPECT_EQ(t->colormapbuffer->Width(), 64);
  auto texel = [&](int x, int y) {
    std::vector<uint8_t> px(size_t(t->colormapbuffer->Width()) * t->colormapbuffer->Width() * 4);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t->colormap->Index());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const uint8_t* p = &px[size_t(x + y * t->colormapbuffer->Width()) * 4];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  struct Case {
    int x, y;
    std::vector<int> rgb;
  };
  const Case cases[] = {{10, 40, {0, 0, 255}}, {10, 5, {0, 0, 255}}, {50, 5, {0, 255, 0}}, {50, 40, {255, 0, 0}}};
  for (const Case& c : cases) EXPECT_EQ(texel(c.x, c.y), c.rgb) << c.x << ", " << c.y;
  // Another size makes a new map.
  t->GenerateColorMap(32);
  EXPECT_EQ(t->colormapbuffer->Width(), 32);
  EXPECT_EQ(texel(25, 20), std::vector<int>({255, 0, 0}));

  // Every layer white now; the map keeps the old blend.
  for (int i = 0; i < 3; ++i) t->layer[size_t(i)].color = {1, 1, 1, 1};
  TCamera* cam = LookingCamera({0, 80, 0.01f}, {0, 0, 0});
  CameraRange(cam, 1, 300);
  AmbientLight({1, 1, 1});
  const TVec3 blue = ScreenOf(cam, {-30, 0, 30}), red = ScreenOf(cam, {30, 0, 30});
  t->LODDistance = 5;  // fades over 15-20 units: all of this view
  Image img = Frame();
  img.Dump("terrain_colormap_far");
  EXPECT_GT(img.At(blue).z, img.At(blue).x + 60) << "the colour map in the distance";
  EXPECT_GT(img.At(red).x, img.At(red).z + 60);
  t->LODDistance = 1000;
  img = Frame();
  EXPECT_NEAR(img.At(blue).z, img.At(blue).x, 10) << "the blend near";
  EXPECT_NEAR(img.At(red).x, img.At(red).z, 10);
  EXPECT_GT(img.At(red).x, 60);
}

// A layer's normal map bends the lit normal by the layer's weight: normals
// leaning away from the sun darken the ground where the layer lies, and
// leaning towards it brighten it.
TEST_F(TerrainDraw, LayerNormalMapsChangeTheLitPicture) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  auto normalMap = [](float nx) {
    TTexture* tex = CreateTexture(4, 4, 4);
    const float nz = std::sqrt(1 - nx * nx);
    std::vector<uint8_t> px;
    for (int i = 0; i < 16; ++i)
      px.insert(px.end(), {uint8_t((nx * 0.5f + 0.5f) * 255), 128, uint8_t((nz * 0.5f + 0.5f) * 255), 255});
    glBindTexture(GL_TEXTURE_2D, tex->Index());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
  };
  // Layer 1 covers the half of the grid with x >= 64.
  for (int y = 0; y < 128; ++y)
    for (int x = 64; x < 128; ++x) BlendTerrainTexture(t, x, y, 1, 1);
  TCamera* cam = LookingCamera({0, 70, 0.01f}, {0, 0, 0});
  CameraRange(cam, 1, 300);
  AmbientLight({0.1f, 0.1f, 0.1f});
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  Aim(sun, {1, -1, 0});
  EntityColor(sun, {0.8f, 0.8f, 0.8f, 1});
  const TVec3 bare = ScreenOf(cam, {-20, 0, 5}), layered = ScreenOf(cam, {20, 0, 5});
  Image img = Frame();
  const float flat = img.Luma(layered);
  EXPECT_NEAR(img.Luma(bare), flat, 6);
  SetTerrainTexture(t, normalMap(0.7f), 1, 1);  // leaning along +x, away from the light
  img = Frame();
  img.Dump("terrain_bump_away");
  EXPECT_NE(Defines(t).find("#define VT_BUMPMAP1 texture3\n"), std::string::npos);
  EXPECT_LT(img.Luma(layered), flat - 40) << "bent away from the sun";
  EXPECT_NEAR(img.Luma(bare), flat, 6) << "layer 0 keeps the plain normal";
  SetTerrainTexture(t, normalMap(-0.5f), 1, 1);
  img = Frame();
  EXPECT_GT(img.Luma(layered), flat + 10) << "bent towards the sun";
}

// A raised block of terrain throws its shadow on the terrain beside it in
// the directional light's cascades; without terrain shadows both sides match.
TEST_F(TerrainDraw, TerrainCastsShadowInTheSun) {
  TTerrain* t = CreateTerrain(128);
  ASSERT_NE(t, nullptr);
  Shape(t, [](int x, int y) { return (x >= 54 && x <= 74 && y >= 54 && y <= 74) ? 10.0f / 500 : 0.0f; });
  TCamera* cam = LookingCamera({0, 70, 0.01f}, {0, 0, 0});
  CameraRange(cam, 1, 300);
  AmbientLight({0.2f, 0.2f, 0.2f});
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  Aim(sun, {1, -1, 0});
  EntityColor(sun, {0.6f, 0.6f, 0.6f, 1});
  Image img = Frame();
  img.Dump("terrain_shadow");
  const float shadow = img.Luma(ScreenOf(cam, {15, 0, 0})), lit = img.Luma(ScreenOf(cam, {-15, 0, 0}));
  EXPECT_LT(shadow, lit - 40) << "shadow " << shadow << " lit " << lit;
  sun->castTerrainShadows = 0;
  img = Frame();
  EXPECT_NEAR(img.Luma(ScreenOf(cam, {15, 0, 0})), img.Luma(ScreenOf(cam, {-15, 0, 0})), 8);
}

}  // namespace
}  // namespace render_test
