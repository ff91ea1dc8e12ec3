// Declarations of the pick commands, produced from pick/commands.def.
#pragma once

#include "engine/core/command_table.h"
#include "engine/core/math.h"
#include "engine/core/object.h"

class TEntity;
class TCamera;
class TPick;
// Returns 0 to let the pick pass through the entity. It may start picks of
// its own: each pick keeps its state in its own context.
using TPickFilter = int (*)(TEntity* entity);

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/pick/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
