// Declarations of the body commands, produced from bodies/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"
#include "engine/core/math.h"

class TBody;
class TEntity;
class TSurface;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/bodies/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
