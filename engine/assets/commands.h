// Declarations of the assets commands, produced from assets/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"
#include "engine/core/math.h"

// Forward declarations let the commands name these pointer types without including their headers.
class TEntity;
class TMesh;
class TSurface;
class TTexture;
class TMaterial;
class TMaterialReference;
class TShader;
typedef void (*TMaterialCallback)(TMaterial* material);

// Each VT_COMMAND entry of the .def expands into a declaration, and its notes expand to nothing.
#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/assets/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
