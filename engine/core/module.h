// Start-up of the engine foundation (idempotent): installs the log stream as
// standard output, the run-time error exit, the clock's timer, the path index
// and the embedded files registered so far.
#pragma once

void CoreModuleInit();
