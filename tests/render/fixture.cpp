/*
 * Starts the engine and a hidden window once per process, gives each test a fresh world with fixed
 * render settings, and renders deferred frames: RenderWorld into a G-buffer, then RenderLights
 * into the back buffer, read back as RGBA bytes. TearDown checks for GL errors, makes the back
 * buffer current, releases the G-buffer and every buffer passed to Own, and frees the world last.
 * Image reads clamp coordinates to the picture's edges.
 */
#include "tests/render/fixture.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>

#include "engine/assets/module.h"
#include "engine/assets/texture.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/render/internal.h"
#include "engine/render/module.h"
#include "engine/scene/module.h"

namespace render_test {

TVec3 Image::At(int x, int y) const {
  // Out-of-range coordinates read the nearest edge pixel, for example (-5, 300) in a 320 x 240
  // picture reads (0, 239).
  x = std::clamp(x, 0, w - 1);
  y = std::clamp(y, 0, h - 1);
  const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
  return {float(p[0]), float(p[1]), float(p[2])};
}

float Image::Luma(int x, int y) const {
  TVec3 c = At(x, y);
  // The plain mean of the three channels, so pure red 255 gives 85.
  return (c.x + c.y + c.z) / 3.0f;
}

void Image::Dump(const std::string& name) const {
  // Without VT_DUMP_FRAMES set, nothing is written.
  if (!std::getenv("VT_DUMP_FRAMES")) return;
  TPixmap pm = TPixmap::Create(w, h, TPixmap::kRGBA8888, 1);
  for (int y = 0; y < h; ++y) std::copy_n(&rgba[size_t(y) * w * 4], size_t(w) * 4, pm.Row(y));
  SavePixmap(pm, name + ".png");
}

void RenderTest::SetUpTestSuite() {
  // ready is set before the asserts below, so the engine and window are set up at most once per
  // process, even though each fixture's suite calls this.
  static bool ready = false;
  if (ready) return;
  ready = true;
  CoreModuleInit();
  PhysicsModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  RenderModuleInit();
  // A GL error inside a pass fails the test that caused it, naming the pass.
  SetGLErrorsFatal(1);
  SetSoundLibraryCheckOverride([] { return true; });
  ASSERT_TRUE(OpenWindow(kWindowW, kWindowH, 0, 60, kWindowHidden));
  const char* data = std::getenv("VT_DATA_DIR");
  ASSERT_NE(data, nullptr);
  RegisterAbstractPath(data);
}

void RenderTest::SetUp() {
  world = CreateWorld();
  ASSERT_NE(world, nullptr);
  SetShadowQuality(1);
  OcclusionCulling(0);
  SetInstancingForTests(1);
  AmbientLight({0.2f, 0.2f, 0.2f});
  // Clears an error flag left pending from earlier, so the check in TearDown reports this test's
  // errors.
  glGetError();
}

void RenderTest::TearDown() {
  ExpectNoGLError();
  // The back buffer is made current before the buffers below are released.
  SetBuffer(BackBuffer());
  if (gbuffer) gbuffer->Release();  // the creator's reference
  gbuffer = nullptr;
  for (TBuffer* b : owned) b->Release();
  owned.clear();
  FreeWorld(world);
}

TBuffer* RenderTest::GBuffer() {
  // Created on the first call and then reused by every Frame in the same test.
  if (!gbuffer) {
    gbuffer = CreateBuffer(kWindowW, kWindowH, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
    EXPECT_NE(gbuffer, nullptr);
  }
  return gbuffer;
}

Image RenderTest::Frame(int mask) {
  TBuffer* g = GBuffer();
  SetBuffer(g);
  RenderWorld(mask);
  SetBuffer(BackBuffer());
  // RenderLights reads the G-buffer while the back buffer is the target.
  RenderLights(g);
  Image img;
  img.rgba = BackBuffer()->GetPixels(&img.w, &img.h);
  ExpectNoGLError();
  return img;
}

void Aim(TEntity* e, const TVec3& dir) {
  const TVec3 d = dir.Normalize();
  // For dir (0, -1, 0), asin(-1) gives a pitch of 90 degrees and the yaw stays 0.
  const float pitch = -std::asin(d.y) * kRadToDeg;
  const float yaw = -std::atan2(d.x, d.z) * kRadToDeg;
  RotateEntity(e, {pitch, yaw, 0}, 1);
  // Fix the convention of yaw by checking the result once.
  if ((e->mat.K().Normalize() - d).Length() > 1e-3f) RotateEntity(e, {pitch, -yaw, 0}, 1);
}

TCamera* RenderTest::LookingCamera(const TVec3& pos, const TVec3& target) {
  TCamera* cam = CreateCamera(nullptr);
  PositionEntity(cam, pos, 1);
  Aim(cam, target - pos);
  CameraClearColor(cam, {0, 0, 1, 1});
  return cam;
}

TMesh* RenderTest::Floor(float size, float y) {
  TMesh* m = CreatePlane(nullptr);
  ScaleEntity(m, {size / 2, 1, size / 2});
  PositionEntity(m, {0, y, 0}, 1);
  return m;
}

TMesh* RenderTest::Box(const TVec3& pos, const TVec3& size) {
  TMesh* m = CreateCube(nullptr);
  ScaleEntity(m, size);
  PositionEntity(m, pos, 1);
  return m;
}

TVec3 ScreenOf(TCamera* cam, const TVec3& world) { return CameraUnproject(cam, world); }

void ExpectNoGLError() {
  GLenum e = glGetError();
  EXPECT_EQ(e, GLenum(GL_NO_ERROR)) << GLErrorName(int(e));
}

}  // namespace render_test
