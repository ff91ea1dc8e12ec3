// The registration list of the whole command layer, produced from the
// subsystem tables: what the script layer installs its global functions from.
#pragma once

#include <vector>

#include "engine/core/command_table.h"
#include "engine/vantrel.h"

// Calls visit(const TCommandInfo& info, R (*command)(A...)) once per table row,
// lowest layer first, with the command's typed function pointer, so a generic
// binder can convert arguments and result by their C++ types.
template <class Visitor>
void VisitCommands(Visitor&& visit) {
#define VT_COMMAND(...) visit(VT_COMMAND_INFO(__VA_ARGS__), VT_COMMAND_POINTER(__VA_ARGS__));
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/command_tables.inc"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
}

// The rows alone, in table order.
inline std::vector<TCommandInfo> CommandList() {
  std::vector<TCommandInfo> list;
  VisitCommands([&](const TCommandInfo& info, auto) { list.push_back(info); });
  return list;
}
