// Declarations of the core commands, produced from core/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"

struct TVec2;
struct TVec3;
struct TVec4;
struct TQuat;
struct TPlane;
struct TLine;
class TObject;

#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/core/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
