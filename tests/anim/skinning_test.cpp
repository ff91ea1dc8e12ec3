// GPU skinning read back from real frames: a bar of two bones, bent by its
// keys, must cover the screen where the CPU-skinned positions project, in the
// G-buffer pass and in the shadow pass.
#include "tests/anim/fixture.h"

namespace anim_test {
namespace {

namespace gmf = vt::gmf;
using Skinning = AnimTest;
using render_test::Aim;
using render_test::Image;
using render_test::ScreenOf;

bool Background(const Image& img, const TVec3& s) {
  const TVec3 c = img.At(s);
  return c.x < 20 && c.y < 20 && c.z > 200;  // the camera's clear colour, blue
}

// Where the bind-pose point lands, skinned on the CPU with the mesh's
// matrices and the weights the rig gave it (all on one bone).
TVec3 CpuSkinned(const TMesh* m, int bone, const TVec3& p) { return SkinMatrix(m, bone).TimesPoint(p); }

TEST_F(Skinning, BentBarCoversWhereCpuSkinnedPointsProject) {
  gmf::RigShape shape;
  shape.halfWidth = 0.15f;
  shape.ringsPerBone = 4;
  shape.frames = 3;
  shape.bend = [](int bone, int frame) { return bone == 1 && frame == 1 ? -90.0f : 0.0f; };
  TMesh* bar = LoadMesh(Write(gmf::BuildBentTube(shape), "bar.gmf"));
  ASSERT_NE(bar, nullptr);
  TCamera* cam = LookingCamera({0, 1, -5}, {0, 1, 0});
  Animate(bar, 1);
  ASSERT_EQ(bar->animMatrix.size(), 32u);

  Image img = Frame();
  img.Dump("skinned_bar");
  // Points along the axis of each bone's stretch, in the bind pose.
  for (float y : {0.3f, 0.6f, 0.9f}) {
    const TVec3 s = ScreenOf(cam, CpuSkinned(bar, 0, {0, y, 0}));
    EXPECT_FALSE(Background(img, s)) << "first bone at " << y;
  }
  for (float y : {1.3f, 1.6f, 1.9f}) {
    const TVec3 bent = CpuSkinned(bar, 1, {0, y, 0});
    EXPECT_NEAR(bent.y, 1, 1e-4f);
    EXPECT_GT(std::fabs(bent.x), 0.25f);
    EXPECT_FALSE(Background(img, ScreenOf(cam, bent))) << "bent bone at " << y;
    EXPECT_TRUE(Background(img, ScreenOf(cam, {0, y, 0}))) << "nothing left where the unbent bar was, " << y;
  }

  // The shadow pass skins too: the bent part's shadow lies on the floor
  // below it, the mirrored place beside the bar stays lit.
  Floor(20, -0.01f);
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  Aim(sun, {0.1f, -1, 0.05f});
  EntityColor(sun, {0.6f, 0.6f, 0.6f, 1});
  TCamera* top = LookingCamera({0, 6, -3}, {0, 0, 0});
  HideEntity(cam);
  img = Frame();
  img.Dump("skinned_bar_shadow");
  const TVec3 d = sun->mat.K().Normalize();
  const TVec3 tip = CpuSkinned(bar, 1, {0, 1.75f, 0});
  const TVec3 shadow = tip + d * (tip.y / -d.y);
  const TVec3 lit{-shadow.x, 0, shadow.z};
  EXPECT_LT(img.Luma(ScreenOf(top, shadow)), img.Luma(ScreenOf(top, lit)) - 40);
  FreeEntity(bar);
}

TEST_F(Skinning, DrawBonesLinksEachBoneToItsParent) {
  gmf::RigShape shape;
  shape.bones = 3;
  TMesh* bar = LoadMesh(Write(gmf::BuildBentTube(shape), "bar.gmf"));
  ASSERT_NE(bar, nullptr);
  TCamera* cam = LookingCamera({0, 1.5f, -5}, {0, 1.5f, 0});
  CameraClearColor(cam, {0, 0, 0, 1});
  RotateEntity(bar, {0, 0, 90}, 1);  // the chain lies along x, the lines with it
  const TVec3 joint1 = GetChild(GetChild(bar, 1), 1)->mat.Translation();
  const TVec3 joint2 = GetChild(GetChild(GetChild(bar, 1), 1), 1)->mat.Translation();
  const TVec3 mid = (joint1 + joint2) * 0.5f, aside = mid + TVec3(0, 0.5f, 0);
  Frame();
  DrawBones(cam);
  Image img;
  img.rgba = BackBuffer()->GetPixels(&img.w, &img.h);
  img.Dump("bones");
  const TVec3 line = img.At(ScreenOf(cam, mid));
  EXPECT_GT(line.z, 200) << "blue over the bar";
  EXPECT_LT(line.x, 40);
  EXPECT_LT(img.At(ScreenOf(cam, aside)).z, 40) << "nothing beside the chain";
  FreeEntity(bar);
}

}  // namespace
}  // namespace anim_test
