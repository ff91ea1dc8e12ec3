// Shared by the animation tests: a world with the renderer's fixture, the
// animation module, skinned test models written to a scratch directory.
#pragma once

#include <filesystem>
#include <string>

#include "engine/anim/animation.h"
#include "engine/anim/module.h"
#include "tests/render/fixture.h"
#include "tools/gmf/rig.h"
#include "tests/common/log_capture.h"

namespace anim_test {

class AnimTest : public render_test::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    AnimModuleInit();
    dir = std::filesystem::temp_directory_path() / ("vt_anim_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    SetMeshConverterPrograms("fbx2gmf", "dae2fbx");  // a test may have changed them
    RenderTest::TearDown();
    if (!std::getenv("VT_KEEP_SCRATCH")) std::filesystem::remove_all(dir);
  }
  // Writes the tree as a GMF file in the scratch directory; its path.
  std::string Write(const vt::gmf::Node& node, const std::string& name) {
    std::string path = (dir / name).string(), err;
    EXPECT_TRUE(vt::gmf::WriteFile(node, path, &err)) << err;
    return path;
  }
  std::filesystem::path dir;
};

// The 16 floats of a bone's slot in the mesh's skinning array.
inline TMat4 SkinMatrix(const TMesh* m, int bone) {
  TMat4 s;
  std::copy_n(&m->animMatrix[size_t(bone) * 16], 16, s.Pointer());
  return s;
}

}  // namespace anim_test
