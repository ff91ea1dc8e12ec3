// Declarations of the body commands, produced from bodies/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"
#include "engine/core/math.h"

class TBody;
class TEntity;
class TSurface;

#define VT_COMMAND VT_COMMAND_DECLARATION
#include "engine/bodies/commands.def"
#undef VT_COMMAND
