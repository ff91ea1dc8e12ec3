#include "tests/models/fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/assets/module.h"
#include "engine/audio/audio.h"
#include "engine/core/module.h"
#include "engine/physics/module.h"
#include "engine/scene/module.h"

namespace models_test {

namespace {

class EngineEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("VT_NO_DIALOGS", "1", 1);
    CoreModuleInit();
    PhysicsModuleInit();
    SceneModuleInit();
    AssetsModuleInit();
    SetSoundLibraryOverride([] { return true; });
  }
};
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace

ScratchDir::ScratchDir() {
  std::random_device rd;
  path = std::filesystem::temp_directory_path() / ("vt_models_" + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(path / name, std::ios::binary) << text;
}

void ScratchDir::CopyModelFolder() const {
  for (const char* f : {"m.gmf", "mlod1.gmf", "m.ini", "m.phy"})
    std::filesystem::copy_file(std::filesystem::path(VT_TEST_MODEL_DIR) / f, path / f);
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void ModelTest::SetUp() {
  world = CreateWorld();
  ASSERT_NE(world, nullptr);
}

void ModelTest::TearDown() {
  FreeWorld(world);
  ModelDetail(0);
}

}  // namespace models_test
