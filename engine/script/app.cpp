/*
 * Functions that make lists and walks over them, turn a code into a one-character text, and open
 * the window, with 640 by 480 used for a width or height that is not positive.
 */
#include <lua5.1/lua.hpp>

#include "engine/core/platform/platform.h"
#include "engine/script/api.h"
#include "engine/script/commands.h"
#include "engine/script/lists.h"

TListEnumWrapper* ListEnum(TScriptList* list) {
  if (!list) return nullptr;
  auto* walk = new TListEnumWrapper;
  walk->Init(list);
  return walk;
}

TScriptList* CreateList() { return new TScriptList; }

// Only the low byte counts, so 321 gives the same text as 65.
std::string Chr(int code) { return std::string(1, static_cast<char>(code & 0xFF)); }

int Graphics(int width, int height, int depth, int hertz, int flags) {
  return OpenWindow(width > 0 ? width : 640, height > 0 ? height : 480, depth, hertz, flags) ? 1 : 0;
}
