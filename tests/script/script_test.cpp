// Lua states and the generated script API, run through real states with the
// engine's commands behind them.
#include <gtest/gtest.h>

#include <lua5.1/lua.hpp>

#include <cstdlib>
#include <string>

#include "engine/core/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/render/commands.h"
#include "engine/scene/commands.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "engine/script/api.h"
#include "engine/script/lua.h"

namespace {

class ScriptTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(OpenWindow(64, 64, 0, 60, kWindowHidden));
    const char* data = std::getenv("VT_DATA_DIR");
    ASSERT_NE(data, nullptr);
    RegisterAbstractPath(data);
  }
  void SetUp() override { world = CreateWorld(); }
  void TearDown() override { FreeWorld(world); }

  // Runs the chunk; returns the global `result` as text, or "error: " and the
  // whole Lua error.
  std::string Run(TLua& lua, const std::string& code) {
    if (!lua.DoString(code)) return "error: " + LastLuaError().fulltext;
    return lua.GetString("result");
  }

  TWorld* world = nullptr;
};

struct TCase {
  const char* code;
  const char* expected;  // the result, or a part of the error after "error: "
};

void ExpectCases(ScriptTest* t, std::string (ScriptTest::*run)(TLua&, const std::string&),
                 std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) {
    TLua lua;
    const std::string got = (t->*run)(lua, c.code);
    const std::string want = c.expected;
    if (want.rfind("error: ", 0) == 0) {
      EXPECT_NE(got.find(want.substr(7)), std::string::npos) << c.code << "\n got: " << got;
      EXPECT_EQ(lua.corrupt, 1) << c.code;
    } else {
      EXPECT_EQ(got, want) << c.code;
    }
  }
}

}  // namespace

// A script reaches neither the OS nor the file system, and no chunk loads in
// binary form; the engine's load commands stay below the search roots.
TEST_F(ScriptTest, SandboxRefusesTheSystemAndBinaryChunks) {
  ExpectCases(
      this, &ScriptTest::Run,
      {
          {"result = tostring(os == nil and io == nil and debug == nil and package == nil)", "true"},
          {"result = tostring(dofile == nil and loadfile == nil and require == nil and string.dump == nil)", "true"},
          {"local f, e = loadstring('\\27Lua') result = tostring(f) .. ' ' .. e",
           "nil \x1bLua: binary chunks are refused"},
          {"local s = '\\27Lua' local f, e = load(function() local r = s s = nil return r end) "
           "result = tostring(f) .. ' ' .. tostring(e ~= nil)",
           "nil true"},
          {"result = loadstring('return 1 + 2')()", "3"},
          {"LoadMesh('../../etc/passwd')", "error: Path at index (1) is outside the registered paths."},
          {"LoadTexture('/etc/passwd')", "error: Path at index (1) is outside the registered paths."},
          {"RegisterAbstractPath('/')", "error: Path at index (1) is outside the registered paths."},
          {"LoadMesh('zip::/tmp/a.zip//a.gmf')", "error: Path at index (1) is outside the registered paths."},
          {"LoadMesh('abstract::../x.gmf')", "error: Path at index (1) is outside the registered paths."},
          // The converters start outside programs; a script gets an error instead.
          {"ConvertFBXToGMF('x.fbx')", "error: ConvertFBXToGMF starts an outside program"},
      });
  TLua lua;
  EXPECT_EQ(lua.DoString("\x1bLua\x51"), 0);
  EXPECT_NE(LastLuaError().fulltext.find("binary chunks are refused"), std::string::npos);
}

// Integers round half to even; booleans and numeric texts convert.
TEST_F(ScriptTest, IntegerArgumentsRoundHalfToEven) {
  ExpectCases(this, &ScriptTest::Run,
              {
                  {"local p = CreatePivot() EntityOrder(p, 2.5) result = p.order", "2"},
                  {"local p = CreatePivot() EntityOrder(p, 3.5) result = p.order", "4"},
                  {"local p = CreatePivot() EntityOrder(p, -2.5) result = p.order", "-2"},
                  {"local p = CreatePivot() EntityOrder(p, 2.75) result = p.order", "3"},
                  {"local p = CreatePivot() EntityOrder(p, true) result = p.order", "1"},
                  {"local p = CreatePivot() EntityOrder(p, '7') result = p.order", "7"},
                  {"local p = CreatePivot() EntityOrder(p, {}) result = p.order", "0"},
              });
}

// One object has one script value while it lives: == is identity.
TEST_F(ScriptTest, EqualityIsIdentityThroughTheCache) {
  ExpectCases(
      this, &ScriptTest::Run,
      {
          {"local p = CreatePivot() local c = CreatePivot(p) result = tostring(c.parent == p and "
           "c.parent == c.parent and GetParent(c) == p)",
           "true"},
          {"result = tostring(Vec3(1, 2, 3) == Vec3(1, 2, 3))", "false"},
          {"local a, b = CreatePivot(), CreatePivot() result = tostring(a == b)", "false"},
          {"local a, b = CreatePivot(), CreatePivot() result = tostring((a < b) ~= (b < a) and a <= a)", "true"},
      });
}

// Commands, methods and fields as the generated binding offers them.
TEST_F(ScriptTest, CommandsMethodsAndFields) {
  ExpectCases(
      this, &ScriptTest::Run,
      {
          {"local p = CreatePivot() PositionEntity(p, Vec3(1, 2, 3)) local v = EntityPosition(p) "
           "result = v.x .. ',' .. v.y .. ',' .. v.z",
           "1,2,3"},
          {"local p = CreatePivot() p:SetPosition(Vec3(4, 5, 6)) result = p:GetPosition().y", "5"},
          {"local p = CreatePivot() p:SetPositionf(1, 2, 3) p:Move(Vec3(1, 0, 0)) result = p.position.x", "2"},
          // What the script leaves out is zero, not the command's own default.
          {"local v = Vec3(2) result = v.x + v.y + v.z", "2"},
          {"local v = NewVec3() v.y = 1.5 result = v.x .. ' ' .. v.y .. ' ' .. v:Length()", "0 1.5 1.5"},
          {"result = Vec3(3, 4, 0):Length()", "5"},
          {"local p = CreatePivot() p:SetKey('name', 'box') result = p:GetKey('name') .. EntityExists(p)", "box1"},
          {"local p = CreatePivot() local c = CreatePivot(p) c:SetKey('name', 'k') "
           "result = tostring(p:FindChild('k') == c) .. p:CountChildren()",
           "true1"},
          {"result = tostring(Vec3(1, 2, 3):ToString() == Vec3(1, 2, 3):ToString() and "
           "Vec3(1, 2, 3):ToString() ~= Vec3(1, 2, 4):ToString())",
           "true"},
          {"result = type(CreatePivot():ToString())", "string"},
          {"result = Curve(10, 0, 2)", "5"},
          {"result = FreeEntity(CreatePivot())", "0"},  // nothing to say: 0
      });
}

// Every failure of the binding is a Lua error with a place and a clear text;
// nothing runs on null, and a fatal log line does not end the program.
TEST_F(ScriptTest, BindingErrors) {
  ExpectCases(
      this, &ScriptTest::Run,
      {
          {"PositionEntity(5, Vec3(1))", "error: :1: Value at index (1) is not an object."},
          {"PositionEntity(CreatePivot(), 5)", "error: Value at index (2) is not an object."},
          {"PositionEntity(CreatePivot(), CreatePivot())", "error: Value at index (2) is not a TVec3."},
          {"PositionEntity(nil, Vec3(1))", "error: Value at index (1) is nil, not an object."},
          {"local p = CreatePivot() p.Hide()", "error: Invalid index (1)"},
          {"local p = CreatePivot() p.SetPosition(Vec3(1))", "error: Object at index (1) is of the wrong class."},
          {"local p = CreatePivot() FreeEntity(p) p:Hide()", "error: Entity at index (1) was freed."},
          {"CameraZoom(CreatePivot(), 2)", "error: Object at index (1) is of the wrong class."},
          {"local x = CreatePivot().keys", "error: Index for object is not a valid field or method."},
          {"CreatePivot().Hide = 1", "error: Index for object is not a valid field or method."},
          {"local x = CreatePivot()[1]", "error: Index for object is not a valid field or method."},
          {"CreatePivot().kids = CreateList()", "error: Field \"kids\" is read-only."},
          {"local p = CreatePivot() p:ToString(1)", "error: Too many arguments (1 for 0) to Object#ToString"},
          {"local p = CreatePivot() p.ToString()", "error: No instance for call to Object#ToString"},
          {"local p = CreatePivot() p.Compare()", "error: No instance for call to Object#Compare"},
          {"local p = CreatePivot() p:Compare()", "error: Too few arguments (0 for 1) for Object#Compare"},
          {"local p = CreatePivot() p:Compare(p, p)", "error: Too many arguments (2 for 1) for Object#Compare"},
          {"AppLog('boom', 2)", "error: Error: boom"},
          {"result = pcall(AppLog, 'boom', 2) and 'ran on' or 'caught'", "caught"},
      });
}

// A script cannot reach the object metatables; and should one be handed its
// metamethods anyway (the test hands them over by `rawmeta`, as a C library
// could), each refuses a value that is not its own class's userdata.
TEST_F(ScriptTest, MetatablesAreProtectedAndTheirMethodsCheckTheirObject) {
  auto run = [this](const std::string& code) {
    TLua lua;
    AddScriptFunction(lua.L, "rawmeta", [](lua_State* L) {
      if (!lua_getmetatable(L, 1)) lua_pushnil(L);
      return 1;
    });
    return Run(lua, code);
  };
  // "=text": the result; anything else: a part of the error.
  const char* cases[][2] = {
      {"result = tostring(getmetatable(CreatePivot())) .. tostring(getmetatable(Vec3(1)))", "=falsefalse"},
      {"getmetatable(CreatePivot()).__tostring({})", "attempt to index a boolean value"},
      {"setmetatable(CreatePivot(), {})", "table expected"},
      {"rawmeta(CreatePivot()).__tostring({})", "not an object of this class for __tostring"},
      {"rawmeta(CreatePivot()).__tostring(Vec3(1))", "not an object of this class for __tostring"},
      {"rawmeta(CreatePivot()).__tostring(coroutine.create(function() end))",
       "not an object of this class for __tostring"},
      {"result = rawmeta(CreatePivot()).__tostring(CreatePivot()):sub(1, 6)", "=TPivot"},
      {"rawmeta(CreatePivot()).__index({}, 'position')", "not an object of this class for __index"},
      {"rawmeta(CreatePivot()).__index(CreateCamera(), 'zoom')", "not an object of this class for __index"},
      {"rawmeta(CreateCamera()).__index(CreatePivot(), 'zoom')", "not an object of this class for __index"},
      {"rawmeta(Vec3(1)).__index(Quat(Vec3(1)), 'w')", "not an object of this class for __index"},
      {"rawmeta(CreatePivot()).__newindex(Vec3(1), 'order', 1)", "not an object of this class for __newindex"},
      {"rawmeta(CreatePivot()).__gc({})", "not an object of this class for __gc"},
      {"rawmeta(CreatePivot()).__gc(coroutine.create(function() end))", "not an object of this class for __gc"},
      {"rawmeta(CreatePivot()).__gc(CreateCamera())", "not an object of this class for __gc"},
      // A vector's box lives inside its userdata: no finaliser may hand it to
      // the box pool.
      {"rawmeta(Vec3(1)).__gc(Vec3(1))", "attempt to call field '__gc'"},
      {"local a = CreatePivot() rawmeta(a).__lt(a, {})", "non-object"},
      // Objects of any two classes order by identity.
      {"local a, b = CreatePivot(), CreateCamera() result = tostring((a < b) ~= (b < a) and a <= a)", "=true"},
  };
  for (const auto& c : cases) {
    const std::string got = run(c[0]);
    if (c[1][0] == '=') {
      EXPECT_EQ(got, c[1] + 1) << c[0];
    } else {
      EXPECT_EQ(got.rfind("error: ", 0), 0u) << c[0] << "\n got: " << got;
      EXPECT_NE(got.find(c[1]), std::string::npos) << c[0] << "\n got: " << got;
    }
  }
  // The camera handed to a pivot's finaliser keeps its reference and works.
  EXPECT_EQ(run("c = CreateCamera() pcall(rawmeta(CreatePivot()).__gc, c) GCCollect() result = c.zoom"), "1");
}

TEST(LuaError, ParsesFileLineAndText) {
  struct {
    const char* message;
    const char* file;
    int line;
    const char* text;
  } cases[] = {
      {"a.lua:12: oops", "a.lua", 12, " oops"},   {"no colon here", "no colon here", -1, "no colon here"},
      {"[string \"x:y\"]:3: bad", "", 3, " bad"}, {"\"b.lua\":4: said 'a:b'", "b.lua", 4, " said 'a:b'"},
      {"c.lua:7", "c.lua", 7, "c.lua:7"},
  };
  for (const auto& c : cases) {
    const TLuaError e = TLuaError::Create(c.message);
    EXPECT_EQ(e.fulltext, c.message);
    EXPECT_EQ(e.file, c.file) << c.message;
    EXPECT_EQ(e.linenumber, c.line) << c.message;
    EXPECT_EQ(e.text, c.text) << c.message;
  }
}

// The state's own interface: stack bounds, globals, calls, object references.
TEST_F(ScriptTest, StateStackGlobalsAndReferences) {
  TLua lua;
  lua.PushInt(1);
  lua.PushInt(2);
  lua.Pop(-1);
  EXPECT_EQ(lua.StackSize(), 2);
  lua.Pop(10);  // more than there is: the stack empties, nothing breaks
  EXPECT_EQ(lua.StackSize(), 0);
  lua.PushFloat(2.5);
  lua.SetStackSize(5);  // never grows
  EXPECT_EQ(lua.StackSize(), 1);
  EXPECT_EQ(lua.PopInt(), 2);
  EXPECT_EQ(lua.PopInt(), 0);  // empty stack

  lua.SetString("name", "abc");
  lua.SetFloat("f", 1.25);
  EXPECT_EQ(lua.GetString("name"), "abc");
  EXPECT_EQ(lua.GetFloat("f"), 1.25);
  EXPECT_EQ(lua.StackSize(), 0);

  ASSERT_EQ(lua.DoString("function Add(a, b) return a + b end"), 1);
  ASSERT_EQ(lua.SetFunction("Add"), 1);
  lua.PushInt(2);
  lua.PushInt(3);
  ASSERT_EQ(lua.Invoke(2, 1), 1);
  EXPECT_EQ(lua.PopInt(), 5);
  EXPECT_EQ(lua.SetFunction("Missing"), 0);
  EXPECT_EQ(lua.StackSize(), 0);

  // A script value holds one reference, dropped when Lua collects it.
  TRef<TEntity> pivot(CreatePivot());
  const int held = pivot->RefCount();
  lua.SetObject("p", pivot.get());
  EXPECT_EQ(pivot->RefCount(), held + 1);
  EXPECT_EQ(lua.GetObject("p"), pivot.get());
  EXPECT_EQ(ScriptClassName(pivot.get()), "TPivot");
  lua.DoString("p = nil");
  lua.CollectGarbage();
  EXPECT_EQ(pivot->RefCount(), held);

  ASSERT_EQ(lua.DoString("error('plain')"), 0);
  EXPECT_EQ(lua.corrupt, 1);
  EXPECT_EQ(LastLuaError().linenumber, 1);
  EXPECT_EQ(LastLuaError().text, " plain");
}

// A buffer a script makes belongs to the script value: collecting the value
// or FreeBuffer lets it go, and a freed value answers no member.
TEST_F(ScriptTest, BuffersMadeByAScriptGoWithTheirScriptValue) {
  for (const char* drop : {"b = nil; GCCollect()", "FreeBuffer(b)"}) {
    TLua lua;
    ASSERT_EQ(lua.DoString("b = CreateBuffer(8, 8, 1); c = b"), 1);
    TRef<TObject> watch(lua.GetObject("b"));
    ASSERT_NE(watch.get(), nullptr);
    EXPECT_EQ(watch->RefCount(), 2) << "the script value's reference and ours, no creator's left over";
    ASSERT_EQ(lua.DoString(std::string("c = nil; ") + drop), 1) << LastLuaError().fulltext;
    EXPECT_EQ(watch->RefCount(), 1) << drop;
  }
  TLua lua;
  EXPECT_NE(Run(lua, "b = CreateBuffer(8, 8, 1); FreeBuffer(b); FreeBuffer(b)").find("was released"),
            std::string::npos);
  EXPECT_NE(Run(lua, "b = CreateBuffer(8, 8, 1); FreeBuffer(b); result = b:Width()").find("not a valid field"),
            std::string::npos);
  TLua other;
  EXPECT_NE(Run(other, "FreeBuffer(CreatePivot())").find("of the wrong class"), std::string::npos);
  // The current buffer stays usable while the script's value goes.
  TLua current;
  EXPECT_EQ(Run(current, "b = CreateBuffer(8, 8, 1); SetBuffer(b); FreeBuffer(b); result = BufferWidth()"), "8");
  SetBuffer(BackBuffer());
}

// After a successful call, a state collects its garbage once the interval has
// passed since the last collection, and not before.
TEST_F(ScriptTest, InvokeCollectsGarbageAfterTheInterval) {
  TLua lua;
  lua_gc(lua.L, LUA_GCSTOP, 0);  // only the state's own full collections run
  TRef<TEntity> pivot(CreatePivot());
  const int held = pivot->RefCount();
  ASSERT_EQ(lua.DoString("function Nothing() end"), 1);
  auto dropAndCall = [&] {
    lua.SetObject("p", pivot.get());
    lua.DoString("p = nil");  // unreachable now, but not yet collected
    lua.SetFunction("Nothing");
    return lua.Invoke(0, 0);
  };
  lua.lastcollectgarbagetime = static_cast<int>(MilliSecs());
  ASSERT_EQ(dropAndCall(), 1);
  EXPECT_EQ(pivot->RefCount(), held + 1);
  lua.lastcollectgarbagetime = static_cast<int>(MilliSecs()) - kLuaGCInterval - 1;
  ASSERT_EQ(dropAndCall(), 1);
  EXPECT_EQ(pivot->RefCount(), held);
  lua.autogc = 0;
  lua.lastcollectgarbagetime = static_cast<int>(MilliSecs()) - kLuaGCInterval - 1;
  ASSERT_EQ(dropAndCall(), 1);
  EXPECT_EQ(pivot->RefCount(), held + 1);
}
