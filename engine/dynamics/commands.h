// Declarations of the dynamics commands, produced from dynamics/commands.def.
#pragma once

#include "engine/core/command_table.h"
#include "engine/core/math.h"

class TController;
class TEntity;
class TJoint;
class TVehicle;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/dynamics/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
