// MakeFPSGame: shows the video about making a first-person game, through the
// desktop's URL handler. The address is fixed here and never comes from the
// caller, so the command cannot be steered into running anything else.
#include <string>

#include "engine/core/log.h"
#include "engine/core/platform/os.h"
#include "engine/scene/world.h"

namespace {
// Placeholder page on a reserved domain until the project has its own.
constexpr const char* kFPSGameVideo = "https://example.org/vantrel/making-an-fps-game";
}  // namespace

void MakeFPSGame() {
  // No shell: the handler gets the address as its only argument.
  if (!vtplatform::OpenURL(kFPSGameVideo))
    AppLog("MakeFPSGame: no URL handler (xdg-open) could be started.", kLogWarning);
}
