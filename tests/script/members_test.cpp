// The classes' members, the constructors and the application functions as
// scripts use them, run through real states with the engine behind them.
#include <gtest/gtest.h>

#include <lua5.1/lua.hpp>

#include <cstdlib>
#include <string>

#include "engine/core/commands.h"
#include "engine/core/platform/commands.h"
#include "engine/core/platform/internal.h"
#include "engine/core/platform/platform.h"
#include "engine/scene/commands.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "engine/script/api.h"
#include "engine/script/lua.h"

namespace {

class ScriptMembersTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(OpenWindow(64, 64, 0, 60, kWindowHidden));
    const char* data = std::getenv("VT_DATA_DIR");
    ASSERT_NE(data, nullptr);
    RegisterAbstractPath(data);
  }
  void SetUp() override { world = CreateWorld(); }
  void TearDown() override { FreeWorld(world); }

  TWorld* world = nullptr;
};

struct TCase {
  const char* code;
  const char* expected;  // the global `result`, or "error: " and a part of the error
};

// Each case runs in a state of its own.
void ExpectCases(std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) {
    TLua lua;
    const std::string got = lua.DoString(c.code) ? lua.GetString("result") : "error: " + LastLuaError().fulltext;
    const std::string want = c.expected;
    if (want.rfind("error: ", 0) == 0)
      EXPECT_NE(got.find(want.substr(7)), std::string::npos) << c.code << "\n got: " << got;
    else
      EXPECT_EQ(got, want) << c.code;
  }
}

}  // namespace

// Methods and fields of the value classes work on the script's own object:
// a method that changes it in place changes what the script holds.
TEST_F(ScriptMembersTest, ValueClassMembers) {
  ExpectCases({
      {"local b = NewTAABB() b.x0, b.y0, b.z0, b.x1, b.y1, b.z1 = -1, -1, -1, 1, 3, 1 b:Update() "
       "result = b.h .. ' ' .. b.cy .. ' ' .. b:IntersectsPoint(Vec3(0, 2.5, 0)) .. b:IntersectsPoint(Vec3(0, 4, 0))",
       "4 1 10"},
      {"local b = NewTAABB() b.x1, b.y1, b.z1 = 2, 2, 2 b:Update() local c = b:Copy() c.x0 = 1 c:Update() "
       "result = b:Contains(c) .. c:Contains(b) .. ' ' .. b:Center().x",
       "10 1"},
      {"local p = Plane(0, 1, 0, -2) result = p:DistanceToPoint(Vec3(5, 5, 5)) .. ' ' .. "
       "p:IntersectsLine(Vec3(0, 0, 0), Vec3(0, 4, 0)).y .. ' ' .. p:t_IntersectLine(Vec3(0, 0, 0), Vec3(0, 4, 0))",
       "3 2 0.5"},
      {"local p = Plane(0, 2, 0, 0) p:Invert() result = p.ny .. ' ' .. p:Normalize().ny", "-2 -1"},
      {"local m = NewTMat4() m.tx, m.ty, m.tz = 1, 2, 3 result = m:Translation().y .. ' ' .. tostring(m:GetRow(7))",
       "2 nil"},
      {"local p = CreatePivot() p:SetRotation(Vec3(0, 45, 0)) local q = EntityQuat(p) "
       "result = string.format('%.1f %d %d', q:Times(q):Yaw(), q:Inverse():Times(q):IsNull(), q:IsNull())",
       "90.0 1 0"},
      {"local v = NewVec3() v.x = 3 v.y = 4 result = v:Length() .. ' ' .. v:xz().y", "5 0"},
      // A float field takes the Lua number; anything else gives 0.
      {"local v = NewVec3() v.x = 2 v.y = 'abc' v.z = '1.5' result = v.x .. ' ' .. v.y .. ' ' .. v.z", "2 0 1.5"},
  });
}

// Entity classes answer their own members and their bases'; fields that the
// engine keeps are read-only; an object field refuses another class.
TEST_F(ScriptMembersTest, EntityMembersAndFields) {
  ExpectCases({
      {"local m = CreateCube() result = m:CountSurfaces() .. ' ' .. m:GetSurface(1):CountTriangles() .. ' ' .. "
       "m:GetClass() .. ' ' .. tostring(m:GetSurface(2))",
       "1 12 1 nil"},
      {"local m = CreateMesh() local s = m:AddSurface() local a = s:AddVertex(Vec3(0, 0, 0)) "
       "s:AddVertex(Vec3(1, 0, 0)) s:AddVertex(Vec3(0, 1, 0), Vec3(0, 0, -1)) s:AddTriangle(a, a + 1, a + 2) "
       "result = s:CountVertices() .. ' ' .. s:GetVertexPosition(2).y .. ' ' .. s:GetVertexNormal(2).z .. ' ' .. "
       "s:TriangleVertex(0, 1) .. ' ' .. s:GetVertexPosition(99).x",
       "3 1 -1 1 0"},
      {"local c = CreateCamera() result = c:GetClass() .. ' ' .. c.projMode .. ' ' .. #c.viewport .. ' ' .. #c.plane",
       "128 1 4 6"},
      {"local c = CreateCamera() local x = c.frustumpoints",
       "error: UNSUPPORTED: Attempt to push multidimension array"},
      {"local l = CreatePointLight() l:SetRange(7) result = l:GetRange() .. ' ' .. l.range .. ' ' .. l:GetClass()",
       "7 7 8192"},
      {"local p = CreatePivot() local k = CreatePivot(p) CreatePivot(p) local n, e = 0, ListEnum(p.kids) "
       "while e:HasNext() == 1 do if e:NextObject().parent == p then n = n + 1 end end "
       "result = n .. ' ' .. tostring(e:NextObject()) .. ' ' .. tostring(e:ObjectEnumerator() == e)",
       "2 nil true"},
      {"local p = CreatePivot() local w = p.world local n = 0 local e = ListEnum(w.entities) "
       "while e:HasNext() == 1 do if e:NextObject() == p then n = n + 1 end end result = n",
       "1"},
      {"local p = CreatePivot() p.mass = 3", "error: Field \"mass\" is read-only."},
      {"CreatePivot():LoadAnimation('/etc/passwd')", "error: Path at index (2) is outside the registered paths."},
      {"local s = CreateMesh():AddSurface() s.material = CreatePivot()",
       "error: Object at index (3) is of the wrong class."},
      {"local s = CreateMesh():AddSurface() local m = CreateMaterial() s.material = m "
       "result = tostring(s.material == m) s.material = nil result = result .. ' ' .. tostring(s.material)",
       "true nil"},
      {"local p = CreatePivot() local l = CreateList() p.userdata = l result = tostring(p.userdata == l)", "true"},
      // A vector the engine keeps is its own copy: it outlives the script's
      // value and does not follow later changes to it.
      {"local p = CreatePivot() local v = Vec3(1, 2, 3) p.userdata = v SetGlobalObject('kept', v) v.y = 7 v = nil "
       "collectgarbage() collectgarbage() result = p.userdata.y .. ' ' .. GetGlobalObject('kept').y",
       "2 2"},
      // A camera's method on a pivot, or a method of nothing, does not run.
      {"local c, p = CreateCamera(), CreatePivot() c.SetZoom(p, 2)",
       "error: Object at index (1) is of the wrong class."},
      {"local c = CreateCamera() c.SetZoom(nil, 2)", "error: Value at index (1) is nil, not an object."},
      {"local w = CurrentWorld() w:SetGravity(5)", "error: Value at index (2) is not an object."},
      {"local w = CurrentWorld() w:SetGravity(Vec3(0, -1, 0)) result = w.gravity.y", "-1"},
  });
}

// Every constructor makes an object of its class that the scripts can use
// and let go; handles made empty refuse their methods instead of running on
// nothing.
TEST_F(ScriptMembersTest, Constructors) {
  // Every New... global: a script value whose text form is a string, and no
  // failure when scripts drop them all.
  ExpectCases({
      {"local names, bad = {}, {} for k in pairs(_G) do if k:sub(1, 3) == 'New' then names[#names + 1] = k end end "
       "for _, n in ipairs(names) do local ok, o = pcall(_G[n]) "
       "if not ok or type(o) ~= 'userdata' or type(o:ToString()) ~= 'string' then bad[#bad + 1] = n end end "
       "collectgarbage() result = (#names >= 28 and 'all' or 'few') .. ' ' .. table.concat(bad, ' ')",
       "all "},
  });
  TLua lua;
  ASSERT_EQ(lua.DoString("e = NewTPivot() e:SetPosition(Vec3(1, 2, 3)) x = e:GetPosition(1).y "
                         "c = NewTCamera():GetClass() b = NewTBody():GetClass() v = NewVec3():Length() "
                         "l = NewTList() l:AddLast(e) k = l:AddFirst(NewVec3()) k:Remove() n = l:First() == e "
                         "and l:Last() == e and l:Contains(e) == 1"),
            1)
      << LastLuaError().fulltext;
  EXPECT_EQ(lua.GetInt("x"), 2);
  EXPECT_EQ(lua.GetInt("c"), 128);
  EXPECT_EQ(lua.GetInt("b"), 8);
  EXPECT_EQ(lua.GetInt("n"), 1);
  ASSERT_EQ(lua.DoString("NewTTexture():Width()"), 0);
  EXPECT_NE(LastLuaError().text.find("holds no resource"), std::string::npos) << LastLuaError().fulltext;
  ASSERT_EQ(lua.DoString("NewTMaterial():GetName()"), 0);
  EXPECT_NE(LastLuaError().text.find("holds no resource"), std::string::npos);
  ASSERT_EQ(lua.DoString("NewTSound():Cue()"), 0);
  EXPECT_NE(LastLuaError().text.find("holds no resource"), std::string::npos);
}

// The application functions: lists, characters, the cursor, typed text and
// the foreground state, through the platform layer.
TEST_F(ScriptMembersTest, ApplicationFunctions) {
  TLua lua;
  ASSERT_EQ(lua.DoString("l = CreateList() l:AddLast(CreatePivot()) l:AddLast(CreatePivot()) "
                         "n = 0 e = ListEnum(l) while e:HasNext() == 1 do e:NextObject() n = n + 1 end "
                         "none = ListEnum(nil) == nil c = Chr(65) .. Chr(321) .. Chr(10)"),
            1)
      << LastLuaError().fulltext;
  EXPECT_EQ(lua.GetInt("n"), 2);
  EXPECT_EQ(lua.GetInt("none"), 1);
  EXPECT_EQ(lua.GetString("c"), "AA\n");

  ASSERT_EQ(lua.DoString("MoveMouse(10, 20) x, y = MouseX(), MouseY()"), 1);
  EXPECT_EQ(lua.GetInt("x"), 10);
  EXPECT_EQ(lua.GetInt("y"), 20);
  ASSERT_EQ(lua.DoString("HideMouse()"), 1);
  EXPECT_FALSE(MouseShown());
  ASSERT_EQ(lua.DoString("ShowMouse()"), 1);
  EXPECT_TRUE(MouseShown());

  InjectText("h\xc3\xa9\xe2\x82\xac");  // "h", e acute, the euro sign (its low byte)
  ASSERT_EQ(lua.DoString("a, b, c, d = GetChar(), GetChar(), GetChar(), GetChar()"), 1);
  EXPECT_EQ(lua.GetInt("a"), 'h');
  EXPECT_EQ(lua.GetInt("b"), 0xE9);
  EXPECT_EQ(lua.GetInt("c"), 0x20AC & 0xFF);
  EXPECT_EQ(lua.GetInt("d"), 0);
  InjectText("x");
  ASSERT_EQ(lua.DoString("FlushKeys() a = GetChar()"), 1);
  EXPECT_EQ(lua.GetInt("a"), 0);

  // The test's window is hidden: not in the foreground.
  ASSERT_EQ(lua.DoString("s = AppSuspended()"), 1);
  EXPECT_EQ(lua.GetInt("s"), 1);

  // GCCollect lets go of what only the script held.
  TRef<TEntity> pivot(CreatePivot());
  const int held = pivot->RefCount();
  lua.SetObject("p", pivot.get());
  ASSERT_EQ(lua.DoString("p = nil GCCollect()"), 1);
  EXPECT_EQ(pivot->RefCount(), held);
}

// RenderWorld from a script without a mask draws what the engine draws by
// default.
TEST_F(ScriptMembersTest, RenderWorldWithoutMaskDrawsTheDefault) {
  TLua lua;
  ASSERT_EQ(lua.DoString("CreateCamera() RenderWorld() r = CurrentWorld().renderelements"), 1)
      << LastLuaError().fulltext;
  EXPECT_EQ(lua.GetInt("r"), 45843);
  ASSERT_EQ(lua.DoString("CurrentWorld():Render(1) r = CurrentWorld().renderelements"), 1);
  EXPECT_EQ(lua.GetInt("r"), 1);
}

// A script may drive another state: its stack and calls are checked, and a
// hostile global table there cannot raise an error outside a protected call.
TEST_F(ScriptMembersTest, AnotherStateFromAScript) {
  TLua lua;
  ASSERT_EQ(lua.DoString("local s = NewTLua() s:DoString('function Add(a, b) return a + b end') "
                         "s:SetFunction('Add') s:PushInt(2) s:PushInt(3) ok = s:Invoke(2, 1) sum = s:PopInt() "
                         "bad = s:Invoke(5, 0) for i = 1, 1000 do s:PushInt(i) end depth = s:StackSize() "
                         "s:Pop(2000) s:DoString('setmetatable(_G, {__index = function() error(\"no\") end})') "
                         "missing = s:GetInt('nothing') s:SetInt('x', 4) x = s:GetInt('x')"),
            1)
      << LastLuaError().fulltext;
  EXPECT_EQ(lua.GetInt("ok"), 1);
  EXPECT_EQ(lua.GetInt("sum"), 5);
  EXPECT_EQ(lua.GetInt("bad"), 0);
  EXPECT_EQ(lua.GetInt("depth"), 1000);
  EXPECT_EQ(lua.GetInt("missing"), 0);
  EXPECT_EQ(lua.GetInt("x"), 4);
  ASSERT_EQ(lua.DoString("NewTLua():DoFile('/etc/passwd')"), 0);
  EXPECT_NE(LastLuaError().text.find("outside the registered paths"), std::string::npos);
}
