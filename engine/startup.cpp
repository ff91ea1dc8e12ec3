// Sets the engine's modules up before the program's own code runs, in the
// order of the layer map, lowest first: the log stream and abstract paths, the
// physics and sound libraries, the scene, the loader registries, then the back
// buffer and the renderer's service for the scene, and the sound sources.
#include "engine/assets/module.h"
#include "engine/audio/module.h"
#include "engine/core/module.h"
#include "engine/core/platform/platform.h"
#include "engine/effects/module.h"
#include "engine/physics/module.h"
#include "engine/render/module.h"
#include "engine/scene/module.h"
#include "engine/scene/services.h"
#include "engine/sound/module.h"

#include <ios>

namespace {
// The scene layer does not link the platform; it reaches the message box here.
class PlatformMessageBox final : public TMessageBoxService {
 public:
  void ShowSerious(const char*, const char* text) override { Notify(text, true); }
};

// The log stream wraps std::cout, which must exist before the modules start;
// this unit's initializers may run before the standard library's own.
const std::ios_base::Init iostreamInit;

struct EngineStartup {
  EngineStartup() {
    CoreModuleInit();
    PhysicsModuleInit();
    AudioModuleInit();
    SceneModuleInit();
    static PlatformMessageBox messageBox;
    SetMessageBoxService(&messageBox);
    AssetsModuleInit();
    RenderModuleInit();
    EffectsModuleInit();
    SoundModuleInit();
  }
};
const EngineStartup engineStartup;
}  // namespace
