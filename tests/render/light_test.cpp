// Shadows of directional, point and spot lights, read back from real frames.
#include <GL/glew.h>

#include <cmath>

#include "engine/assets/texture.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

using Lights = RenderTest;

// A caster in each of the three cascade bands throws a shadow that is darker
// than the lit floor beside it at the same depth.
TEST_F(Lights, DirectionalShadowInEveryCascade) {
  TCamera* cam = LookingCamera({0, 12, 0}, {0, 0, 40});
  Floor(400);
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  Aim(light, {1, -1.2f, 0.3f});  // shadows fall to the side, in view of the camera
  EntityColor(light, {0.6f, 0.6f, 0.6f, 1});
  SetShadowDistance(light, 15, 0);
  SetShadowDistance(light, 35, 1);
  SetShadowDistance(light, 90, 2);
  const float zs[3] = {10, 25, 60};
  const TVec3 d = light->mat.K().Normalize();
  TVec3 shadowPts[3], litPts[3];
  for (int i = 0; i < 3; ++i) {
    const float size = 1.5f + i;  // farther casters are larger so they stay visible
    const TVec3 centre{0, size, zs[i]};
    Box(centre, {size, 2 * size, size});
    shadowPts[i] = centre + d * (size / -d.y);
    litPts[i] = TVec3{-shadowPts[i].x, 0, shadowPts[i].z};
  }
  const struct {
    int quality;
    bool shadows;
  } cases[] = {{1, true}, {2, true}, {3, true}, {0, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.quality);
    SetShadowQuality(c.quality);
    Image img = Frame();
    img.Dump("cascades_q" + std::to_string(c.quality));
    const float bands[4] = {0, 15, 35, 90};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const float depth = cam->mat.Inverse().TimesPoint(shadowPts[i]).z;
      ASSERT_GT(depth, bands[i]);
      ASSERT_LT(depth, bands[i + 1]);
      const float shadow = img.Luma(ScreenOf(cam, shadowPts[i]));
      const float lit = img.Luma(ScreenOf(cam, litPts[i]));
      if (c.shadows) {
        EXPECT_LT(shadow, lit - 40) << "shadow " << shadow << " lit " << lit;
        EXPECT_NEAR(shadow, 0.2f * 255, 12);
      } else {
        EXPECT_NEAR(shadow, lit, 3);
      }
    }
  }
}

TEST_F(Lights, PointLightLightsInsideItsRangeOnly) {
  Floor(200);
  TPointLight* light = CreatePointLight(10, nullptr);
  PositionEntity(light, {0, 4, 0}, 1);
  EntityColor(light, {1, 1, 1, 1});
  const TVec3 cams[] = {{0, 30, 0.01f}, {0, 3, 0.01f}};  // outside and inside the light's volume
  for (const TVec3& p : cams) {
    SCOPED_TRACE(p.y);
    TCamera* cam = LookingCamera(p, {0, 0, 0});
    Image img = Frame();
    img.Dump("point_" + std::to_string(int(p.y)));
    const float ambient = 0.2f * 255;
    EXPECT_GT(img.Luma(ScreenOf(cam, {0, 0, 0})), ambient + 60);
    const TVec3 outside{0, 0, 9.5f};  // 10.3 from the light
    const TVec3 s = ScreenOf(cam, outside);
    if (s.x >= 0 && s.x < kWindowW && s.y >= 0 && s.y < kWindowH) EXPECT_NEAR(img.Luma(s), ambient, 3);
    FreeEntity(cam);
  }
}

TEST_F(Lights, SpotLightLightsInsideItsCone) {
  TCamera* cam = LookingCamera({0, 30, 0.01f}, {0, 0, 0});
  Floor(200);
  TSpotLight* light = CreateSpotLight(20, nullptr);
  PositionEntity(light, {0, 10, 0}, 1);
  RotateEntity(light, {90, 0, 0}, 1);
  LightConeAngles(light, 20, 30);
  EntityColor(light, {1, 1, 1, 1});
  Image img = Frame();
  img.Dump("spot");
  const float ambient = 0.2f * 255;
  EXPECT_GT(img.Luma(ScreenOf(cam, {0, 0, 0})), ambient + 60);
  EXPECT_NEAR(img.Luma(ScreenOf(cam, {8, 0, 0})), ambient, 3);  // tan(30) x 10 = 5.8
}

// A small box between a point light and a wall shadows the wall in each of
// the six directions, with cube maps and with the six-tile fallback.
TEST_F(Lights, PointShadowsInAllSixDirections) {
  const TVec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int cube = 1; cube >= 0; --cube) {
    if (cube && !ShaderModel4()) continue;
    SCOPED_TRACE(cube ? "cube map" : "unwrapped");
    for (const TVec3& dir : dirs) {
      SCOPED_TRACE(testing::Message() << dir.x << "," << dir.y << "," << dir.z);
      TWorld* w = CreateWorld();
      SetWorld(w);
      AmbientLight({0.2f, 0.2f, 0.2f});
      SetCubeShadowMaps(cube);
      const TVec3 perp = std::fabs(dir.y) > 0.5f ? TVec3{1, 0, 0} : TVec3{0, 1, 0};
      const TVec3 side = dir.Cross(perp);
      TPointLight* light = CreatePointLight(30, nullptr);
      EntityColor(light, {1, 1, 1, 1});
      TMesh* wall = Box(dir * 8, {20, 20, 0.2f});
      Aim(wall, dir);
      Box(dir * 4 + perp * 1.5f, {1, 1, 1});
      TCamera* cam = LookingCamera(dir * -2 + side * 3, dir * 8);
      Image img = Frame();
      EXPECT_EQ(light->shadowmap != nullptr && light->shadowmap->Target() != GL_TEXTURE_2D, cube == 1);
      const float shadow = img.Luma(ScreenOf(cam, dir * 7.89f + perp * 3));
      const float lit = img.Luma(ScreenOf(cam, dir * 7.89f - perp * 3));
      EXPECT_LT(shadow, lit - 40) << "shadow " << shadow << " lit " << lit;
      EXPECT_NEAR(shadow, 0.2f * 255, 8);
      SetWorld(world);
      FreeWorld(w);
    }
  }
  SetCubeShadowMaps(ShaderModel4());
}

TEST_F(Lights, PointShadowMapIsRenderedOnlyWhenSomethingChanges) {
  LookingCamera({0, 30, 0.01f}, {0, 0, 0});
  Floor(100);
  TMesh* box = Box({2, 1, 0}, {1, 2, 1});
  TPointLight* light = CreatePointLight(20, nullptr);
  PositionEntity(light, {0, 5, 0}, 1);
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 1);
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 0) << "nothing moved";
  PositionEntity(box, {3, 1, 0}, 1);
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 1) << "a caster moved";
  PositionEntity(light, {0, 5.005f, 0}, 1);
  Frame();
  EXPECT_EQ(world->ShadowsDrawn, 1) << "the light moved";
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

TEST_F(Lights, ShadowMapSizes) {
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  EXPECT_EQ(SetShadowmapSize(sun, 512), 1);
  ASSERT_NE(sun->shadowmap, nullptr);
  EXPECT_EQ(sun->shadowmap->Width(), 1024) << "an atlas of 2 x 2 stages";
  TTexture* before = sun->shadowmap;
  EXPECT_EQ(SetShadowmapSize(sun, 512), 1);
  EXPECT_EQ(sun->shadowmap, before) << "the same size makes nothing new";
  EXPECT_EQ(SetShadowmapSize(sun, 1 << 20), 0);
  EXPECT_EQ(sun->shadowMapResolution, 0);
  EXPECT_EQ(sun->shadowmap, nullptr);

  TPointLight* point = CreatePointLight(10, nullptr);
  ASSERT_EQ(point->CreateShadowmap(), 1);
  if (CubeShadowMaps()) {
    EXPECT_NE(point->shadowmap->Target(), GL_TEXTURE_2D);
    EXPECT_EQ(point->shadowmap->Width(), 128);
  } else {
    EXPECT_EQ(point->shadowmap->Width(), 512);
    EXPECT_EQ(point->shadowmap->Height(), 256);
  }
  TDirectionalLight* fresh = CreateDirectionalLight(nullptr);
  ASSERT_EQ(fresh->CreateShadowmap(), 1);
  EXPECT_EQ(fresh->shadowmap->Width(), 2048);
  Frame();  // a frame with broken sizes around must not fail
}

TEST_F(Lights, SpotLightCastsAShadow) {
  TCamera* cam = LookingCamera({0, 30, 0.01f}, {0, 0, 0});
  Floor(200);
  TSpotLight* light = CreateSpotLight(30, nullptr);
  PositionEntity(light, {0, 12, 0}, 1);
  RotateEntity(light, {90, 0, 0}, 1);
  LightConeAngles(light, 30, 45);
  EntityColor(light, {1, 1, 1, 1});
  Box({3, 6, 0}, {2, 0.5f, 2});  // half way down: its shadow on the floor is twice as far out
  Image img = Frame();
  img.Dump("spot_shadow");
  const float shadow = img.Luma(ScreenOf(cam, {6, 0, 0}));
  const float lit = img.Luma(ScreenOf(cam, {-6, 0, 0}));
  EXPECT_LT(shadow, lit - 40) << "shadow " << shadow << " lit " << lit;
  EXPECT_NEAR(shadow, 0.2f * 255, 8);
}

TEST_F(Lights, CascadeCentres) {
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  TCamera* cam = LookingCamera({0, 10, 0}, {0, 0, 10});
  cam->UpdateViewport();
  sun->Update(cam);
  const float centres[4] = {3, 13, 60, 110};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(sun->center[i], centres[i]) << i;
  for (int i = 1; i < 4; ++i) EXPECT_GT(sun->area[i], sun->area[i - 1]);
}

}  // namespace
}  // namespace render_test
