// Writes the command reference docs/commands.md from the command tables and
// the script classes' member table, or
// checks that a committed copy is current.
//   commanddoc OUT.md            write the reference
//   commanddoc --check FILE.md   exit 1 with a message when FILE.md differs
// Only the tables' text is read here (no engine code is linked).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/command_table.h"

namespace {

std::vector<TCommandInfo> Rows() {
  std::vector<TCommandInfo> rows;
#define VT_COMMAND(...) rows.push_back(VT_COMMAND_INFO(__VA_ARGS__));
#define VT_COMMAND_NOTE VT_COMMAND_NOTE_IGNORED
#include "engine/command_tables.inc"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
  return rows;
}

std::vector<TCommandNote> Notes() {
  std::vector<TCommandNote> notes;
#define VT_COMMAND(...)
#define VT_COMMAND_NOTE(name, text) notes.push_back(TCommandNote{#name, VT_CMD_SUBSYSTEM, text});
#include "engine/command_tables.inc"
#undef VT_COMMAND
#undef VT_COMMAND_NOTE
  return notes;
}

// The note of a command of a subsystem, or "" (several notes of one command are joined).
std::string NoteOf(const std::vector<TCommandNote>& notes, const TCommandInfo& row) {
  std::string out;
  for (const TCommandNote& n : notes)
    if (std::string(n.name) == row.name && std::string(n.subsystem) == row.subsystem)
      out += (out.empty() ? "" : " ") + std::string(n.text);
  return out;
}

// A note must belong to a command of its own table.
std::string StrayNotes(const std::vector<TCommandNote>& notes, const std::vector<TCommandInfo>& rows) {
  std::string out;
  for (const TCommandNote& n : notes) {
    bool found = false;
    for (const TCommandInfo& r : rows)
      found = found || (std::string(n.name) == r.name && n.subsystem == std::string(r.subsystem));
    if (!found) out += std::string(" ") + n.subsystem + "/" + n.name;
  }
  return out;
}

// One row of the script classes' table (engine/script/members.def).
struct TMemberRow {
  const char* className;
  const char* base;  // classes only
  const char* kind;  // "class", "method", "field", "writable field"
  const char* name;  // the script name; for a class, its constructor
  const char* type;  // a method's result
  const char* description;
  std::vector<TCommandArg> args;
  std::string note;  // where the script layer differs on purpose, and why
};

// A note row belongs to the member row of its class and name above it.
void AddNote(std::vector<TMemberRow>& rows, const char* cls, const char* name, const char* note) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (std::string(it->className) == cls && std::string(it->name) == name && std::string(it->kind) != "class") {
      it->note += (it->note.empty() ? "" : " ") + std::string(note);
      return;
    }
  std::cerr << "members.def: a note for " << cls << "." << name << ", which has no row above it\n";
  std::exit(1);
}

// The script rules of global functions' parameters (engine/script/rules.def).
struct TRuleRow {
  const char* command;
  const char* parameter;
  const char* what;
  const char* reason;
};

std::vector<TRuleRow> RuleRows() {
  return {
#define VT_SCRIPT_TAKES_NIL(command, parameter, reason) {#command, #parameter, "takes nil (null)", reason},
#define VT_SCRIPT_KEEPS_DEFAULT(command, parameter, reason) \
  {#command, #parameter, "missing: the declared default, not zero", reason},
#include "engine/script/rules.def"
#undef VT_SCRIPT_TAKES_NIL
#undef VT_SCRIPT_KEEPS_DEFAULT
  };
}

std::vector<TMemberRow> MemberRows() {
  std::vector<TMemberRow> rows;
#define VT_SCRIPT_CLASS(cls, base, scriptName, constructor, description) \
  rows.push_back({#scriptName, #base, "class", #constructor, "", description, {}, {}});
#define VT_SCRIPT_METHOD(cls, ret, name, description, call, ...) \
  rows.push_back({#cls, "", "method", #name, #ret, description, {VT_CMD_MAP(VT_CMD_ARG_INFO, __VA_ARGS__)}, {}});
#define VT_SCRIPT_FIELD(cls, name, description, expr) \
  rows.push_back({#cls, "", "field", #name, "", description, {}, {}});
#define VT_SCRIPT_FIELD_RW(cls, name, description, expr) \
  rows.push_back({#cls, "", "writable field", #name, "", description, {}, {}});
#define VT_SCRIPT_FIELD_SET(cls, name, description, expr, param, call) \
  rows.push_back({#cls, "", "writable field", #name, "", description, {}, {}});
#define VT_SCRIPT_NOTE(cls, name, note) AddNote(rows, #cls, #name, note);
#include "engine/script/members.def"
#undef VT_SCRIPT_NOTE
#undef VT_SCRIPT_CLASS
#undef VT_SCRIPT_METHOD
#undef VT_SCRIPT_FIELD
#undef VT_SCRIPT_FIELD_RW
#undef VT_SCRIPT_FIELD_SET
  return rows;
}

// Table cells must not break the row.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return out;
}

std::string Arguments(const std::vector<TCommandArg>& args) {
  if (args.empty()) return "–";
  std::string out;
  for (const TCommandArg& a : args) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(a.type) + " " + a.name;
    if (a.defaultValue) out += std::string(" = ") + a.defaultValue;
    out += "`";
  }
  return Cell(out);
}

std::string Reference() {
  const std::vector<TCommandInfo> rows = Rows();
  const std::vector<TCommandNote> notes = Notes();
  std::ostringstream md;
  md << "# Command reference\n\n"
     << "Generated from the command tables `engine/*/commands.def` by `tools/commanddoc`; do not edit by hand.\n"
     << "After changing a table: `cmake --build build --target update_commands_doc`, then commit this file.\n\n"
     << "Commands marked *C++ only* are not global functions of the script API (an overload of a script\n"
     << "command, or arguments a script cannot pass). A *Note* says how a command differs from what one\n"
     << "might expect of it, and why.\n\n"
     << "Arguments typed `TFilePath` (a file that is read) and `TSavePath` (a file that is written) are plain\n"
     << "texts to C++. From a script they are checked first: no control characters; relative paths start at\n"
     << "the script's folder, then at each registered directory, never at the working directory; what is\n"
     << "read lies, once symbolic links are followed, below one of those or the save directory; a file is\n"
     << "written only below the save directory the program names (`vtplay`: the script's folder), and never\n"
     << "through a symbolic link. FBX and COLLADA files, whose conversion starts an outside program, are\n"
     << "refused to scripts, and so are `ConvertFBXToGMF`, `ConvertDAEToGMF` and `MakeFPSGame`.\n";
  std::string subsystem;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TCommandInfo& row = rows[i];
    if (row.subsystem != subsystem) {
      subsystem = row.subsystem;
      size_t count = 0, script = 0;
      for (size_t j = i; j < rows.size() && rows[j].subsystem == subsystem; ++j) {
        ++count;
        if (rows[j].kind == TCommandKind::Script) ++script;
      }
      md << "\n## " << subsystem << "\n\n"
         << count << (count == 1 ? " command, " : " commands, ") << script << " in the script API.\n\n"
         << "| Command | Arguments | Returns | Description |\n|---|---|---|---|\n";
    }
    const std::string ret = row.returnType;
    const std::string note = NoteOf(notes, row);
    md << "| `" << row.name << "` | " << Arguments(row.args) << " | " << (ret == "void" ? "–" : "`" + Cell(ret) + "`")
       << " | " << (row.kind == TCommandKind::Native ? "*C++ only.* " : "") << Cell(row.description)
       << (note.empty() ? "" : " *Note:* " + Cell(note)) << " |\n";
  }

  md << "\n# Script arguments\n\n"
     << "Generated from `engine/script/rules.def`. A global function of the script API reads its arguments\n"
     << "by position: one a script leaves out is 0, 0.0, \"\" or, for an object the command can do without,\n"
     << "null (not the command's declared default); a missing vector or other value, or a missing object the\n"
     << "command needs, is the error \"Invalid index (n)\"; called with no arguments at all, a command of two\n"
     << "or more parameters refuses its first object parameter that declares no default (a trailing `parent`\n"
     << "counts as one that declares null). nil is refused\n"
     << "for an object the command needs, and an object of another class is refused rather than read as\n"
     << "null. The parameters that read otherwise:\n\n"
     << "| Command | Parameter | Script reading | Why |\n|---|---|---|---|\n";
  for (const TRuleRow& r : RuleRows()) {
    bool named = false;
    for (const TCommandInfo& c : rows)
      if (c.kind == TCommandKind::Script && std::string(c.name) == r.command)
        for (const TCommandArg& a : c.args) named = named || std::string(a.name) == r.parameter;
    if (!named) {
      std::cerr << "rules.def: " << r.command << " has no script parameter " << r.parameter << "\n";
      std::exit(1);
    }
    md << "| `" << r.command << "` | `" << r.parameter << "` | " << r.what << " | " << Cell(r.reason) << " |\n";
  }

  md << "\n# Script classes\n\n"
     << "Generated from `engine/script/members.def`. A class answers its own members and those of its\n"
     << "bases; methods are called with the colon form (`object:Method(...)`). Arguments a script leaves\n"
     << "out take the zero value of their kind. A method refuses an object of another class, nil or a\n"
     << "freed entity in its object's place (a Lua error) rather than running on null. The script note\n"
     << "says where a member differs on purpose from what its engine member does, and why.\n";
  std::string table;
  for (const TMemberRow& row : MemberRows()) {
    const std::string kind = row.kind;
    if (kind == "class") {
      const std::string base = row.base, constructor = row.name;
      md << "\n## " << row.className << "\n\n"
         << Cell(row.description) << " Base: " << (base == "Object" ? "the root object" : "`" + base + "`")
         << "; constructor: " << (constructor == "None" ? "none" : "`" + constructor + "()`") << ".\n\n"
         << "| Member | Kind | Arguments | Returns | Description | Script note |\n|---|---|---|---|---|---|\n";
      continue;
    }
    const std::string type = row.type;
    md << "| `" << row.name << "` | " << kind << " | " << (kind == "method" ? Arguments(row.args) : "–") << " | "
       << (type.empty() || type == "void" ? "–" : "`" + Cell(type) + "`") << " | " << Cell(row.description) << " | "
       << (row.note.empty() ? "–" : Cell(row.note)) << " |\n";
  }
  return md.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string stray = StrayNotes(Notes(), Rows()); !stray.empty()) {
    std::cerr << "Notes for commands their tables do not declare:" << stray << "\n";
    return 1;
  }
  const std::string reference = Reference();
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream committed;
    committed << in.rdbuf();
    if (in && committed.str() == reference) return 0;
    std::cerr << argv[2] << " is not what the command tables give.\n"
              << "Regenerate it with `cmake --build <build dir> --target update_commands_doc` and commit it.\n";
    return 1;
  }
  if (argc != 2) {
    std::cerr << "usage: commanddoc OUT.md | commanddoc --check FILE.md\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << reference;
  if (!out.flush()) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
