// DebugPhysics draws the bodies' collision shapes as lines.
#include "engine/bodies/body.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

using DebugPhysicsFrames = RenderTest;

// Pixels that differ from the clear colour.
int Drawn(const Image& img) {
  int n = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const TVec3 c = img.At(x, y);
      if (c.x > 20 || c.y > 20 || c.z < 235) ++n;
    }
  return n;
}

TEST_F(DebugPhysicsFrames, BodyShapesAppearOnlyWhenAsked) {
  TCamera* cam = LookingCamera({0, 0, -6}, {0, 0, 0});
  TBody* box = CreateBodyBox(2, 2, 2);
  ASSERT_NE(box, nullptr);
  DebugPhysics(0);
  EXPECT_EQ(Drawn(Frame()), 0);
  DebugPhysics(1);
  Image img = Frame();
  DebugPhysics(0);
  img.Dump("debug_physics_box");
  EXPECT_GT(Drawn(img), 50);
  // The front face's corners lie on its outline: drawn there, not far inside.
  const TVec3 corner = ScreenOf(cam, {1, 1, -1});
  // A point of the front face away from every projected edge and diagonal.
  const TVec3 inside = ScreenOf(cam, {0.45f, 0.1f, -1});
  bool nearCorner = false;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const TVec3 c = img.At(int(corner.x) + dx, int(corner.y) + dy);
      nearCorner |= c.x > 20 || c.y > 20 || c.z < 235;
    }
  EXPECT_TRUE(nearCorner);
  const TVec3 mid = img.At(inside);
  EXPECT_TRUE(mid.x <= 20 && mid.y <= 20 && mid.z >= 235) << "the face itself is not filled";
  // A hidden body is not drawn.
  HideEntity(box);
  DebugPhysics(1);
  EXPECT_EQ(Drawn(Frame()), 0);
  DebugPhysics(0);
}

}  // namespace
}  // namespace render_test
