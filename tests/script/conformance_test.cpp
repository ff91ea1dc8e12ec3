// The generated script API against the API's lists: globals, constructors and
// each class's own members. Fails on a bound name the lists do not know (a
// misspelling) and prints how much of each list exists; the rest arrives with
// the subsystems still to come.
#include <gtest/gtest.h>

#include <lua5.1/lua.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/script/api.h"
#include "engine/script/lua.h"

namespace {

// Sections of a list file: "[name]" lines, then one name a line.
std::map<std::string, std::vector<std::string>> ReadSections(const char* path) {
  std::map<std::string, std::vector<std::string>> sections;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string>* section = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']')
      section = &sections[line.substr(1, line.size() - 2)];
    else if (section)
      section->push_back(line);
  }
  return sections;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace

TEST(ScriptApiConformance, BoundNamesAgainstTheLists) {
  auto globals = ReadSections(VT_SCRIPT_API_NAMES);
  auto members = ReadSections(VT_SCRIPT_API_MEMBERS);
  ASSERT_FALSE(globals["commands"].empty());
  ASSERT_EQ(members["constructors"].size(), 42u);

  TLua lua;
  auto defined = [&](const std::string& name) {
    lua_getglobal(lua.L, name.c_str());
    const bool is = lua_isfunction(lua.L, -1);
    lua_pop(lua.L, 1);
    return is;
  };
  auto report = [](const std::string& what, const std::vector<std::string>& list, auto exists) {
    std::vector<std::string> missing;
    for (const std::string& n : list)
      if (!exists(n)) missing.push_back(n);
    std::cout << what << ": " << list.size() - missing.size() << " of " << list.size() << " bound; missing ("
              << missing.size() << "): " << Join(missing) << "\n";
    return list.size() - missing.size();
  };
  size_t bound = report("Global commands", globals["commands"], defined);
  bound += report("Application functions", globals["application"], defined);
  bound += report("Constructors", members["constructors"], defined);

  std::set<std::string> known(globals["commands"].begin(), globals["commands"].end());
  known.insert(globals["application"].begin(), globals["application"].end());
  std::map<std::string, std::set<std::string>> own;  // "TEntity methods" -> names
  std::vector<std::string> unknown;
  for (const TScriptMember& m : ScriptApiMembers()) {
    if (m.className.empty()) {
      if (!known.count(m.name)) unknown.push_back(m.name);
      continue;
    }
    const std::string section = m.className + (m.field ? " fields" : " methods");
    const auto& list = members[section];
    if (std::find(list.begin(), list.end(), m.name) == list.end()) unknown.push_back(section + ":" + m.name);
    own[section].insert(m.name);
  }
  EXPECT_TRUE(unknown.empty()) << "bound but not in the lists: " << Join(unknown);

  size_t total = 0, members_bound = 0;
  for (const auto& [section, list] : members) {
    if (section == "constructors") continue;
    total += list.size();
    members_bound += report(section, list, [&](const std::string& n) { return own[section].count(n) > 0; });
  }
  std::cout << "Class members: " << members_bound << " of " << total << " bound\n";
  // The generated part is the bulk; a binder that silently dropped most
  // commands would show here.
  EXPECT_GT(bound, globals["commands"].size() / 2);
}
