// Declarations of the vegetation commands, produced from vegetation_commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

class TEntity;

#define VT_COMMAND VT_COMMAND_DECLARATION
#include "engine/terrain/vegetation_commands.def"
#undef VT_COMMAND
