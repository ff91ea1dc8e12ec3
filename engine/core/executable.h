// Where the running program lies, as the system tells it.
#pragma once

#include <string>

// Full path of the running program, with "/" separators ("" when unknown).
std::string ExecutablePath();
