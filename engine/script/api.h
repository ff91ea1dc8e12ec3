// The script API: every Script command of the command tables as a global
// function, engine objects as userdata with members looked up through their
// class chain, and the conversions between Lua values and engine values.
#pragma once

#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"

struct lua_State;

// Installs the globals, constructors and the object metatable into a state.
void InstallScriptApi(lua_State* L);
// Pushes an engine object (nil for null); one object has one script value per
// state while that value lives, so == is identity.
void PushScriptObject(lua_State* L, TObject* object);
// Pushes a vector as a new script value.
void PushScriptValue(lua_State* L, const TVec3& value);
// The object a script value stands for; null for nil or a non-object.
TObject* ScriptObjectAt(lua_State* L, int index);
// A Lua value read as an integer: booleans 1/0, numbers rounded half to even.
int ScriptInteger(lua_State* L, int index);
// Adds a global function to a state: for programs that offer scripts more
// functions of their own (the player's window and exit functions).
void AddScriptFunction(lua_State* L, const char* name, int (*function)(lua_State*));
// The name of a class whose members a script can use, as the member tables
// know it; "" for a class that answers only the root members.
std::string ScriptClassName(TObject* object);

// The registration list as data: the generated global functions (className
// empty) and each class's own methods and fields, in registration order.
struct TScriptMember {
  std::string className;
  std::string name;
  bool field;
};
std::vector<TScriptMember> ScriptApiMembers();
