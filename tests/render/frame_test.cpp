// Whole frames through the command layer, read back from the window.
#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/pick/pick.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

using Frames = RenderTest;

TEST_F(Frames, LitFloorIsAmbientPlusDiffuseTimesNDotL) {
  TCamera* cam = LookingCamera({0, 10, 0.01f}, {0, 0, 0});
  Floor(100);
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  EntityColor(light, {0.5f, 0.5f, 0.5f, 1});
  const float angles[] = {90, 60, 30};
  for (float a : angles) {
    SCOPED_TRACE(a);
    RotateEntity(light, {a, 0, 0}, 1);
    Image img = Frame();
    img.Dump("lit_floor_" + std::to_string(int(a)));
    const float expected = 255 * (0.2f + 0.5f * std::sin(a * kDegToRad));
    TVec3 c = img.At(kWindowW / 2, kWindowH / 2);
    EXPECT_NEAR(c.x, expected, 4);
    EXPECT_NEAR(c.y, expected, 4);
    EXPECT_NEAR(c.z, expected, 4);
  }
  (void)cam;
}

TEST_F(Frames, BackgroundKeepsTheClearColour) {
  LookingCamera({0, 10, 0.01f}, {0, 0, 0});
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  RotateEntity(light, {90, 0, 0}, 1);
  Image img = Frame();
  TVec3 c = img.At(5, 5);
  EXPECT_LT(c.x, 3);
  EXPECT_GT(c.z, 250);
}

TEST_F(Frames, AmbientOnlyWithoutDirectionalLight) {
  LookingCamera({0, 10, 0.01f}, {0, 0, 0});
  Floor(100);
  AmbientLight({0.4f, 0.4f, 0.4f});
  Image img = Frame();
  EXPECT_NEAR(img.At(kWindowW / 2, kWindowH / 2).x, 0.4f * 255, 3);
}

// The game's order with a G-buffer larger than the window: a projection made
// with the back buffer current, between RenderWorld and RenderLights, must not
// move the lighting into a corner of the window.
TEST_F(Frames, ProjectionBetweenRenderWorldAndRenderLightsKeepsTheFrame) {
  TCamera* cam = LookingCamera({0, 10, 0.01f}, {0, 0, 0});
  Floor(100);
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  EntityColor(light, {0.5f, 0.5f, 0.5f, 1});
  RotateEntity(light, {90, 0, 0}, 1);
  TBuffer* big = Own(CreateBuffer(2 * kWindowW, 2 * kWindowH, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1));
  ASSERT_NE(big, nullptr);
  SetBuffer(big);
  RenderWorld(0);
  SetBuffer(BackBuffer());
  CameraProject(cam, {kWindowW / 2.0f, kWindowH / 2.0f, 5});
  CameraPick(cam, {kWindowW / 2.0f, kWindowH / 2.0f, 20});
  RenderLights(big);
  Image img;
  img.rgba = BackBuffer()->GetPixels(&img.w, &img.h);
  ExpectNoGLError();
  const float lit = 255 * (0.2f + 0.5f);
  const int points[][2] = {
      {kWindowW / 2, kWindowH / 2}, {4, 4}, {kWindowW - 5, 4}, {4, kWindowH - 5}, {kWindowW - 5, kWindowH - 5}};
  for (auto& p : points) EXPECT_NEAR(img.At(p[0], p[1]).x, lit, 6) << p[0] << "," << p[1];
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// After RenderLights the target holds the scene's depth (the light volumes
// and whatever is drawn after them test against it): each pixel has the
// depth of the G-buffer texel it shows, whether a directional light's pass
// or the ambient pass composed the frame, for a G-buffer of the window's
// size and for a larger one stretched over it.
TEST_F(Frames, LightingLeavesTheSceneDepthInTheTarget) {
  LookingCamera({0, 6, -10}, {0, 0, 0});
  Floor(100);
  Box({0, 1, 0}, {1, 1, 1});
  Box({-3, 2, 4}, {1, 2, 1});
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  Aim(sun, {1, -1, 0.5f});
  for (const int gw : {kWindowW, 400})
    for (const bool directional : {true, false}) {
      SCOPED_TRACE(testing::Message() << gw << (directional ? " directional" : " ambient"));
      directional ? ShowEntity(sun) : HideEntity(sun);
      const int gh = gw * kWindowH / kWindowW;
      TBuffer* g = Own(CreateBuffer(gw, gh, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1));
      ASSERT_NE(g, nullptr);
      SetBuffer(g);
      RenderWorld(0);
      SetBuffer(BackBuffer());
      RenderLights(g);
      std::vector<float> target(size_t(kWindowW) * kWindowH), scene(size_t(gw) * gh);
      glReadPixels(0, 0, kWindowW, kWindowH, GL_DEPTH_COMPONENT, GL_FLOAT, target.data());
      glBindTexture(GL_TEXTURE_2D, g->depthbuffer->Index());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, scene.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      ExpectNoGLError();
      int wrong = 0, covered = 0;
      for (int y = 0; y < kWindowH; ++y)
        for (int x = 0; x < kWindowW; ++x) {
          const int sx = (2 * x + 1) * gw / (2 * kWindowW), sy = (2 * y + 1) * gh / (2 * kWindowH);
          const float want = scene[size_t(sy) * gw + sx], got = target[size_t(y) * kWindowW + x];
          covered += want < 1.0f;
          wrong += std::fabs(want - got) > 1e-6f;
        }
      EXPECT_GT(covered, kWindowW * kWindowH / 2) << "the scene fills most of the view";
      EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace render_test
