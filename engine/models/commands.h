// Declarations of the model commands, produced from models/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"
#include "engine/core/math.h"

class TEntity;
class TModel;
class TModelRef;
class TPivot;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/models/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
