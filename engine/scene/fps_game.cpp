// MakeFPSGame: shows the video about making a first-person game, through the
// desktop's URL handler. The address is fixed here and never comes from the
// caller, so the command cannot be steered into running anything else.
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "engine/core/log.h"
#include "engine/scene/world.h"

extern char** environ;

namespace {
// Placeholder page on a reserved domain until the project has its own.
constexpr const char* kFPSGameVideo = "https://example.org/vantrel/making-an-fps-game";
}  // namespace

void MakeFPSGame() {
  // No shell: the handler gets the address as its only argument.
  std::string program = "xdg-open", address = kFPSGameVideo;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    AppLog("MakeFPSGame: no URL handler (xdg-open) could be started.", kLogWarning);
    return;
  }
  // The handler may outlive this call; reap it without blocking the caller.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}
