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
// engine computes are read-only; an object field refuses another class.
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
      {"local p = CreatePivot() p.bonecount = 3", "error: Field \"bonecount\" is read-only."},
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

// Terrain members against the terrain's commands: heights set through
// methods read back through the commands, grid coordinates outside the grid
// handled as the terrain does, hidden tiles, the checks on layers, classes
// and internal fields, and a terrain made by its constructor.
TEST_F(ScriptMembersTest, TerrainMembers) {
  ExpectCases({
      {"local t = CreateTerrain(128) t:SetHeight(10, 20, 0.5, 1) "
       "result = string.format('%.3f %.3f', t:GetHeight(10, 20), TerrainHeight(t, 10, 20)) .. ' ' .. t.resolution .. "
       "' ' .. t.sectors .. ' ' .. t.size .. ' ' .. t.sectorsize .. ' ' .. t:GetClass() .. ' ' .. t.LODDistance",
       "0.500 0.500 128 2 128 64 16 150"},
      // Vertex (70, 70) is world (6, 6); the scale's y is the altitude, 500.
      {"local t = CreateTerrain(128) t:SetHeight(70, 70, 0.2, 1) local out = {} "
       "for _, p in ipairs({{6, 6}, {6.5, 6}, {6.25, 6.75}, {-70, 0}}) do "
       "  local a, b = t:GetElevation(p[1], p[2]), TerrainElevation(t, p[1], p[2]) "
       "  out[#out + 1] = string.format('%.2f', a) .. (a == b and '' or '!') end "
       "result = table.concat(out, ' ')",
       "100.00 50.00 18.75 0.00"},
      // Outside the grid a write changes nothing and a read is clamped.
      {"local t = CreateTerrain(128) t:SetHeight(127, 20, 1, 0) t:SetHeight(-1, 20, 0.7, 1) "
       "t:SetHeight(128, 20, 0.7, 1) t:SetHeight(5, 900, 0.7, 1) "
       "result = t:GetHeight(500, 20) .. ' ' .. t:GetHeight(0, 20) .. ' ' .. t:GetHeight(5, 127)",
       "1 0 0"},
      {"local t = CreateTerrain(128) t:SetHeight(70, 70, 0.2, 1) t:SetTileVisibility(3, 4, 0, 1) "
       "t:SetTileVisibility(300, 4, 0, 1) local hidden = t:GetTileVisibility(3, 4) .. t:GetTileVisibility(4, 4) .. "
       "t:GetVisibilityAtPoint(-60.5, -59.5) .. ' ' .. t.counthiddentiles "
       "local h, n = NewVec3(), NewVec3() "
       "local hit = t:RayCast(Vec3(6, 300, 6), Vec3(6, -10, 6), h, n) .. "
       "t:RayCast(Vec3(-60.5, 300, -59.5), Vec3(-60.5, -10, -59.5), nil, nil) "
       "t:SetTileVisibility(3, 4, 1, 1) "
       "result = hidden .. ' ' .. hit .. string.format(' %.1f ', h.y) .. t:GetTileVisibility(3, 4) .. "
       "t.counthiddentiles",
       "010 1 10 100.0 10"},
      {"local t = CreateTerrain(128) result = t:SetAlpha(1, 1, 0.5, 2) .. t:SetAlpha(1, 1, 0.5, 0)", "10"},
      {"CreateTerrain(128):SetAlpha(1, 1, 0.5, 7)", "error: Value at index (5) is not a terrain layer (0 to 4)."},
      {"CreateTerrain(128):ShiftAlphaChannelsLeft(-1)", "error: Value at index (2) is not a terrain layer (0 to 4)."},
      {"local t = CreateTerrain(128) t.GetHeight(CreatePivot(), 1, 1)",
       "error: Object at index (1) is of the wrong class."},
      {"local t = CreateTerrain(128) t:Free() t:GetHeight(1, 1)", "error: Entity at index (1) was freed."},
      {"CreateTerrain(128).size = 3", "error: Field \"size\" is read-only."},
      {"CreateTerrain(128).resolution = 64",
       "error: Field \"resolution\" is read-only once the terrain is initialized."},
      {"local x = CreateTerrain(128).sector", "error: UNSUPPORTED: Attempt to push multidimension array"},
      {"local t = CreateTerrain(128) t.LODDistance = 40 result = t.LODDistance .. ' ' .. t:GetSectorAtPoints(64, 64) "
       ".. "
       "t:VertexIsSeam(64, 10) .. t:VertexIsSeam(10, 10) .. t:GetSectorAtPoints(-1, 0)",
       "40 4100"},
      // Initialising again gives a flat grid of the same resolution.
      {"local t = CreateTerrain(128) t:SetHeight(1, 1, 1, 1) t:Initialize() result = t:GetHeight(1, 1) .. ' ' .. "
       "t.sectors",
       "0 2"},
      // A terrain from the constructor has no grid until it has a resolution.
      {"local t = NewTTerrain() local before = t:GetHeight(3, 3) .. t:GetElevation(0, 0) .. t:GetTileVisibility(0, 0) "
       "t.resolution = 64 t:Initialize() t:SetHeight(1, 1, 1, 1) "
       "result = before .. ' ' .. t.sectors .. ' ' .. t:GetHeight(1, 1) .. ' ' .. t:GetClass()",
       "001 1 1 16"},
      {"NewTTerrain():Initialize()", "error: has no resolution"},
      {"NewTTerrain().resolution = 1", "error: Value at index (3) is not a resolution (2 to 8192)."},
  });
}
