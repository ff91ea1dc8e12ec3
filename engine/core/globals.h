// The program-wide store of named values shared by scripts and the engine.
// Each name carries a number, a string and an object at once; names are exact
// (case counts); a name whose three values are all empty is removed.
#pragma once

#include <string>

#include "engine/core/object.h"

void SetGlobalNumber(const std::string& name, float value);
float GetGlobalNumber(const std::string& name);
void SetGlobalString(const std::string& name, const std::string& value);
std::string GetGlobalString(const std::string& name);
// The store keeps a reference to the object while it is stored.
void SetGlobalObject(const std::string& name, TObject* value);
TObject* GetGlobalObject(const std::string& name);
// Whether a record exists for the name.
bool HasGlobal(const std::string& name);
