// Declarations of the script commands, produced from script/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

class TScriptList;
class TListEnumWrapper;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/script/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
