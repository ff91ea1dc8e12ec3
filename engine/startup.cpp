// Sets the engine's modules up before the program's own code runs, lowest
// layer first: the log stream and abstract paths, then the loader registries,
// then the back buffer and the renderer's service for the scene.
#if HAVE_VT_CORE
#include "engine/core/module.h"
#endif
#if HAVE_VT_PHYSICS && __has_include("engine/physics/module.h")
#include "engine/physics/module.h"
#define VT_INIT_PHYSICS 1
#endif
#if HAVE_VT_AUDIO && __has_include("engine/audio/module.h")
#include "engine/audio/module.h"
#define VT_INIT_AUDIO 1
#endif
#if HAVE_VT_SCENE && __has_include("engine/scene/module.h")
#include "engine/scene/module.h"
#include "engine/scene/services.h"
#define VT_INIT_SCENE 1
#endif
#if HAVE_VT_PLATFORM
#include "engine/core/platform/platform.h"
#endif
#if HAVE_VT_ASSETS && __has_include("engine/assets/module.h")
#include "engine/assets/module.h"
#define VT_INIT_ASSETS 1
#endif
#if HAVE_VT_RENDER && __has_include("engine/render/module.h")
#include "engine/render/module.h"
#define VT_INIT_RENDER 1
#endif
#if HAVE_VT_PICK && __has_include("engine/pick/module.h")
#include "engine/pick/module.h"
#define VT_INIT_PICK 1
#endif

#include <ios>

namespace {
#if defined(VT_INIT_SCENE) && HAVE_VT_PLATFORM
// The scene layer does not link the platform; it reaches the message box here.
class PlatformMessageBox final : public TMessageBoxService {
 public:
  void ShowSerious(const char*, const char* text) override { Notify(text, true); }
};
#endif

// The log stream wraps std::cout, which must exist before the modules start;
// this unit's initializers may run before the standard library's own.
const std::ios_base::Init iostreamInit;

struct EngineStartup {
  EngineStartup() {
#if HAVE_VT_CORE
    CoreModuleInit();
#endif
#ifdef VT_INIT_PHYSICS
    PhysicsModuleInit();
#endif
#ifdef VT_INIT_AUDIO
    AudioModuleInit();
#endif
#ifdef VT_INIT_SCENE
    SceneModuleInit();
#if HAVE_VT_PLATFORM
    static PlatformMessageBox messageBox;
    SetMessageBoxService(&messageBox);
#endif
#endif
#ifdef VT_INIT_ASSETS
    AssetsModuleInit();
#endif
#ifdef VT_INIT_RENDER
    RenderModuleInit();
#endif
#ifdef VT_INIT_PICK
    PickModuleInit();
#endif
  }
};
const EngineStartup engineStartup;
}  // namespace
