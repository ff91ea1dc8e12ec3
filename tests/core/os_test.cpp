// The operating-system services behind the platform layer (os.h): the same
// expectations on every system the engine builds for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/platform/os.h"

namespace fs = std::filesystem;
using namespace vtplatform;

namespace {
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::string Lines(const std::string& text) {  // CR LF from a Windows child reads as LF
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}
}  // namespace

TEST(OsServices, ChildGetsEachArgumentUnchanged) {
  // Blanks, quotes and backslashes before quotes are where a command line
  // built by hand goes wrong; an argument vector must pass them untouched.
  const std::vector<std::string> args = {"plain",         "two words",      "",          "a\"quote",
                                         "back\\slash\\", "\\\"both\\\\\"", "tab\there", "semi;colon & amp | pipe"};
  std::string out, err;
  int code = -1;
  ASSERT_TRUE(RunProcess(VT_OS_ECHO_CHILD, args, out, err, &code));
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(Lines(out), want);
  EXPECT_EQ(Lines(err), "stderr line\n");
  EXPECT_EQ(code, int(args.size()));
}

TEST(OsServices, MissingProgramIsNotStarted) {
  std::string out, err;
  EXPECT_FALSE(RunProcess("vt-no-such-program-here", {"x"}, out, err));
  EXPECT_FALSE(RunProcess((fs::temp_directory_path() / "vt_missing_dir" / "prog").string(), {}, out, err));
}

TEST(OsServices, DurableReplaceSwapsTheWholeFile) {
  const fs::path dir = fs::temp_directory_path() / "vt_os_replace";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "Save.dat").string();
  std::string why;
  ASSERT_TRUE(ReplaceFileDurably(target, "first\r\n", &why)) << why;
  ASSERT_TRUE(ReplaceFileDurably(target, std::string("second\r\n\0\x1a end", 15), &why)) << why;
  EXPECT_EQ(ReadAll(target), std::string("second\r\n\0\x1a end", 15));  // bytes as given, no text mode
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  // A target whose directory is missing fails with a reason and leaves nothing.
  const std::string lost = (dir / "no" / "Save.dat").string();
  EXPECT_FALSE(ReplaceFileDurably(lost, "x", &why));
  EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(lost + ".tmp"));
  fs::remove_all(dir);
}

TEST(OsServices, LowerCaseCoversUnicode) {
  const std::pair<std::string, std::string> cases[] = {
      {"Class", "class"},
      {"\xc3\x84RGER \xc3\x96L", "\xc3\xa4rger \xc3\xb6l"},  // German umlauts
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91",
       "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // Greek (no final sigma: ICU alone treats it apart)
      {"\xd0\x9a\xd0\x9b\xd0\xae\xd0\xa7", "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87"},  // Cyrillic
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerCaseUTF8(in), want) << in;
}

TEST(OsServices, UserDataDirIsPerUser) {
  const std::string dir = UserDataDir("Tavlor");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(fs::path(dir).filename(), "Tavlor");
#ifdef _WIN32
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_EQ(fs::path(dir).parent_path(), fs::path(appdata));
#else
  setenv("XDG_DATA_HOME", "/tmp/vt_xdg", 1);
  EXPECT_EQ(UserDataDir("Tavlor"), "/tmp/vt_xdg/Tavlor");
  unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(UserDataDir("Tavlor"), std::string(home) + "/.local/share/Tavlor");
  }
#endif
}
