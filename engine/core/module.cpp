#include "engine/core/module.h"

#include "engine/core/clock.h"

void InstallLogStream();  // log.cpp

void CoreModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  InstallLogStream();
  MilliSecs();  // starts the process clock
}
