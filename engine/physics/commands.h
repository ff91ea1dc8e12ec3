// Declarations of the physics commands, produced from physics/commands.def.
#pragma once

#include "engine/core/command_table.h"

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/physics/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
