// The command tables against the script API list, and the registration list
// as a generic binder sees it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/command_list.h"

namespace {

struct TScriptApiNames {
  std::vector<std::string> commands;     // engine commands
  std::vector<std::string> application;  // application functions
};

TScriptApiNames ReadScriptApiNames() {
  TScriptApiNames names;
  std::ifstream in(VT_SCRIPT_API_NAMES);
  EXPECT_TRUE(in) << "cannot read " << VT_SCRIPT_API_NAMES;
  std::vector<std::string>* section = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "[commands]")
      section = &names.commands;
    else if (line == "[application]")
      section = &names.application;
    else if (section)
      section->push_back(line);
    else
      ADD_FAILURE() << "name before a section: " << line;
  }
  return names;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace

// Fails on a declared name that the script API does not know (a misspelling)
// and on a name declared twice; prints how much of the list is declared, since
// the rest arrives with the subsystems still to come.
TEST(CommandTable, DeclaredNamesMatchTheScriptApiList) {
  const TScriptApiNames api = ReadScriptApiNames();
  std::set<std::string> known(api.commands.begin(), api.commands.end());
  known.insert(api.application.begin(), api.application.end());
  ASSERT_EQ(known.size(), api.commands.size() + api.application.size()) << "the list names a function twice";

  std::map<std::string, int> scriptRows;
  std::set<std::string> nativeNames;
  for (const TCommandInfo& row : CommandList()) {
    if (row.kind == TCommandKind::Script)
      ++scriptRows[row.name];
    else
      nativeNames.insert(row.name);
  }
  std::vector<std::string> unknown, twice, nativeOnly;
  for (const auto& [name, rows] : scriptRows) {
    if (!known.count(name)) unknown.push_back(name);
    if (rows > 1) twice.push_back(name);
  }
  // A listed command must have its script form marked; a C++-only row of a
  // listed name is fine only beside it.
  for (const std::string& name : nativeNames)
    if (known.count(name) && !scriptRows.count(name)) nativeOnly.push_back(name);
  EXPECT_TRUE(unknown.empty()) << "declared as script commands but not in the script API list: " << Join(unknown);
  EXPECT_TRUE(twice.empty()) << "script commands declared twice: " << Join(twice);
  EXPECT_TRUE(nativeOnly.empty()) << "in the script API list but declared C++ only: " << Join(nativeOnly);

  auto report = [&](const char* what, const std::vector<std::string>& list) {
    std::vector<std::string> missing;
    for (const std::string& name : list)
      if (!scriptRows.count(name)) missing.push_back(name);
    std::cout << what << ": " << list.size() - missing.size() << " of " << list.size() << " declared; missing ("
              << missing.size() << "): " << Join(missing) << "\n";
  };
  report("Engine commands", api.commands);
  report("Application functions", api.application);
  std::cout << "C++-only commands: " << nativeNames.size() << "\n";
}

// Overloads differ in their argument types; a row repeated by mistake does not.
TEST(CommandTable, NoSignatureDeclaredTwice) {
  std::map<std::string, int> signatures;
  for (const TCommandInfo& row : CommandList()) {
    std::string signature = row.name + std::string("(");
    for (const TCommandArg& a : row.args) signature += std::string(a.type) + ",";
    ++signatures[signature + ")"];
    EXPECT_TRUE(row.description && *row.description) << row.name << " has no description";
  }
  for (const auto& [signature, count] : signatures) EXPECT_EQ(count, 1) << signature;
}

namespace {

// A generic binder of the kind the script layer builds: it converts text
// arguments by the parameter types of the typed function pointer, a missing
// argument counting as 0. Only numeric commands are bound here.
using TBoundCommand = std::function<std::string(const std::vector<std::string>&)>;

template <class R, class... A>
TBoundCommand Bind(R (*command)(A...)) {
  if constexpr ((std::is_arithmetic_v<A> && ...) && (std::is_arithmetic_v<R> || std::is_void_v<R>)) {
    return [command](const std::vector<std::string>& args) {
      size_t i = 0;
      [[maybe_unused]] auto next = [&]() { return i < args.size() ? std::stod(args[i++]) : 0.0; };
      std::tuple<A...> values{static_cast<A>(next())...};  // braces evaluate left to right
      if constexpr (std::is_void_v<R>) {
        std::apply(command, values);
        return std::string();
      } else {
        std::ostringstream out;
        out << std::apply(command, values);
        return out.str();
      }
    };
  } else {
    return nullptr;
  }
}

}  // namespace

TEST(CommandTable, RegistrationListBindsThroughTypedPointers) {
  std::map<std::string, TBoundCommand> bound;
  VisitCommands([&](const TCommandInfo& info, auto command) {
    ASSERT_NE(command, nullptr) << info.name;
    if (TBoundCommand b = Bind(command)) bound[info.name] = b;
  });
  // Rows that take objects, texts or vectors are left to the real binder.
  ASSERT_FALSE(bound.count("LoadMesh") || bound.count("PositionEntity"));

  struct TCall {
    const char* command;
    std::vector<std::string> args;
    const char* result;
  };
  const TCall calls[] = {
      {"Curve", {"10", "0", "2"}, "5"},
      {"Curve", {"10", "9"}, "10"},  // divisions left out: 0 jumps to the target
      // In order: the collision table keeps what the calls before stored.
      {"Collisions", {"3", "4", "2"}, ""},
      {"GetCollisionResponse", {"4", "3"}, "2"},
      {"ClearCollisions", {}, ""},
      {"GetCollisionResponse", {"3", "4"}, "0"},
  };
  for (const TCall& c : calls) EXPECT_EQ(bound.at(c.command)(c.args), c.result) << c.command << " " << Join(c.args);
}
