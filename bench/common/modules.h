#pragma once
// The engine modules every benchmark above the scene needs, started the same
// way: no dialogs, and no sound device needed to make a world.
#include <cstdlib>

#include "engine/assets/module.h"
#include "engine/core/module.h"
#include "engine/physics/module.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"

inline void StartAssetModules() {
  setenv("VT_NO_DIALOGS", "1", 1);
  CoreModuleInit();
  PhysicsModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  SetSoundLibraryCheckOverride([] { return true; });
}
