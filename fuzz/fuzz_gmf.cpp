// Feeds arbitrary bytes to the GMF reader, bones and animation keys
// included: it must answer with a mesh or null, never crash, hang or
// allocate without bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/anim/module.h"
#include "engine/assets/gmf.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/core/module.h"
#include "engine/physics/module.h"
#include "engine/scene/entity.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setenv("VT_NO_DIALOGS", "1", 1);
    CoreModuleInit();
    PhysicsModuleInit();
    SceneModuleInit();
    AssetsModuleInit();
    AnimModuleInit();
    SetSoundLibraryCheckOverride([] { return true; });
    TWorld* w = CreateWorld();
    if (w) w->AddRef();
    return w != nullptr;
  }();
  if (!ready) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (TMesh* m = LoadGMFBytes(bytes, "/nonexistent")) FreeEntity(m);
  return 0;
}
