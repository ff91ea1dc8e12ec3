// Declarations of the render commands, produced from render/commands.def.
#pragma once

#include <string>

#include "engine/core/command_table.h"
#include "engine/core/geometry.h"
#include "engine/core/math.h"

class TEntity;
class TTexture;
class TBuffer;
class TCamera;
class TLight;
class TPointLight;
class TSpotLight;
class TDirectionalLight;
class TGLFont;

// Each VT_COMMAND line of commands.def expands to its declaration and each note line is ignored.
// Both macros are undefined afterwards so the file can be expanded again elsewhere.
#define VT_COMMAND VT_COMMAND_DECLARATION
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/render/commands.def"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
