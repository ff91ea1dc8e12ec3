// A small program whose log the tests look at from outside: the log file is
// named after the executable, and run-time errors end the process.
#include <cstring>
#include <iostream>

#include "engine/core/log.h"
#include "engine/core/module.h"

int main(int argc, char** argv) {
  CoreModuleInit();
  const char* mode = argc > 1 ? argv[1] : "lines";
  if (std::strcmp(mode, "lines") == 0) {
    AppLog("plain");
    AppLog("careful", kLogWarning);
    std::cout << "through "
              << "cout" << std::endl;
    Print("last");
    return 0;
  }
  if (std::strcmp(mode, "error") == 0) {
    AppLog("before");
    AppLog("x", kLogWarning | kLogError);
    Print("never reached");
    return 0;
  }
  if (std::strcmp(mode, "throw") == 0) {
    Print("before");
    RuntimeError("Failed to create world.");
  }
  return 3;
}
