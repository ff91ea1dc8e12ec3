// Declarations of the scene commands, produced from scene/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"
#include "engine/core/geometry.h"
#include "engine/core/math.h"

struct TAABB;
class TObject;
class TEntity;
class TPivot;
class TGroup;
class TWorld;
class TEntitySource;

// Selects the declaration expansion of VT_COMMAND and the ignored expansion of VT_COMMAND_NOTE for
// the .def list, then undefines both afterwards.
#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/scene/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
