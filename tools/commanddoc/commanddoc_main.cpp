// Writes the command reference docs/commands.md from the command tables and
// the script classes' member table, or
// checks that a committed copy is current.
//   commanddoc OUT.md            write the reference
//   commanddoc --check FILE.md   exit 1 with a message when FILE.md differs
// Only the tables' text is read here (no engine code is linked).
#include <cstdio>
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
#include "engine/command_tables.inc"
#undef VT_COMMAND
  return rows;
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
};

std::vector<TMemberRow> MemberRows() {
  std::vector<TMemberRow> rows;
#define VT_SCRIPT_CLASS(cls, base, scriptName, constructor, description) \
  rows.push_back({#scriptName, #base, "class", #constructor, "", description, {}});
#define VT_SCRIPT_METHOD(cls, ret, name, description, call, ...) \
  rows.push_back({#cls, "", "method", #name, #ret, description, {VT_CMD_MAP(VT_CMD_ARG_INFO, __VA_ARGS__)}});
#define VT_SCRIPT_FIELD(cls, name, description, expr) rows.push_back({#cls, "", "field", #name, "", description, {}});
#define VT_SCRIPT_FIELD_RW(cls, name, description, expr) \
  rows.push_back({#cls, "", "writable field", #name, "", description, {}});
#define VT_SCRIPT_FIELD_SET(cls, name, description, expr, param, call) \
  rows.push_back({#cls, "", "writable field", #name, "", description, {}});
#include "engine/script/members.def"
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
  std::ostringstream md;
  md << "# Command reference\n\n"
     << "Generated from the command tables `engine/*/commands.def` by `tools/commanddoc`; do not edit by hand.\n"
     << "After changing a table: `cmake --build build --target update_commands_doc`, then commit this file.\n\n"
     << "Commands marked *C++ only* are not global functions of the script API (an overload of a script\n"
     << "command, or arguments a script cannot pass).\n\n"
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
    md << "| `" << row.name << "` | " << Arguments(row.args) << " | " << (ret == "void" ? "–" : "`" + Cell(ret) + "`")
       << " | " << (row.kind == TCommandKind::Native ? "*C++ only.* " : "") << Cell(row.description) << " |\n";
  }

  md << "\n# Script classes\n\n"
     << "Generated from `engine/script/members.def`. A class answers its own members and those of its\n"
     << "bases; methods are called with the colon form (`object:Method(...)`). Arguments a script leaves\n"
     << "out take the zero value of their kind.\n";
  std::string table;
  for (const TMemberRow& row : MemberRows()) {
    const std::string kind = row.kind;
    if (kind == "class") {
      const std::string base = row.base, constructor = row.name;
      md << "\n## " << row.className << "\n\n"
         << Cell(row.description) << " Base: " << (base == "Object" ? "the root object" : "`" + base + "`")
         << "; constructor: " << (constructor == "None" ? "none" : "`" + constructor + "()`") << ".\n\n"
         << "| Member | Kind | Arguments | Returns | Description |\n|---|---|---|---|---|\n";
      continue;
    }
    const std::string type = row.type;
    md << "| `" << row.name << "` | " << kind << " | " << (kind == "method" ? Arguments(row.args) : "–") << " | "
       << (type.empty() || type == "void" ? "–" : "`" + Cell(type) + "`") << " | " << Cell(row.description) << " |\n";
  }
  return md.str();
}

}  // namespace

int main(int argc, char** argv) {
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
