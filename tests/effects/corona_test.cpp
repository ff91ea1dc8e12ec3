// Coronas: size and fade with distance, the per-camera fade driven by the
// one-point occlusion query, and the disc read back from real frames.
#include <GL/glew.h>

#include <cmath>
#include <utility>

#include "engine/assets/texture.h"
#include "engine/effects/corona.h"
#include "engine/effects/module.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

class Coronas : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    EffectsModuleInit();
  }
  // A camera on the -z axis looking at the origin from `distance`.
  TCamera* CameraAt(float distance) {
    TCamera* cam = LookingCamera({0, 0, -distance}, {0, 0, 0});
    CameraRange(cam, 0.1f, 1000);
    return cam;
  }
  static float FadeOf(TCorona* c, TCamera* cam) {
    auto it = c->cameramap.find(cam);
    return it == c->cameramap.end() ? -1.0f : it->second.a;
  }
};

TEST_F(Coronas, SizeAndDistanceFadeFollowTheViewRange) {
  TCorona* c = CreateCorona(nullptr);
  EXPECT_EQ(GetEntityClass(c), CLASS_CORONA);
  EXPECT_EQ(c->viewDistance1, 75);
  EXPECT_EQ(c->viewDistance2, 100);
  struct Case {
    float r1, r2, near, far, distance;
    float radius, fade;
  } cases[] = {
      {0.5f, -1, 75, 100, 50, 0.5f, 1},        // defaults, well inside
      {0.5f, -1, 75, 100, 87.5f, 0.5f, 0.5f},  // half way through the fade
      {0.5f, -1, 75, 100, 100, 0.5f, 0},       // at the far distance
      {1, 3, 75, 100, 0, 1, 1},                // the size runs from r1 ...
      {1, 3, 75, 100, 50, 2, 1},
      {1, 3, 75, 100, 100, 3, 0},  // ... to r2 at the far distance
      {1, 3, 75, 100, 150, 4, 0},  // and keeps changing beyond it
      {2, -1, 75, 100, 20, 2, 1},  // one radius for both
      {1, 1, 80, 80, 79, 1, 1},    // equal distances: whole up to the far one
      {1, 1, 80, 80, 80, 1, 0},    // and gone at it, never 0 / 0
      {1, 1, 90, 80, 50, 1, 1},    // a near distance past the far one: the same cut
      {1, 1, 90, 80, 85, 1, 0},
      {1, 2, 0, 0, 500, 2, 1},  // no far distance: r2 and never faded
  };
  for (const Case& k : cases) {
    SetCoronaRadius(c, k.r1, k.r2);
    EntityViewRange(c, k.near, k.far, 0);
    const float fade = c->DistanceFade(k.distance);
    EXPECT_FALSE(std::isnan(fade));
    EXPECT_NEAR(fade, k.fade, 1e-5f) << k.distance;
    TCamera* cam = CameraAt(k.distance);
    c->Update(cam);
    EXPECT_NEAR(c->radius, k.radius, 1e-4f) << k.r1 << " " << k.r2 << " at " << k.distance;
    FreeEntity(cam);
  }
  // The box holds the larger radius around the position.
  SetCoronaRadius(c, 1, 3);
  PositionEntity(c, {1, 2, 3}, 1);
  EXPECT_NEAR(c->aabb.x0, -2, 1e-5f);
  EXPECT_NEAR(c->aabb.y1, 5, 1e-5f);
  EXPECT_NEAR(c->aabb.radius, 3, 1e-5f);
  // A disc grown past its group's box marks the group for rebuilding, or the
  // walk would cull it with the group.
  TGroup* g = CreateGroup(nullptr);
  SetEntityGroup(c, g);
  UpdateGroups(world);
  ASSERT_EQ(g->altered, 0);
  SetCoronaRadius(c, 5);
  EXPECT_EQ(g->altered, 1);
}

TEST_F(Coronas, DiscShowsInFrontFadesWithDistanceAndHidesBehindAnOccluder) {
  AmbientLight({1, 1, 1});
  TCamera* cam = CameraAt(10);
  TCorona* c = CreateCorona(nullptr);
  EntityColor(c, {1, 0.5f, 0, 1});
  SetCoronaRadius(c, 1, 1);
  // Seen from the first query on, the fade grows by 0.15 a frame: full after 8 frames.
  const float expected[] = {0, 0.15f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f, 1, 1};
  Image img;
  for (float a : expected) {
    img = Frame();
    EXPECT_NEAR(FadeOf(c, cam), a, 1e-5f);
  }
  img.Dump("corona_front");
  // Added to the background (the camera's clear colour) in the entity colour,
  // soft towards the rim, nothing outside the disc.
  const TVec3 back = img.At(2, 2);
  auto added = [&](const TVec3& world) { return img.At(ScreenOf(cam, world)) - back; };
  const TVec3 lit = added({0, 0, 0});
  EXPECT_GT(lit.x, 200);
  EXPECT_NEAR(lit.y, lit.x / 2, 20);
  EXPECT_LT(added({0.8f, 0, 0}).x, lit.x * 0.6f);
  EXPECT_GT(added({0.8f, 0, 0}).x, 5);
  EXPECT_LT(added({1.3f, 0, 0}).x, 5);

  // Beyond the far distance the camera culls it: no query, nothing drawn.
  PositionEntity(cam, {0, 0, -100.5f}, 1);
  img = Frame();
  EXPECT_EQ(world->queriesperformed, 0);
  EXPECT_LT(added({0, 0, 0}).Length(), 5);
  // Inside the fading range it is drawn at the distance fade (0.5 at 87.5).
  PositionEntity(cam, {0, 0, -87.5f}, 1);
  SetCoronaRadius(c, 6, 6);
  img = Frame();
  EXPECT_EQ(world->queriesperformed, 1);
  const float half = added({0, 0, 0}).x;
  EXPECT_GT(half, 90);
  EXPECT_LT(half, 160);

  // Behind a box the query counts no sample and the disc fades to nothing,
  // also where the quad reaches past the box.
  PositionEntity(cam, {0, 0, -10}, 1);
  SetCoronaRadius(c, 1, 1);
  TMesh* wall = Box({0, 0, -3}, {0.5f, 0.5f, 0.5f});
  EntityColor(wall, {0, 1, 0, 1});
  for (int f = 0; f < 9; ++f) img = Frame();
  img.Dump("corona_occluded");
  EXPECT_EQ(FadeOf(c, cam), 0);
  EXPECT_EQ(c->visible, 0);
  EXPECT_LT(added({0.8f, 0, 0}).Length(), 5);
  EXPECT_LT(img.At(ScreenOf(cam, {0, 0, 0})).x, 5);  // the green box itself
  EXPECT_GT(img.At(ScreenOf(cam, {0, 0, 0})).y, 150);
  // Taken away, the corona fades back in.
  FreeEntity(wall);
  for (int f = 0; f < 3; ++f) img = Frame();
  EXPECT_NEAR(FadeOf(c, cam), 0.3f, 1e-5f);
}

TEST_F(Coronas, TheDiscFacesTheCameraFromEverySide) {
  TCorona* c = CreateCorona(nullptr);
  SetCoronaRadius(c, 1, 1);
  const TVec3 eyes[] = {{0, 0, -10}, {7, 0, 7}, {-6, 5, -5}, {0, 9.5f, -3}, {3, -8, 5}};
  for (const TVec3& eye : eyes) {
    TCamera* cam = LookingCamera(eye, {0, 0, 0});
    CameraRange(cam, 0.1f, 1000);
    Image img;
    for (int f = 0; f < 8; ++f) img = Frame();
    // Round on screen: as bright 8 pixels left, right, above and below the centre.
    const TVec3 s = ScreenOf(cam, {0, 0, 0});
    const float back = img.At(2, 2).x;
    const float centre = img.At(s).x - back;
    EXPECT_GT(centre, 200) << eye.x << " " << eye.y << " " << eye.z;
    for (const auto& [dx, dy] : {std::pair{8, 0}, {-8, 0}, {0, 8}, {0, -8}})
      EXPECT_NEAR(img.At(int(s.x) + dx, int(s.y) + dy).x - back, centre * 0.56f, 40)
          << eye.x << " " << eye.y << " " << eye.z << " " << dx << " " << dy;
    FreeEntity(cam);
  }
}

TEST_F(Coronas, AMaterialGivesTheTextureColourAndBlend) {
  TCamera* cam = CameraAt(10);
  TCorona* c = CreateCorona(nullptr);
  SetCoronaRadius(c, 1);
  // A green texture over the whole quad, added to the background.
  TPixmap pm = TPixmap::Create(2, 2, TPixmap::kRGBA8888, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      uint8_t* p = pm.Row(y) + x * 4;
      p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
    }
  TTexture* t = CreateTexture(2, 2, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->SetPixels(pm));
  TMaterial* m = CreateMaterial();
  SetMaterialTexture(m, t, 0);
  m->reference->blendmode = 2;
  SetMaterialColor(m, {1, 1, 1, 0.5f});
  PaintEntity(c, m, 0);
  Image img;
  for (int f = 0; f < 8; ++f) img = Frame();
  const TVec3 back = img.At(2, 2);
  // Half strength from the material's alpha; the texture reaches the quad's corners.
  for (const TVec3& p : {TVec3(0, 0, 0), TVec3(0.9f, 0.9f, 0)}) {
    const TVec3 added = img.At(ScreenOf(cam, p)) - back;
    EXPECT_NEAR(added.y, 127, 12) << p.x;
    EXPECT_NEAR(added.x, 0, 3) << p.x;
  }
  EXPECT_NEAR((img.At(ScreenOf(cam, {1.2f, 0, 0})) - back).Length(), 0, 3);
}

TEST_F(Coronas, EachCameraKeepsItsOwnFade) {
  // Coronas query their point whether or not the renderer culls by occlusion.
  OcclusionCulling(1);
  TCorona* c = CreateCorona(nullptr);
  TCamera* first = CameraAt(10);
  for (int f = 0; f < 4; ++f) Frame();
  EXPECT_NEAR(FadeOf(c, first), 0.45f, 1e-5f);
  // A new camera fades in from nothing; a hidden camera leaves its fade alone.
  TCamera* second = CameraAt(20);
  HideEntity(first);
  for (int f = 0; f < 2; ++f) Frame();
  EXPECT_NEAR(FadeOf(c, first), 0.45f, 1e-5f);
  EXPECT_NEAR(FadeOf(c, second), 0.15f, 1e-5f);
  ShowEntity(first);
  Frame();
  EXPECT_NEAR(FadeOf(c, first), 0.6f, 1e-5f);
  EXPECT_NEAR(FadeOf(c, second), 0.3f, 1e-5f);
  // Hiding the corona starts every camera from nothing again.
  HideEntity(c);
  EXPECT_EQ(FadeOf(c, first), 0);
  EXPECT_EQ(FadeOf(c, second), 0);
  ShowEntity(c);
  // A freed camera leaves the corona's map at the next draw.
  FreeEntity(second);
  Frame();
  EXPECT_EQ(c->cameramap.size(), 1u);
  EXPECT_EQ(c->cameramap.count(first), 1u);
}

TEST_F(Coronas, CopiesKeepTheirSizeAndParentsCarryThem) {
  TPivot* lamp = CreatePivot(nullptr);
  PositionEntity(lamp, {0, 3, 0}, 1);
  TCorona* c = CreateCorona(lamp);
  EXPECT_EQ(GetParent(c), lamp);
  EXPECT_NEAR(EntityPosition(c, 1).y, 3, 1e-5f);
  SetCoronaRadius(c, 2, 4);
  EntityViewRange(c, 10, 20, 0);
  auto* copy = static_cast<TCorona*>(CopyEntity(c, 1));
  EXPECT_EQ(copy->radius1, 2);
  EXPECT_EQ(copy->radius2, 4);
  EXPECT_EQ(copy->viewDistance1, 10);
  EXPECT_EQ(copy->viewDistance2, 20);
  EXPECT_EQ(world->coronas.Count(), 2u);
  FreeEntity(lamp);  // takes its corona along
  EXPECT_EQ(world->coronas.Count(), 1u);
  EXPECT_EQ(world->coronas.First(), copy);
}

}  // namespace
}  // namespace render_test
