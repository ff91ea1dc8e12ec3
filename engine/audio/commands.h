// Declarations of the audio commands, produced from audio/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

class TSound;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/audio/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
