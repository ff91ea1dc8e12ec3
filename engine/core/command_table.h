// The command tables. Every public command is declared once, in the
// commands.def table of its subsystem, as
//
//   VT_COMMAND(Kind, ReturnType, Name, "One-line description.", (type, name), (type, name, default)...)
//
// Kind is Script (a global function of the script API under this name) or
// Native (for C++ only: another overload of a Script command, or a command
// whose arguments a script cannot pass). Overloads are simply declared once
// each; at most one of them is Script. A default is written as C++; keep
// macros out of it, since the reference shows its text as written.
//
// A table has no includes and no guard. Whoever includes it defines
// VT_COMMAND first and undefines it after:
//   - the subsystem's commands.h: VT_COMMAND_DECLARATION (the C++ declarations);
//   - engine/command_list.h: the registration list with typed function pointers;
//   - tools/commanddoc: the generated reference docs/commands.md.
// engine/command_tables.inc lists the tables in layer order.
//
// A command may also have a note, in a row of its own after the command's:
//
//   VT_COMMAND_NOTE(Name, "How the command differs from what a reader would expect, and why.")
//
// Only the reference shows notes; every includer defines VT_COMMAND_NOTE too
// (VT_COMMAND_NOTE_IGNORED where notes play no part). A note naming no
// command of its table stops the reference generator.
#pragma once

#include <limits>
#include <string>
#include <vector>

// Arguments that name a file. To C++ they are plain texts; the script binding
// knows them by these type names and checks what a script names before the
// command sees it (engine/core/paths.h: ScriptReadPath, ScriptSavePath).
using TFilePath = const std::string&;  // a file (or directory) that is read
using TSavePath = const std::string&;  // a file that is written

// Default of the omitted components of Vec2, Vec3 and Vec4.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// VT_CMD_MAP(m, (a...), (b...)) gives "m(a...), m(b...)": the arguments of a
// table row are mapped one by one, whatever their number.
#define VT_CMD_PARENS ()
#define VT_CMD_EXPAND(...) VT_CMD_EXPAND3(VT_CMD_EXPAND3(VT_CMD_EXPAND3(VT_CMD_EXPAND3(__VA_ARGS__))))
#define VT_CMD_EXPAND3(...) VT_CMD_EXPAND2(VT_CMD_EXPAND2(VT_CMD_EXPAND2(VT_CMD_EXPAND2(__VA_ARGS__))))
#define VT_CMD_EXPAND2(...) VT_CMD_EXPAND1(VT_CMD_EXPAND1(VT_CMD_EXPAND1(VT_CMD_EXPAND1(__VA_ARGS__))))
#define VT_CMD_EXPAND1(...) __VA_ARGS__
#define VT_CMD_MAP(m, ...) __VA_OPT__(VT_CMD_EXPAND(VT_CMD_MAP_STEP(m, __VA_ARGS__)))
#define VT_CMD_MAP_STEP(m, a, ...) m a __VA_OPT__(, VT_CMD_MAP_AGAIN VT_CMD_PARENS(m, __VA_ARGS__))
#define VT_CMD_MAP_AGAIN() VT_CMD_MAP_STEP

// Views of one argument (type, name[, default]).
#define VT_CMD_ARG_DECL(type, name, ...) type name __VA_OPT__(= __VA_ARGS__)
#define VT_CMD_ARG_TYPE(type, name, ...) type
#define VT_CMD_ARG_INFO(type, name, ...) \
  TCommandArg { #type, #name, VtCommandDefault(__VA_OPT__(#__VA_ARGS__)) }

// The view of a note row for every includer but the reference.
#define VT_COMMAND_NOTE_IGNORED(name, text)

// The declaration view.
#define VT_COMMAND_DECLARATION(kind, ret, name, description, ...) ret name(VT_CMD_MAP(VT_CMD_ARG_DECL, __VA_ARGS__));

// The description view of one row, as the registration list and the reference
// generator read it; `subsystem` is VT_CMD_SUBSYSTEM, set around each table.
#define VT_COMMAND_INFO(kind, ret, name, description, ...)                                                       \
  TCommandInfo {                                                                                                 \
#name, VT_CMD_SUBSYSTEM, #ret, description, TCommandKind::kind, { VT_CMD_MAP(VT_CMD_ARG_INFO, __VA_ARGS__) } \
  }

// The typed function pointer of one row (picks the right overload).
#define VT_COMMAND_POINTER(kind, ret, name, description, ...) \
  static_cast<ret (*)(VT_CMD_MAP(VT_CMD_ARG_TYPE, __VA_ARGS__))>(&name)

enum class TCommandKind { Script, Native };

struct TCommandArg {
  const char* type;
  const char* name;
  const char* defaultValue;  // null when the argument is required
};
constexpr const char* VtCommandDefault() { return nullptr; }
constexpr const char* VtCommandDefault(const char* text) { return text; }

// A note row as data, for the reference.
struct TCommandNote {
  const char* name;
  const char* subsystem;
  const char* text;
};

// One row of a table as data, for the registration list and the reference.
struct TCommandInfo {
  const char* name;
  const char* subsystem;
  const char* returnType;
  const char* description;
  TCommandKind kind;
  std::vector<TCommandArg> args;
};
