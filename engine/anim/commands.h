// Declarations of the animation commands, produced from anim/commands.def.
#pragma once
#include <string>

#include "engine/core/command_table.h"
#include "engine/core/math.h"

class TEntity;
class TBone;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/anim/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
