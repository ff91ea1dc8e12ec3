// The program-wide store of named values shared by scripts and the engine.
// Each name carries a number, a string and an object at once; names are exact
// (case counts); a name whose three values are all empty is removed.
#pragma once

#include <string>

#include "engine/core/object.h"

#include "engine/core/commands.h"  // SetGlobalNumber ... GetGlobalObject
// Whether a record exists for the name.
bool HasGlobal(const std::string& name);
