// Declarations of the platform commands, produced from platform/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/core/platform/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
