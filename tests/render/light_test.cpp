// Shadows of directional, point and spot lights, read back from real frames.
#include <GL/glew.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/assets/shader.h"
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

// While a light renders its shadow map the camera values shaders read are
// the light's own, not those of the viewer that asked for the frame.
TEST_F(Lights, ShadowPassPublishesTheLightAsTheCamera) {
  TCamera* cam = LookingCamera({0, 20, 0.01f}, {0, 0, 0});
  Floor(60);
  Box({0, 2, 0}, {1, 1, 1});
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  Aim(sun, {1, -1, 0});
  static std::vector<std::pair<TVec3, TVec3>> seen;  // published position, light position
  static std::vector<float> ranges;
  seen.clear();
  ranges.clear();
  sun->DrawCameraHook = [](TCamera* light, int) {
    const TShaderEnvironment& env = ShaderEnvironment();
    ASSERT_TRUE(env.hasCamera);
    seen.emplace_back(env.cameraMatrix.Translation(), light->mat.Translation());
    ranges.push_back(env.farRange - light->farRange);
  };
  Frame();
  sun->DrawCameraHook = nullptr;
  ASSERT_FALSE(seen.empty());
  for (auto& [published, light] : seen) EXPECT_LT((published - light).Length(), 1e-3f);
  for (float d : ranges) EXPECT_EQ(d, 0);
  EXPECT_GT((seen[0].first - cam->mat.Translation()).Length(), 1.0f) << "not the viewer's position";
}

// Editing a caster's shape, not only moving it, must redraw the shadow maps
// of the point and spot lights that hold it; the shadow then follows the new
// shape.
TEST_F(Lights, GeometryEditsRefreshPointAndSpotShadows) {
  TCamera* cam = LookingCamera({0, 30, 0.01f}, {0, 0, 0});
  Floor(100);
  AmbientLight({0.2f, 0.2f, 0.2f});
  const struct {
    const char* name;
    void (*edit)(TMesh* caster, TMesh* spare);
    bool shadowMoves;  // the caster's shape now stands over -x instead of +x
  } edits[] = {
      {"vertex edit and UpdateMesh",
       [](TMesh* m, TMesh*) {
         TSurface* s = GetSurface(m, 1);
         for (int i = 0; i < CountVertices(s); ++i) SetVertexPosition(s, i, GetVertexPosition(s, i) + TVec3{-4, 0, 0});
         UpdateMesh(m);
       },
       true},
      {"vertex edit alone",
       [](TMesh* m, TMesh*) {
         TSurface* s = GetSurface(m, 1);
         for (int i = 0; i < CountVertices(s); ++i) SetVertexPosition(s, i, GetVertexPosition(s, i) + TVec3{-4, 0, 0});
       },
       true},
      {"AddMesh", [](TMesh* m, TMesh* spare) { AddMesh(spare, m); }, false},
      {"FlipMesh", [](TMesh* m, TMesh*) { FlipMesh(m); }, false},
      {"BoxMapMesh", [](TMesh* m, TMesh*) { BoxMapMesh(m, nullptr, nullptr); }, false},
  };
  for (int style : {VT_LIGHT_POINT, VT_LIGHT_SPOT})
    for (const auto& e : edits) {
      SCOPED_TRACE(testing::Message() << (style == VT_LIGHT_POINT ? "point " : "spot ") << e.name);
      TMesh* caster = CreateCube(nullptr);  // unit cube at (2, 2, 0) in its own vertices
      TSurface* s = GetSurface(caster, 1);
      for (int i = 0; i < CountVertices(s); ++i) SetVertexPosition(s, i, GetVertexPosition(s, i) + TVec3{2, 2, 0});
      UpdateMesh(caster);
      TMesh* spare = CreateCube(nullptr);
      HideEntity(spare);
      TLight* light = style == VT_LIGHT_POINT ? static_cast<TLight*>(CreatePointLight(30, nullptr))
                                              : static_cast<TLight*>(CreateSpotLight(30, nullptr));
      PositionEntity(light, {0, 8, 0}, 1);
      Aim(light, {0, -1, 0});
      if (style == VT_LIGHT_SPOT) LightConeAngles(light, 50, 60);
      // In the cube's shadow and, seen from above, not behind the cube itself.
      const TVec3 right{3.2f, 0, 0}, left{-3.2f, 0, 0};
      Frame();
      Image before = Frame();
      EXPECT_EQ(world->ShadowsDrawn, 0) << "nothing changed yet";
      EXPECT_LT(before.Luma(ScreenOf(cam, right)), before.Luma(ScreenOf(cam, left)) - 30);
      e.edit(caster, spare);
      Image after = Frame();
      EXPECT_EQ(world->ShadowsDrawn, 1);
      if (e.shadowMoves) {
        EXPECT_LT(after.Luma(ScreenOf(cam, left)), after.Luma(ScreenOf(cam, right)) - 30);
      }
      FreeEntity(light);
      FreeEntity(caster);
      FreeEntity(spare);
    }
}

// Two suns: each adds its own N.L term and each casts its own shadow, which
// only the other one lights.
TEST_F(Lights, TwoDirectionalLightsEachLightAndShadow) {
  TCamera* cam = LookingCamera({0, 20, 0.01f}, {0, 0, 0});
  Floor(60);
  AmbientLight({0.2f, 0.2f, 0.2f});
  Box({0, 3, 0}, {2, 2, 2});
  for (float side : {1.0f, -1.0f}) {
    TDirectionalLight* sun = CreateDirectionalLight(nullptr);
    Aim(sun, {side, -1, 0});  // the box's shadow falls 3 units towards `side`
    EntityColor(sun, {0.3f, 0.3f, 0.3f, 1});
  }
  Image img = Frame();
  img.Dump("two_suns");
  const float one = 255 * (0.2f + 0.3f * std::sqrt(0.5f)), both = 255 * (0.2f + 2 * 0.3f * std::sqrt(0.5f));
  EXPECT_NEAR(img.Luma(ScreenOf(cam, {0, 0, 8})), both, 8) << "open floor: both suns";
  EXPECT_NEAR(img.Luma(ScreenOf(cam, {3, 0, 0})), one, 8) << "in the first sun's shadow";
  EXPECT_NEAR(img.Luma(ScreenOf(cam, {-3, 0, 0})), one, 8) << "in the second sun's shadow";
}

// A long caster whose centre lies beyond the last cascade still shades the
// ground inside it: the cull goes by the caster's box, not its centre.
TEST_F(Lights, DirectionalCasterReachingIntoTheLastCascadeKeepsItsShadow) {
  TCamera* cam = LookingCamera({0, 30, 0}, {0, 0, 80});
  CameraRange(cam, 0.1f, 400);
  Floor(600);
  AmbientLight({0.2f, 0.2f, 0.2f});
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  Aim(sun, {1, -1, 0});
  EntityColor(sun, {0.6f, 0.6f, 0.6f, 1});
  // From z = 90 to z = 190, 4 units up: its centre is 142 units from the
  // camera, beyond the last cascade's 100; its shadow lies 4 units towards +x.
  Box({0, 4, 140}, {2, 1, 100});
  Image img = Frame();
  img.Dump("long_caster");
  const float shadow = img.Luma(ScreenOf(cam, {4, 0, 93})), lit = img.Luma(ScreenOf(cam, {-4, 0, 93}));
  EXPECT_LT(shadow, lit - 40) << "shadow " << shadow << " lit " << lit;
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

namespace render_test {
namespace {

// The sun's cascades keep their depth while nothing changes; every change
// that moves a shadow must show in the next frame. Each case reads the
// ground back where the shadow now falls and where it fell before.
TEST_F(Lights, DirectionalShadowFollowsEveryChange) {
  struct TScene {
    TCamera* cam;
    TDirectionalLight* light;
    TMesh* box;
    TMesh* added;
    bool boxFreed;
  };
  // Where the light puts the shadow of a box's centre on the ground, and the
  // ground point as far from the box on the other side (lit).
  auto shade = [](TDirectionalLight* l, const TVec3& c) {
    const TVec3 d = l->mat.K().Normalize();
    return c + d * (c.y / -d.y);
  };
  auto across = [&](TDirectionalLight* l, const TVec3& c) {
    const TVec3 s = shade(l, c);
    return TVec3{2 * c.x - s.x, 0, 2 * c.z - s.z};
  };
  const TVec3 boxAt{-6, 3, 4}, elsewhere{6, 3, -5};
  struct TExpect {
    std::vector<TVec3> shadowed, lit;
  };
  const struct {
    const char* name;
    TExpect (*edit)(TScene&, const TVec3& box, const TVec3& other, decltype(shade)&, decltype(across)&);
  } cases[] = {
      {"caster moved",
       [](TScene& s, const TVec3& b, const TVec3& o, decltype(shade)& sh, decltype(across)&) {
         PositionEntity(s.box, o, 1);
         return TExpect{{sh(s.light, o)}, {sh(s.light, b)}};
       }},
      {"caster added",
       [](TScene& s, const TVec3& b, const TVec3& o, decltype(shade)& sh, decltype(across)&) {
         s.added = CreateCube(nullptr);
         ScaleEntity(s.added, {1, 3, 1});
         PositionEntity(s.added, o, 1);
         return TExpect{{sh(s.light, b), sh(s.light, o)}, {}};
       }},
      {"caster freed",
       [](TScene& s, const TVec3& b, const TVec3&, decltype(shade)& sh, decltype(across)&) {
         FreeEntity(s.box);
         s.boxFreed = true;
         return TExpect{{}, {sh(s.light, b)}};
       }},
      {"caster hidden",
       [](TScene& s, const TVec3& b, const TVec3&, decltype(shade)& sh, decltype(across)&) {
         HideEntity(s.box);
         return TExpect{{}, {sh(s.light, b)}};
       }},
      {"caster's vertices edited",
       [](TScene& s, const TVec3& b, const TVec3&, decltype(shade)& sh, decltype(across)&) {
         TSurface* surf = GetSurface(s.box, 1);
         for (int i = 0; i < CountVertices(surf); ++i)
           SetVertexPosition(surf, i, GetVertexPosition(surf, i) + TVec3{0, 0, -8});
         return TExpect{{sh(s.light, b + TVec3{0, 0, -8})}, {sh(s.light, b)}};
       }},
      {"light turned",
       [](TScene& s, const TVec3& b, const TVec3&, decltype(shade)& sh, decltype(across)&) {
         const TVec3 before = sh(s.light, b);
         Aim(s.light, {-1, -1, -0.3f});
         return TExpect{{sh(s.light, b)}, {before}};
       }},
      {"camera moved",
       [](TScene& s, const TVec3& b, const TVec3&, decltype(shade)& sh, decltype(across)& ac) {
         PositionEntity(s.cam, {0, 30, -7.99f}, 1);
         Aim(s.cam, {0, -30, 0.01f});
         return TExpect{{sh(s.light, b)}, {ac(s.light, b)}};
       }},
      {"cascade distances changed",
       [](TScene& s, const TVec3& b, const TVec3&, decltype(shade)& sh, decltype(across)& ac) {
         SetShadowDistance(s.light, 45, 2);
         return TExpect{{sh(s.light, b)}, {ac(s.light, b)}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScene s{LookingCamera({0, 30, 0.01f}, {0, 0, 0}), CreateDirectionalLight(nullptr), nullptr, nullptr, false};
    TMesh* floor = Floor(200);
    AmbientLight({0.2f, 0.2f, 0.2f});
    Aim(s.light, {1, -1, 0.3f});
    EntityColor(s.light, {0.6f, 0.6f, 0.6f, 1});
    s.box = Box(boxAt, {1, 3, 1});
    Frame();
    Image before = Frame();
    EXPECT_EQ(world->ShadowsDrawn, 0) << "nothing changed";
    const float litRef = before.Luma(ScreenOf(s.cam, across(s.light, boxAt)));
    ASSERT_LT(before.Luma(ScreenOf(s.cam, shade(s.light, boxAt))), litRef - 30);
    const TExpect e = c.edit(s, boxAt, elsewhere, shade, across);
    Image after = Frame();
    after.Dump(std::string("follows_") + c.name);
    EXPECT_EQ(world->ShadowsDrawn, 1);
    for (const TVec3& p : e.shadowed) {
      const float l = after.Luma(ScreenOf(s.cam, p));
      EXPECT_LT(l, litRef - 30) << "no shadow at " << p.x << ", " << p.z;
    }
    for (const TVec3& p : e.lit) {
      const float l = after.Luma(ScreenOf(s.cam, p));
      EXPECT_NEAR(l, litRef, 4) << "stale shadow at " << p.x << ", " << p.z;
    }
    for (TEntity* e2 : {static_cast<TEntity*>(s.cam), static_cast<TEntity*>(s.light), static_cast<TEntity*>(floor),
                        static_cast<TEntity*>(s.added), s.boxFreed ? nullptr : static_cast<TEntity*>(s.box)})
      if (e2) FreeEntity(e2);
  }
}

}  // namespace
}  // namespace render_test
