// How the binding reads arguments and writes fields: missing arguments, nil
// for objects, the positions errors name, fields written through the
// engine's setters, vector fields tied to their object, and the members that
// exist only in a script's form (tables of pixels, ray casts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/core/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/scene/commands.h"
#include "engine/scene/world.h"
#include "engine/script/lua.h"

namespace {

class ScriptBindingTest : public ::testing::Test {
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

// Each case runs in a state of its own: the global `result` as text, or
// "error: " and a part of the error.
void ExpectCases(std::initializer_list<std::pair<const char*, const char*>> cases) {
  for (const auto& [code, expected] : cases) {
    TLua lua;
    const std::string got = lua.DoString(code) ? lua.GetString("result") : "error: " + LastLuaError().fulltext;
    const std::string want = expected;
    if (want.rfind("error: ", 0) == 0)
      EXPECT_NE(got.find(want.substr(7)), std::string::npos) << code << "\n got: " << got;
    else
      EXPECT_EQ(got, want) << code;
  }
}

}  // namespace

// Missing numbers are zero (not the command's default) unless zero would be
// useless; missing or nil objects are null where the command can do without
// one; errors name the position the script got wrong.
TEST_F(ScriptBindingTest, MissingArgumentsNilAndErrorPositions) {
  ExpectCases({
      {"local v = Vec3(2) result = v.x .. ',' .. v.y .. ',' .. v.z", "2,0,0"},
      {"local v = Vec4(1, 2) result = v.z .. ',' .. v.w", "0,0"},
      {"local p = CreatePivot() p:SetKey('a', 'b') result = GetEntityKey(p, 'missing') .. '|'", "|"},
      // Kept defaults: a body of no size and a sphere of no segments are useless.
      {"local b = CreateBodyBox() result = b.aabb.x1 - b.aabb.x0", "1"},
      {"result = CountVertices(GetSurface(CreateSphere(), 1)) > 0 and 'mesh' or 'none'", "mesh"},
      // nil where the command declares what null does.
      {"SetFont(nil) SetShader(nil) result = 'ok'", "ok"},
      {"local p = CreatePivot() PaintEntity(p, CreateMaterial()) PaintEntity(p, nil) "
       "result = tostring(GetEntityMaterial(p))",
       "nil"},
      {"local p, t = CreatePivot(), CreatePivot() SetEntityTarget(p, t, 2) SetEntityTarget(p, nil, 2) "
       "result = tostring(GetEntityTarget(p, 2))",
       "nil"},
      {"SetGlobalObject('k', CreatePivot()) SetGlobalObject('k', nil) result = tostring(GetGlobalObject('k'))", "nil"},
      {"result = tostring(CreateSource(nil, 0))", "nil"},
      {"local c, p = CreatePivot(), CreatePivot() EntityParent(c, p) EntityParent(c, nil) "
       "result = tostring(GetParent(c))",
       "nil"},
      // A freed entity: EntityExists answers, everything else refuses.
      {"local p = CreatePivot() FreeEntity(p) result = EntityExists(p) .. EntityExists(nil)", "00"},
      {"local p = CreatePivot() FreeEntity(p) PositionEntity(p, Vec3(1))", "error: Entity at index (1) was freed."},
      {"local p = CreatePivot() FreeEntity(p) p.order = 2", "error: Entity at index (1) was freed."},
      // Objects the command needs: nil and nothing are refused at their position.
      {"PositionEntity(nil, Vec3(1))", "error: Value at index (1) is nil, not an object."},
      {"CreateJointHinge()", "error: Invalid index (1)"},
      {"CreateJointHinge(CreateBodyBox())", "error: Invalid index (2)"},
      {"FreeEntity()", "error: Invalid index (1)"},
      // A trailing parent is optional even when nothing at all is given.
      {"result = GetEntityClass(CreatePointLight()) .. tostring(GetParent(CreateCamera()))", "8192nil"},
      // Values the command reads cannot be left out.
      {"LinePick()", "error: Invalid index (1)"},
      {"LinePick(Vec3(0))", "error: Invalid index (2)"},
      {"TFormPoint()", "error: Invalid index (1)"},
      {"local p = CreatePivot() p:SetPosition()", "error: Invalid index (2)"},
      {"result = Vec3(1):Dot()", "error: Invalid index (2)"},
      {"result = CreatePivot():Move()", "error: Invalid index (2)"},
      // One-parameter commands leave a missing object null.
      {"result = tostring(GetParent(CreatePivot(CreatePivot())) ~= nil) .. tostring(CreatePivot().parent)", "truenil"},
  });
}

// A field assignment goes through the engine's setter, so what depends on it
// follows; a vector read from such a field stays tied to it.
TEST_F(ScriptBindingTest, FieldsWriteThroughTheirSetters) {
  ExpectCases({
      {"local p = CreatePivot() p.position = Vec3(1, 2, 3) result = EntityPosition(p).y", "2"},
      {"local p = CreatePivot() p.position.x = 5 result = EntityPosition(p).x", "5"},
      {"local p = CreatePivot() p.position.x = p.position.x + 1 p.position.x = p.position.x + 1 "
       "result = EntityPosition(p).x",
       "2"},
      // The other components come from the entity as it is when written.
      {"local p = CreatePivot() local v = p.position PositionEntity(p, Vec3(0, 7, 0)) v.x = 1 "
       "local q = EntityPosition(p) result = q.x .. ',' .. q.y",
       "1,7"},
      // Children follow their moved parent: the setter keeps the matrices.
      {"local p = CreatePivot() local c = CreatePivot(p) p.position = Vec3(0, 3, 0) "
       "result = EntityPosition(c, 1).y",
       "3"},
      {"local p = CreatePivot() p.rotation.y = 90 result = math.floor(EntityRotation(p).y + 0.5)", "90"},
      {"local p = CreatePivot() p.color = Vec4(1, 0, 0, 1) p.color.y = 0.5 result = GetEntityColor(p).y", "0.5"},
      {"local p, q = CreatePivot(), CreatePivot() p.parent = q result = tostring(GetParent(p) == q)", "true"},
      {"local p = CreatePivot() p.order = 3 result = p.order", "3"},
      {"local c = CreateCamera() c.zoom = 2 result = c.zoom", "2"},
      {"local l = CreatePointLight() l.range = 7 result = l:GetRange()", "7"},
      {"local b = CreateBodyBox() b.elasticity = 0.75 b.pushable = 1 b.stepmode = 0 "
       "result = b.elasticity .. b.pushable .. b.stepmode",
       "0.7510"},
      {"local b = CreateBodyBox() b.staticfriction = 0.25 result = b.staticfriction .. ',' .. b.kineticfriction",
       "0.25,0.5"},
      {"local w = CurrentWorld() local pl = NewTPlane() pl.ny = 1 w.fluidplane = pl w.fluidplane.d = -2 "
       "result = w.fluidplane.ny .. ',' .. w.fluidplane.d",
       "1,-2"},
      {"local w = CurrentWorld() w.fluidplane = NewTPlane() w.fluidplane = nil result = tostring(w.fluidplane)", "nil"},
      {"local w = CurrentWorld() w.gravity.y = -1 result = w.gravity.y", "-1"},
      // A value keeps the object it was read from alive and tied.
      {"local v = CreatePivot().position GCCollect() v.x = 1 result = v.x", "1"},
      // Read-only where the engine keeps the field itself; objects refused by class.
      {"CreatePivot().aabb = NewTAABB()", "error: Field \"aabb\" is read-only."},
      {"CreatePivot().parent = Vec3(1)", "error: is of the wrong class"},
      {"CreatePivot().world = nil", "error: Value at index (3) is nil, not an object."},
      {"CreatePivot().position = 1", "error: Value at index (3) is not an object."},
  });
}

// Members that take or give tables, ray casts on one body or one surface,
// and the root SendMessage.
TEST_F(ScriptBindingTest, TablesRayCastsAndTheBaseSendMessage) {
  ExpectCases({
      {"local t = CreateTexture(2, 2) "
       "result = t:SetPixels({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6}) "
       "local p = t:GetPixels() result = result .. ':' .. #p .. ':' .. p[1] .. p[6] .. p[13] .. p[16]",
       "1:16:25525596"},
      {"local t = CreateTexture(2, 2) t:SetPixels({1, 2, 3})", "error: holds 3 numbers, not the 16 of a 2x2 level"},
      {"local t = CreateTexture(2, 2) t:SetPixels(5)", "error: Value at index (2) is not a table."},
      {"local t = CreateTexture(2, 2) t:GetPixels(99)", "error: is not a texture level"},
      {"local b = BackBuffer() result = tostring(#b:GetPixels() == b:Width() * b:Height() * 4) .. "
       "CreateBuffer(4, 2, 1):CheckStatus()",
       "true1"},
      {"local b = CreateBodyBox(2, 2, 2) local h = b:RayCast(Vec3(0, 5, 0), Vec3(0, -5, 0)) "
       "result = string.format('%.2f', h.y)",
       "1.00"},
      {"local b = CreateBodyBox(2, 2, 2) result = tostring(b:RayCast(Vec3(5, 5, 0), Vec3(5, -5, 0)))", "nil"},
      {"local s = GetSurface(CreateCube(), 1) local k = s:RayCast(Vec3(0, 0, -5), Vec3(0, 0, 5)) "
       "result = string.format('%.1f %.1f', k.position.z, k.normal.z) .. ' ' .. tostring(k.surface == s)",
       "-0.5 -1.0 true"},
      {"local s = GetSurface(CreateCube(), 1) result = tostring(s:ToBody(1) ~= nil)", "true"},
      // A text where any object will do is a text object, and comes back as the text.
      {"SetGlobalObject('k', 'a\\0b') result = #GetGlobalObject('k') .. type(GetGlobalObject('k'))", "3string"},
      {"local p = CreatePivot() p.userdata = 'note' result = p.userdata", "note"},
      {"result = NewTQuat():SendMessage('hello', nil, 0) .. CreateList():SendMessage('x')", "00"},
      {"NewTQuat():SendMessage('hello', 5)", "error: Value at index (3) is not an object."},
  });
}
