// The engine modules the models layer needs, set up once before any test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/assets/module.h"
#include "engine/audio/audio.h"
#include "engine/core/module.h"
#include "engine/physics/module.h"
#include "engine/scene/module.h"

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
