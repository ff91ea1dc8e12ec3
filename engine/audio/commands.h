// Declarations of the audio commands, produced from audio/commands.def.
#pragma once

#include "engine/core/command_table.h"

#define VT_COMMAND VT_COMMAND_DECLARATION
#include "engine/audio/commands.def"
#undef VT_COMMAND
