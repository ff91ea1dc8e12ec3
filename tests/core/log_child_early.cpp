// Starts the engine from a static constructor, as the program's start-up unit
// does, before any unit that includes <iostream> has been initialised. Listed
// first among the child's sources so that it runs first.
#include "engine/core/module.h"

namespace {
struct EarlyStart {
  EarlyStart() { CoreModuleInit(); }
} earlyStart;
}  // namespace
