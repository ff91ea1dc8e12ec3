// A hostile script against the sandbox: the files it may name, the programs
// it may not start, and the limits of its states.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lua5.1/lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/command_list.h"
#include "engine/core/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/scene/commands.h"
#include "engine/script/lua.h"

namespace fs = std::filesystem;

namespace {

class SandboxTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(OpenWindow(64, 64, 0, 60, kWindowHidden));
    const char* data = std::getenv("VT_DATA_DIR");
    ASSERT_NE(data, nullptr);
    RegisterAbstractPath(data);
  }
  void SetUp() override {
    world = CreateWorld();
    root = fs::temp_directory_path() / ("vt_sandbox_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "game");
    fs::create_directories(root / "cwd");
    Write(root / "game/helper.lua", "helped = 1");
    Write(root / "outside/secret.lua", "leaked = 1");
    fs::create_symlink(root / "outside/secret.lua", root / "game/link.lua");
    oldCwd = fs::current_path();
    fs::current_path(root / "cwd");
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    fs::remove_all(root);
    FreeWorld(world);
  }
  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A state as the player makes it: the game folder for reads and writes.
  void Sandbox(TLua& lua) {
    lua.paths.folder = (root / "game").string();
    lua.paths.saveDirectory = (root / "game").string();
  }
  std::string Run(TLua& lua, const std::string& code) {
    if (!lua.DoString(code)) return "error: " + LastLuaError().fulltext;
    return lua.GetString("result");
  }

  TWorld* world = nullptr;
  fs::path root, oldCwd;
};

struct TCase {
  std::string code;
  const char* expected;  // the result, or a part of the error after "error: "
};

void Expect(const std::string& got, const std::string& want, const std::string& code) {
  if (want.rfind("error: ", 0) == 0)
    EXPECT_NE(got.find(want.substr(7)), std::string::npos) << code << "\n got: " << got;
  else
    EXPECT_EQ(got, want) << code;
}

}  // namespace

// Every command that reads or writes a file checks what a script names: no
// control characters, nothing outside the folder and the registered
// directories, writes only below the save directory. The NUL case wrote a
// file of the script's choosing into the working directory.
TEST_F(SandboxTest, FilesAScriptNamesStayInside) {
  const TCase cases[] = {
      {"local t = CreateTerrain(8) result = t:SaveHeightmap('name\\0.raw', 75)", "error: control character"},
      {"result = SaveTerrainHeightmap(CreateTerrain(8), '.bashrc\\0.raw')", "error: control character"},
      {"result = SaveTerrainHeightmap(CreateTerrain(8), 'h.raw')", "1"},
      {"result = SaveTerrainHeightmap(CreateTerrain(8), '../cwd/h.raw')", "error: outside the save directory"},
      {"result = SaveTerrainAlphamap(CreateTerrain(8), '/tmp/a.png')", "error: outside the save directory"},
      {"result = SaveTexture(CreateTexture(4, 4), 't.png')", "1"},
      {"result = CreateTexture(4, 4):Save('../t.png')", "error: outside the save directory"},
      {"result = SaveBuffer(BackBuffer(), '../../b.png', 90)", "error: outside the save directory"},
      {"result = BackBuffer():Save('b.png', 90)", "1"},
      {"result = tostring(LoadShader('/etc/passwd', '/etc/passwd'))", "error: outside the registered paths"},
      {"result = tostring(LoadFont('/etc/passwd'))", "error: outside the registered paths"},
      {"result = tostring(LoadFont('../outside/secret'))", "error: outside the registered paths"},
      {"result = tostring(LoadSound('/dev/zero'))", "error: outside the registered paths"},
      {"RegisterAbstractPath('/')", "error: outside the registered paths"},
      {"result = AbstractPath('/etc/passwd')", "error: outside the registered paths"},
      {"result = tostring(LoadTexture('abstract::holz1.mat\\0.dds'))", "error: control character"},
      {"local s = NewTLua() result = s:DoFile('helper.lua') .. s:GetInt('helped')", "11"},
      {"local s = NewTLua() result = s:DoFile('link.lua')", "error: outside the registered paths"},
      {"local s = NewTLua() result = s:DoFile('../outside/secret.lua')", "error: outside the registered paths"},
  };
  for (const TCase& c : cases) {
    TLua lua;
    Sandbox(lua);
    Expect(Run(lua, c.code), c.expected, c.code);
  }
  EXPECT_FALSE(fs::exists(root / "cwd/name"));
  EXPECT_FALSE(fs::exists(root / "cwd/.bashrc"));
  EXPECT_FALSE(fs::exists(root / "game/name"));
  EXPECT_FALSE(fs::exists(root / "cwd/h.raw"));
  EXPECT_TRUE(fs::exists(root / "game/h.raw"));
  EXPECT_TRUE(fs::exists(root / "game/t.png"));
  EXPECT_TRUE(fs::exists(root / "game/b.png"));
  EXPECT_FALSE(fs::exists(root / "t.png"));

  // Relative names never start at the working directory; a state with no
  // save directory writes nothing.
  Write(root / "cwd/only_here.lua", "here = 1");
  TLua lua;
  EXPECT_EQ(Run(lua, "result = NewTLua():DoFile('only_here.lua')").rfind("error: ", 0), std::string::npos);
  EXPECT_EQ(lua.GetInt("here"), 0);
  Expect(Run(lua, "result = SaveTexture(CreateTexture(4, 4), 'x.png')"), "error: no save directory", "no save dir");
  EXPECT_FALSE(fs::exists(root / "cwd/x.png"));
}

// Scripts start no process: the converters and MakeFPSGame raise an error
// that says so, and a converted file's neighbour is left alone.
TEST_F(SandboxTest, NoProcessIsStartedFromAScript) {
  Write(root / "game/m.fbx", "not really fbx");
  Write(root / "game/m.gmf", "older gmf");
  fs::last_write_time(root / "game/m.gmf", fs::last_write_time(root / "game/m.fbx") - std::chrono::hours(1));
  RegisterAbstractPath((root / "game").string());
  const TCase cases[] = {
      {"LoadMesh('m.fbx')", "error: starts none"},
      {"LoadMesh('abstract::m.fbx')", "error: starts none"},
      {"LoadMesh('m.dae')", "error: starts none"},
      {"CreatePivot():LoadAnimation('m.fbx')", "error: starts none"},
      {"ConvertFBXToGMF('m.fbx')", "error: ConvertFBXToGMF starts an outside program"},
      {"ConvertDAEToGMF('m.dae')", "error: ConvertDAEToGMF starts an outside program"},
      {"MakeFPSGame()", "error: MakeFPSGame starts an outside program"},
  };
  for (const TCase& c : cases) {
    TLua lua;
    Sandbox(lua);
    Expect(Run(lua, c.code), c.expected, c.code);
  }
  EXPECT_TRUE(fs::exists(root / "game/m.gmf"));
}

// A state's memory is capped: a script that keeps allocating, in Lua or
// through the binding, gets Lua's memory error and the state stays usable.
TEST_F(SandboxTest, MemoryIsCappedPerFamily) {
  for (const char* code : {
           "local t = {} for i = 1, 1e8 do t[i] = i end",
           "local t = {} while true do t[#t + 1] = Vec3(1, 2, 3) end",
           "local t = {} while true do t[#t + 1] = Chr(65 + #t % 26) .. #t end",
           "local s = string.rep('x', 64 * 1024 * 1024)",
           // States made by the script count against the same cap.
           "local t = {} for i = 1, 1000 do t[i] = NewTLua() t[i]:DoString('x = string.rep(\"y\", 1e6)') end",
       }) {
    TLua lua;
    TLuaLimits limits;
    limits.memory = size_t(16) << 20;
    lua.SetLimits(limits);
    EXPECT_EQ(lua.DoString(code), 0) << code;
    EXPECT_NE(LastLuaError().fulltext.find("not enough memory"), std::string::npos)
        << code << ": " << LastLuaError().fulltext;
    lua.CollectGarbage();
    EXPECT_LT(lua.MemoryUsed(), limits.memory) << code;
    EXPECT_EQ(lua.DoString("ok = 1"), 1) << code;
  }
  // The default leaves room for what scripts normally do.
  TLua lua;
  EXPECT_EQ(lua.DoString("local t = {} for i = 1, 1e6 do t[i] = Vec3(i) end"), 1) << LastLuaError().fulltext;
}

// Each call has an instruction budget: an endless loop ends with an error,
// and the next call starts with a full budget.
TEST_F(SandboxTest, EachCallHasAnInstructionBudget) {
  TLua lua;
  TLuaLimits limits;
  limits.instructions = 2000000;
  lua.SetLimits(limits);
  EXPECT_EQ(lua.DoString("while true do end"), 0);
  EXPECT_NE(LastLuaError().fulltext.find("budget"), std::string::npos) << LastLuaError().fulltext;
  EXPECT_EQ(lua.DoString("function Spin() while true do end end"), 1);
  lua.SetFunction("Spin");
  EXPECT_EQ(lua.Invoke(0, 0), 0);
  // A script catching the error does not get past the budget either.
  EXPECT_EQ(lua.DoString("for i = 1, 100 do pcall(function() while true do end end) end"), 0);
  EXPECT_EQ(lua.DoString("local n = 0 for i = 1, 10000 do n = n + i end result = n"), 1);
  EXPECT_EQ(lua.GetInt("result"), 50005000);
  // Coroutines count against the same budget.
  EXPECT_EQ(lua.DoString("while true do coroutine.resume(coroutine.create(function() while true do end end)) end"), 0);
  EXPECT_EQ(lua.DoString("local s = NewTLua() result = s:DoString('while true do end')"), 1);
  EXPECT_EQ(lua.GetInt("result"), 0);
}

// States made from scripts nest only so deep, and errors inside finalisers
// cannot come from scripts (newproxy is gone), so no panic ends the program.
TEST_F(SandboxTest, NestingIsBoundedAndNothingPanics) {
  TLua lua;
  ASSERT_EQ(lua.DoString("code = 'depth = (depth or 0) + 1 local t = NewTLua() t:SetString(\"code\", code) "
                         "t:SetInt(\"depth\", depth) t:DoString(code)' "
                         "local t = NewTLua() t:SetString('code', code) result = t:DoString(code)"),
            1)
      << LastLuaError().fulltext;
  EXPECT_NE(LastLuaError().fulltext.find("nested"), std::string::npos) << LastLuaError().fulltext;
  // A state driving itself is bounded by the runs of its family.
  EXPECT_EQ(lua.DoString("local t = NewTLua() t:SetObject('t', t) "
                         "t:SetString('code', 't:DoString(code)') result = t:DoString('t:DoString(code)') "
                         "t:SetObject('t', nil) t:CollectGarbage()"),
            1)
      << LastLuaError().fulltext;

  EXPECT_EQ(lua.DoString("p = newproxy(true) getmetatable(p).__gc = function() error('boom') end p = nil"), 0);
  lua.CollectGarbage();  // outside any protected call
  EXPECT_EQ(lua.DoString("result = 1"), 1);
}

// A FIFO or a device named as a script is refused, not waited on.
TEST_F(SandboxTest, DoFileRefusesWhatIsNotARegularFile) {
  const std::string fifo = (root / "game/pipe.lua").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TLua lua;
  EXPECT_EQ(lua.DoFile(fifo), 0);
  EXPECT_EQ(lua.DoFile("/dev/zero"), 0);
  EXPECT_EQ(lua.DoFile((root / "game").string()), 0);
  Sandbox(lua);
  EXPECT_EQ(lua.DoString("result = NewTLua():DoFile('pipe.lua')"), 1) << LastLuaError().fulltext;
  EXPECT_EQ(lua.GetInt("result"), 0);
}

// Every argument of a command that names a file carries a path type, so the
// binding checks it; a text argument with a file's name would slip past.
TEST(SandboxTables, EveryFileArgumentHasAPathType) {
  const std::string fileNames[] = {"path", "file", "directory", "vert", "frag", "filename", "folder"};
  int typed = 0;
  for (const TCommandInfo& info : CommandList())
    for (const TCommandArg& a : info.args) {
      const std::string type = a.type, name = a.name;
      if (type == "TFilePath" || type == "TSavePath") {
        ++typed;
        continue;
      }
      for (const std::string& n : fileNames)
        EXPECT_FALSE(type.find("string") != std::string::npos && name == n) << info.name << " (" << name << ")";
    }
  EXPECT_GT(typed, 0);
}
