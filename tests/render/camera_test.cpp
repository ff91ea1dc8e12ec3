// Camera projection, project/unproject and the cull tests.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/render/fixture.h"

namespace render_test {
namespace {

using Cameras = RenderTest;

TEST_F(Cameras, ProjectAndUnprojectAreInverse) {
  TCamera* cam = LookingCamera({3, 4, 5}, {10, 0, 20});
  const TVec3 axisPoint = cam->mat.TimesPoint({0, 0, 10});
  const TVec3 centre = CameraUnproject(cam, axisPoint);
  EXPECT_NEAR(centre.x, kWindowW / 2.0f, 1e-3f);
  EXPECT_NEAR(centre.y, kWindowH / 2.0f, 1e-3f);
  EXPECT_NEAR(centre.z, 10, 1e-3f);
  const TVec3 back = CameraProject(cam, {kWindowW / 2.0f, kWindowH / 2.0f, 10});
  EXPECT_NEAR((back - axisPoint).Length(), 0, 1e-3f);
  const TVec3 pts[] = {{0, 0, 1}, {-4, 2, 30}, {7, -3, 12}};
  for (const TVec3& p : pts) {
    const TVec3 w = cam->mat.TimesPoint(p);
    const TVec3 again = CameraProject(cam, CameraUnproject(cam, w));
    EXPECT_NEAR((again - w).Length(), 0, 1e-3f);
  }
  // Screen y grows downwards: a point above the axis lies above the centre.
  EXPECT_LT(CameraUnproject(cam, cam->mat.TimesPoint({0, 1, 10})).y, kWindowH / 2.0f);
}

// A G-buffer of another shape than the window is stretched over it; window
// points still unproject onto what the window shows there.
TEST_F(Cameras, WindowPointsMatchAStretchedFrame) {
  TCamera* cam = LookingCamera({0, 40, 0.01f}, {0, 0, 0});
  AmbientLight({1, 1, 1});
  gbuffer = CreateBuffer(320, 320, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);  // square, the window is 4:3
  TMesh* marker = Box({10, 0, 12}, {1, 1, 1});
  EntityColor(marker, {1, 0, 0, 1});
  Image img = Frame();
  const TVec3 s = ScreenOf(cam, {10, 0.5f, 12});
  const TVec3 c = img.At(s);
  EXPECT_GT(c.x, 200) << "the marker is where the camera says it is";
  EXPECT_LT(c.z, 60);
  const TVec3 back = CameraProject(cam, {s.x, s.y, s.z});
  EXPECT_NEAR((back - TVec3{10, 0.5f, 12}).Length(), 0, 1e-2f);
}

TEST_F(Cameras, ZoomNarrowsTheView) {
  TCamera* cam = CreateCamera(nullptr);
  CameraZoom(cam, 2);
  EXPECT_FLOAT_EQ(cam->theta, 0.5f);
  EXPECT_NEAR(2 * std::atan(cam->theta) * kRadToDeg, 53.13f, 0.01f);
}

TEST_F(Cameras, CullTests) {
  TCamera* cam = LookingCamera({0, 0, 0}, {0, 0, 1});
  CameraRange(cam, 1, 100);
  cam->UpdateViewport();
  cam->UpdateFrustum();
  const struct {
    TVec3 p;
    float r;
    int culled;
  } cases[] = {{{0, 0, 50}, 0, 0},   {{0, 0, 150}, 0, 1},  {{0, 0, 150}, 60, 0}, {{0, 0, -5}, 0, 1},
               {{200, 0, 50}, 0, 1}, {{0, 0, 0.5f}, 0, 1}, {{0, 0, 0.5f}, 1, 0}};
  for (auto& c : cases)
    EXPECT_EQ(cam->CullsPoint(c.p, c.r), c.culled) << c.p.x << "," << c.p.y << "," << c.p.z << " r " << c.r;
  TAABB inside;
  inside.x0 = -1;
  inside.y0 = -1;
  inside.z0 = 10;
  inside.x1 = 1;
  inside.y1 = 1;
  inside.z1 = 12;
  inside.Update();
  EXPECT_EQ(cam->CountAABBPointsInFrustum(inside), 8);
  EXPECT_EQ(cam->CullsAABB(inside), 0);
  TAABB behind = inside;
  behind.z0 = -12;
  behind.z1 = -10;
  behind.Update();
  EXPECT_EQ(cam->CountAABBPointsInFrustum(behind), 0);
  EXPECT_EQ(cam->CullsAABB(behind), 1);
  // A clip plane culls too.
  SetCameraClipPlane(cam, 0, TPlane(0, 0, -1, 20));  // keeps z < 20
  EXPECT_EQ(cam->CullsPoint({0, 0, 50}, 0), 1);
  EXPECT_EQ(cam->CullsPoint({0, 0, 10}, 0), 0);
}

TEST_F(Cameras, ViewRangeCullsAtTheDistance) {
  TCamera* cam = LookingCamera({0, 0, 0}, {0, 0, 1});
  Frame();  // frustum and frame counter of a real draw
  const struct {
    float z;
    int culled;
  } cases[] = {{49.9f, 0}, {50, 1}};
  for (auto& c : cases) {
    TMesh* m = Box({0, 0, c.z}, {0.1f, 0.1f, 0.1f});
    EntityViewRange(m, 0, 50);
    AdvanceFrameCounter();
    EXPECT_EQ(EntityCulledBy(m, cam), c.culled) << c.z;
    FreeEntity(m);
  }
}

// The command asks the camera, so a box behind it or beyond its range is culled
// and one in view is not; a directional light is never culled.
TEST_F(Cameras, EntityCulledCommandAsksTheCamera) {
  TCamera* cam = LookingCamera({0, 0, 0}, {0, 0, 1});
  CameraRange(cam, 1, 100);
  Frame();
  const struct {
    TVec3 p;
    int culled;
  } cases[] = {{{0, 0, 20}, 0}, {{0, 0, -20}, 1}, {{0, 0, 300}, 1}, {{80, 0, 20}, 1}};
  for (auto& c : cases) {
    TMesh* m = Box(c.p, {0.5f, 0.5f, 0.5f});
    AdvanceFrameCounter();
    EXPECT_EQ(EntityCulled(m, cam), c.culled) << c.p.x << "," << c.p.z;
    FreeEntity(m);
  }
  TEntity* sun = CreateDirectionalLight(nullptr);
  PositionEntity(sun, {0, 0, -500}, 1);
  AdvanceFrameCounter();
  EXPECT_EQ(EntityCulled(sun, cam), 0);
}

// A camera mirrored on one axis draws with the other winding and must show
// the same lit floor, not its back.
TEST_F(Cameras, MirroredCameraStillSeesTheFloor) {
  TCamera* cam = LookingCamera({0, 10, 0.01f}, {0, 0, 0});
  Floor(100);
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  RotateEntity(light, {90, 0, 0}, 1);
  const float plain = Frame().Luma(kWindowW / 2, kWindowH / 2);
  ScaleEntity(cam, {-1, 1, 1});
  const float mirrored = Frame().Luma(kWindowW / 2, kWindowH / 2);
  EXPECT_NEAR(mirrored, plain, 2);
  EXPECT_GT(plain, 150);
}

// EntityCulled asks the tester the camera's own visibility walk uses, so for
// entities in and out of view the two agree (each deciding afresh).
TEST_F(Cameras, EntityCulledAgreesWithTheVisibilityWalk) {
  TCamera* cam = LookingCamera({0, 0, 0}, {0, 0, 1});
  CameraRange(cam, 1, 100);
  Frame();
  const struct {
    const char* name;
    TEntity* e;
    bool visible;
  } cases[] = {
      {"in view", Box({0, 0, 20}, {0.5f, 0.5f, 0.5f}), true},
      {"behind", Box({0, 0, -20}, {0.5f, 0.5f, 0.5f}), false},
      {"beyond the range", Box({0, 0, 300}, {0.5f, 0.5f, 0.5f}), false},
      {"aside", Box({80, 0, 20}, {0.5f, 0.5f, 0.5f}), false},
  };
  UpdateGroups(world);
  std::vector<TEntity*> walked;
  AdvanceFrameCounter();
  world->root->ForEachVisibleEntityDo(
      cam->VisibilityTester(), [](TEntity* e, void* d) { static_cast<std::vector<TEntity*>*>(d)->push_back(e); },
      &walked, CLASS_MESH);
  AdvanceFrameCounter();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(walked.begin(), walked.end(), c.e), c.visible ? 1 : 0);
    EXPECT_EQ(EntityCulled(c.e, cam), c.visible ? 0 : 1);
  }
}

// An entity grouped as a model, recording the cameras that ask it for its
// level of detail.
class TDetailProbe : public TEntity {
 public:
  TDetailProbe() {
    if (world) SetGroup(world->root, 0);
  }
  TList<TEntity>::Link AddToGroup(TGroup* g) override { return g->models.AddFirst(this); }
  TEntity* Copy(int recursive) override {
    auto* c = new TDetailProbe();
    CopyTo(c, recursive);
    return c;
  }
  void UpdateLOD(TEntity* camera) override { askedBy.push_back(camera); }
  std::vector<TEntity*> askedBy;
};

// The camera's walk asks the models of the groups it enters, once per frame;
// the shadow walks of lights do not.
TEST_F(Cameras, VisibilityWalkAsksModelsForTheirDetail) {
  TCamera* cam = LookingCamera({0, 10, -10}, {0, 0, 0});
  Floor(20);
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  RotateEntity(sun, {60, 0, 0}, 1);
  auto* model = new TDetailProbe();
  Frame();
  Frame();
  EXPECT_EQ(model->askedBy, (std::vector<TEntity*>{cam, cam}));
}

}  // namespace
}  // namespace render_test
