// Batches drawn instanced and one by one, the instance records, and
// occlusion culling of hidden meshes.
#include <GL/glew.h>

#include "engine/assets/surface.h"
#include "engine/render/batch.h"
#include "engine/render/internal.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

TEST(Batch, InstanceRecordsCarryTheColourAndGrowByDoubling) {
  TBatch b;
  const TMat4 m = TMat4::FromTranslation({1, 2, 3});
  b.maxinstances = 2;
  const TVec4 red{1, 0, 0, 0.5f};
  b.AddInstance(m.Pointer(), nullptr, &red);
  b.AddInstance(m.Pointer(), nullptr, nullptr);
  EXPECT_EQ(b.maxinstances, 2);
  b.AddInstance(m.Pointer(), nullptr, &red);
  EXPECT_EQ(b.maxinstances, 4);
  ASSERT_EQ(b.instance_count, 3);
  const float* r0 = &b.instanceMatrix[0];
  const float* r1 = &b.instanceMatrix[16];
  EXPECT_EQ(r0[3], 1);
  EXPECT_EQ(r0[7], 0);
  EXPECT_EQ(r0[11], 0);
  EXPECT_EQ(r0[15], 0.5f);
  EXPECT_EQ(r1[3], 1);
  EXPECT_EQ(r1[7], 1);
  EXPECT_EQ(r1[11], 1);
  EXPECT_EQ(r1[15], 1);
  EXPECT_EQ(r0[12], 1);  // translation untouched
  EXPECT_EQ(r0[14], 3);
  b.Clear();
  EXPECT_EQ(b.instance_count, 0);
  EXPECT_EQ(b.maxinstances, 4);
}

TEST(Batch, InstanceTextureRows) {
  EXPECT_EQ(InstanceTextureRows(5, 1), 64);
  EXPECT_EQ(InstanceTextureRows(100, 1), 128);
}

using Batches = RenderTest;

// 2500 coloured copies of one box: three instanced passes (1024, 1024, 452)
// give the same picture as 2500 single draws.
TEST_F(Batches, InstancedAndSingleDrawsGiveTheSameImage) {
  TCamera* cam = LookingCamera({0, 60, 0.01f}, {0, 0, 0});
  CameraClearColor(cam, {0, 0, 0, 1});
  AmbientLight({1, 1, 1});
  TMesh* box = Box({0, 0, 0}, {0.8f, 0.8f, 0.8f});
  HideEntity(box);
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 50; ++j) {
      TEntity* c = CopyEntity(box, 1);
      ShowEntity(c);
      PositionEntity(c, {i - 24.5f, 0, j - 24.5f}, 1);
      EntityColor(c, {i / 49.0f, j / 49.0f, float((i + j) % 2), 1});
    }
  Image images[2];
  const int instancing[2] = {1, 0};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(instancing[k]);
    SetInstancingForTests(instancing[k]);
    if (instancing[k] && !InstancingSupported()) GTEST_SKIP() << "no instancing on this driver";
    images[k] = Frame();
    images[k].Dump(instancing[k] ? "instanced" : "single");
    EXPECT_EQ(world->MeshesDrawn, 2500);
    EXPECT_EQ(world->BatchesDrawn, 1);
    EXPECT_EQ(world->BatchPassesDrawn, instancing[k] ? 3 : 1);
  }
  SetInstancingForTests(1);
  ASSERT_EQ(images[0].rgba.size(), images[1].rgba.size());
  int differing = 0;
  for (size_t i = 0; i < images[0].rgba.size(); ++i) differing += images[0].rgba[i] != images[1].rgba[i];
  EXPECT_EQ(differing, 0);
  // The colours reached the picture: the far corner box is red-ish, the near one green-ish.
  TVec3 corner = images[0].At(ScreenOf(cam, {24.5f, 0.4f, -24.5f}));
  EXPECT_GT(corner.x, 200);
  EXPECT_LT(corner.y, 40);
}

TEST_F(Batches, HiddenMeshDropsOutByOcclusionWithoutChangingTheImage) {
  LookingCamera({0, 5, -30}, {0, 5, 0});
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  RotateEntity(light, {60, 20, 0}, 1);
  Box({0, 5, 0}, {40, 20, 1});  // the wall
  TMesh* hidden = Box({0, 5, 10}, {2, 2, 2});
  TMesh* visible = Box({8, 5, -5}, {2, 2, 2});
  EntityOcclusionMode(hidden, 1);
  EntityOcclusionMode(visible, 1);
  OcclusionCulling(1);
  // Later frames keep their shadow maps (nothing moves), so the counts are
  // those of the G-buffer: the wall, the visible box and the hidden one until
  // its query answers.
  Image first = Frame();
  EXPECT_GT(world->MeshesDrawn, 3) << "the first frame also draws the shadow maps";
  Image later;
  for (int i = 0; i < 3; ++i) later = Frame();
  EXPECT_EQ(world->MeshesDrawn, 2) << "the box behind the wall is culled once its query answered";
  EXPECT_GT(world->queriesperformed, 0);
  ASSERT_EQ(first.rgba.size(), later.rgba.size());
  EXPECT_EQ(first.rgba, later.rgba);
  // Moving it out from behind the wall brings it back.
  PositionEntity(hidden, {-15, 5, -5}, 1);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(world->MeshesDrawn, 3);
  OcclusionCulling(0);
}

}  // namespace
}  // namespace render_test
