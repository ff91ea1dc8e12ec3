// Declarations of the platform commands, produced from platform/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

#define VT_COMMAND VT_COMMAND_DECLARATION
#include "engine/core/platform/commands.def"
#undef VT_COMMAND
