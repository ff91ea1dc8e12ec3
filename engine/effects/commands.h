// Declarations of the effects commands, produced from effects/commands.def.
#pragma once

#include "engine/core/command_table.h"
#include "engine/core/math.h"

class TEntity;
class TEmitter;
class TCorona;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/effects/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
