// Declarations of the sound source and listener commands, produced from sound/commands.def.
#pragma once

#include "engine/core/command_table.h"

class TEntity;
class TListener;
class TSound;
class TSource;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/sound/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
