// Sets the engine's modules up before the program's own code runs, in the
// order of the layer map, lowest first: the log stream and abstract paths, the
// physics and sound libraries, the scene, the loader registries, the GMF
// reader's bones and keys, then the back buffer and the renderer's service for
// the scene, the sound sources, and the script host.
#include "engine/anim/module.h"
#include "engine/assets/module.h"
#include "engine/audio/module.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/effects/module.h"
#include "engine/physics/module.h"
#include "engine/render/module.h"
#include "engine/scene/module.h"
#include "engine/scene/services.h"
#include "engine/script/module.h"
#include "engine/sound/module.h"
#include "engine/terrain/module.h"
#include "engine/terrain/vegetation.h"

#include <ios>

#ifndef VT_DATA_DIR
#define VT_DATA_DIR ""
#endif
extern "C" const char* VtInstalledDataDir() __attribute__((weak));
// Referenced by the installed package's link options, so the linker keeps this
// unit when it comes from an archive.
extern "C" const int vt_startup_anchor = 1;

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
    // An installed engine's shaders: the CMake package compiles the directory
    // below its own prefix into the program (VtInstalledDataDir), a pkg-config
    // build uses the one fixed when the engine was configured, and
    // VANTREL_DATA_DIR overrides both. Programs in the build tree have none.
    RegisterDataDirectory(VtInstalledDataDir ? VtInstalledDataDir() : VT_DATA_DIR);
    PhysicsModuleInit();
    AudioModuleInit();
    SceneModuleInit();
    static PlatformMessageBox messageBox;
    SetMessageBoxService(&messageBox);
    AssetsModuleInit();
    AnimModuleInit();
    RenderModuleInit();
    TerrainModuleInit();
    VegetationModuleInit();
    EffectsModuleInit();
    SoundModuleInit();
    ScriptModuleInit();
  }
};
const EngineStartup engineStartup;
}  // namespace
