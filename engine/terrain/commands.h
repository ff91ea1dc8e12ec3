// Declarations of the terrain commands, produced from terrain/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

class TEntity;
class TTerrain;
class TShader;
class TTexture;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/terrain/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
