// Models in real frames: the visibility walk picks each model's level for the
// camera, and only that level's copy is drawn.
#include "tests/models/fixture.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

using ModelFrames = RenderTest;

TEST_F(ModelFrames, TheCameraWalkShowsTheLevelForItsDistance) {
  models_test::ScratchDir dir;
  dir.CopyModelFolder();
  AmbientLight({1, 1, 1});
  TModel* model = LoadModel(dir.File("m.gmf"));
  ASSERT_NE(model, nullptr);
  // Level 0 red, level 1 green; level 0 up to 5 units.
  EntityColor(model->LODEntity[0], {1, 0, 0, 1});
  EntityColor(model->LODEntity[1], {0, 1, 0, 1});
  SetModelLODDistance(model, 5, 0);
  TCamera* cam = LookingCamera({0, 0.5f, -3}, {0, 0.5f, 0});
  struct Case {
    float z;
    int level;
  } cases[] = {{-3, 0}, {-8, 1}, {-3, 0}};
  for (const Case& c : cases) {
    PositionEntity(cam, {0, 0.5f, c.z}, 1);
    const Image img = Frame();
    img.Dump("model_lod_" + std::to_string(c.level));
    const TVec3 centre = img.At(kWindowW / 2, kWindowH / 2);
    EXPECT_EQ(model->currentLODEntity, model->LODEntity[c.level]) << "camera at z " << c.z;
    if (c.level == 0) {
      EXPECT_GT(centre.x, 150) << "red level 0 at z " << c.z;
      EXPECT_LT(centre.y, 60);
    } else {
      EXPECT_GT(centre.y, 150) << "green level 1 at z " << c.z;
      EXPECT_LT(centre.x, 60);
    }
    EXPECT_LT(centre.z, 60) << "the model covers the blue background";
  }
}

}  // namespace
}  // namespace render_test
