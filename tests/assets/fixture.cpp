/*
 * Brings the engine up once per test process and gives each test a throwaway directory.
 * EnsureEngine starts the modules, opens a hidden 64 by 64 window, loads GLEW and creates a world.
 * Two flags cache its first result, so HaveGL and the global environment's SetUp return it without
 * repeating set-up. ScratchDir adds a random number to its tag for a unique name, and its
 * destructor removes the directory with everything in it.
 */
#include "tests/assets/fixture.h"

#include <GL/glew.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/anim/module.h"
#include "engine/assets/module.h"
#include "engine/audio/audio.h"
#include "engine/core/module.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"

namespace assets_test {

namespace {
bool gReady = false;
bool gGL = false;
}  // namespace

bool EnsureEngine() {
  // gReady is set before any set-up step, so a failed window or GLEW load is never retried and
  // later calls just return false.
  if (gReady) return gGL;
  gReady = true;
  // Message boxes would wait for a click under the virtual display.
  setenv("VT_NO_DIALOGS", "1", 1);
  CoreModuleInit();
  PhysicsModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  AnimModuleInit();
  SetSoundLibraryOverride([] { return true; });
  // glewExperimental must be set before glewInit. If the window fails, gGL stays false, but the
  // world below is still created.
  if (OpenWindow(64, 64, 0, 60, kWindowHidden)) {
    glewExperimental = GL_TRUE;
    gGL = glewInit() == GLEW_OK;
  }
  TWorld* w = CreateWorld();
  if (w) w->AddRef();
  return gGL;
}

bool HaveGL() { return EnsureEngine(); }

ScratchDir::ScratchDir(const std::string& tag) {
  std::random_device rd;
  // The random suffix keeps two runs with the same tag from sharing a directory.
  path = std::filesystem::temp_directory_path() / ("vt_assets_" + tag + "_" + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports failure in ec instead of throwing from the destructor.
  std::filesystem::remove_all(path, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& text) const {
  // Parent directories are created first, so a name may contain subdirectories such as a/b.txt.
  std::filesystem::create_directories((path / name).parent_path());
  std::ofstream(path / name, std::ios::binary) << text;
}

void ScratchDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::filesystem::create_directories((path / name).parent_path());
  std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Sets the engine up before any test runs.
class EngineEnvironment : public testing::Environment {
 public:
  void SetUp() override { EnsureEngine(); }
};
// Registering at static initialisation hands the environment to gtest, which calls its SetUp
// before the first test.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace assets_test
