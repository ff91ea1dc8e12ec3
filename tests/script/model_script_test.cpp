// Model scripts: the ".lua" beside a model file, called by the engine as its
// instances spawn, update, collide, change keys and take messages, on a real
// Bullet world.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/anim/commands.h"
#include "engine/bodies/commands.h"
#include "engine/core/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/models/commands.h"
#include "engine/models/model.h"
#include "engine/physics/commands.h"
#include "engine/physics/shape.h"
#include "engine/scene/commands.h"
#include "engine/scene/world.h"
#include "engine/script/lua.h"
#include "tests/common/collision_world.h"
#include "tools/gmf/model_folder.h"
#include "tests/common/log_capture.h"

namespace {

class ModelScriptTest : public CollisionWorldTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(OpenWindow(64, 64, 0, 60, kWindowHidden));
    const char* data = std::getenv("VT_DATA_DIR");
    ASSERT_NE(data, nullptr);
    RegisterAbstractPath(data);
  }
  void SetUp() override {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("vt_model_script_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    vt::gmf::ModelFolderOptions o;
    std::string error;
    ASSERT_TRUE(vt::gmf::WriteModelFolder(dir.string(), o, &error)) << error;
    // A box shape, so that the model can be a dynamic body.
    ASSERT_TRUE(TShape::CreateBox(1, 1, 1)->Save(File("m.phy")));
    CollisionWorldTest::SetUp();
  }
  void TearDown() override {
    if (folderRegistered) {
      ClearAbstractPaths();
      RegisterAbstractPath(std::getenv("VT_DATA_DIR"));
    }
    CollisionWorldTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string File(const std::string& name) const { return (dir / name).string(); }
  void Script(const std::string& code) const { std::ofstream(dir / "m.lua", std::ios::binary) << code; }
  static TLua* State(TModel* m) { return static_cast<TLua*>(m->reference->lua.get()); }

  // Scripts name files below the registered paths only; TearDown restores
  // the paths, even after a failed assertion.
  void RegisterModelFolder() {
    RegisterAbstractPath(dir.string());
    folderRegistered = true;
  }

  std::filesystem::path dir;
  bool folderRegistered = false;
};

}  // namespace

TEST_F(ModelScriptTest, UpdateMovesTheModelAndCollisionsReachTheScript) {
  Script(R"(
    models, updates, collisions = {}, 0, 0
    function Spawn(model) models[#models + 1] = model return 1 end
    function Update(world)
      updates = updates + 1
      for _, m in ipairs(models) do TranslateEntity(m, Vec3(0.01, 0, 0), 1) end
    end
    function Collision(model, other, position, normal, force, speed)
      collisions = collisions + 1
      hit, up = other, normal.y
    end
  )");
  TBody* ground = CreateBodyBox(40, 1, 40);
  PositionEntity(ground, {0, -0.5f, 0});
  ground->SetCollisionType(1, 0);
  std::string log;
  TModel* m = nullptr;
  log = CaptureLog([&] { m = LoadModel(File("m.gmf")); });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Occurrences(log, "Invoking script \"" + File("m.lua") + "\"..."), 1) << log;
  PositionEntity(m, {0, 2, 0});
  SetBodyMass(m, 1);
  m->SetCollisionType(1, 0);
  for (int i = 0; i < 120; ++i) UpdateWorld(1);

  TLua* lua = State(m);
  ASSERT_NE(lua, nullptr);
  EXPECT_EQ(lua->GetInt("updates"), 120);
  EXPECT_NEAR(EntityPosition(m, 1).x, 1.2f, 0.05f);
  EXPECT_LT(EntityPosition(m, 1).y, 1.0f) << "it fell onto the ground";
  EXPECT_GT(lua->GetInt("collisions"), 0);
  EXPECT_EQ(lua->GetObject("hit"), ground);
  EXPECT_GT(lua->GetFloat("up"), 0.5) << "the normal points from the ground up";
  EXPECT_EQ(lua->corrupt, 0);
  FreeEntity(m);
}

// Each optional callback is dropped the first time it is missing or fails;
// an error is logged once and leaves the state corrupt, so no instance
// callback and no update runs on it again.
TEST_F(ModelScriptTest, MissingOrFailingCallbacksAreDroppedForGood) {
  Script(R"(
    setkeys, updates = 0, 0
    function SetKey(model, key, value) setkeys = setkeys + 1 return key ~= "locked" and 1 or 0 end
    function Update(world) updates = updates + 1 end
    function ReceiveMessage(model, message, extra) if message == "fail" then error("bad message") end end
  )");
  TModel* m = LoadModel(File("m.gmf"));
  ASSERT_NE(m, nullptr);
  TLua* lua = State(m);
  const int afterSpawn = lua->GetInt("setkeys");  // the ini's default keys
  PositionEntity(m, {0, 1, 0});
  SetEntityKey(m, "Colour", "red");
  SetEntityKey(m, "colour", "red");  // unchanged: the script is not asked
  EXPECT_EQ(lua->GetInt("setkeys"), afterSpawn + 1);
  SetEntityKey(m, "locked", "yes");  // refused by the script
  EXPECT_EQ(GetEntityKey(m, "locked"), "");
  EXPECT_EQ(GetEntityKey(m, "colour"), "red");
  EXPECT_EQ(m->reference->scriptflags & 0x2, 0) << "no GetKey: dropped at the first read";
  EXPECT_EQ(m->reference->scriptflags & 0x10, 0) << "no UpdateMatrix";

  UpdateWorld(1);
  EXPECT_EQ(lua->GetInt("updates"), 1);
  EXPECT_FALSE(world->updatephysicsmodels.Contains(m->reference)) << "no UpdatePhysics: off that list";
  EXPECT_TRUE(world->updatemodels.Contains(m->reference));

  SendEntityMessage(m, "hello");
  EXPECT_NE(m->reference->scriptflags & 0x80, 0);
  const std::string log = CaptureLog([&] {
    SendEntityMessage(m, "fail");
    SendEntityMessage(m, "fail");
  });
  EXPECT_EQ(Occurrences(log, "Lua error: "), 1) << log;
  EXPECT_NE(log.find("m.lua:5: bad message"), std::string::npos) << log;
  EXPECT_EQ(m->reference->scriptflags & 0x80, 0);
  EXPECT_EQ(lua->corrupt, 1);

  // Corrupt: keys are stored without asking, and the update list lets it go.
  SetEntityKey(m, "locked", "now");
  EXPECT_EQ(GetEntityKey(m, "locked"), "now");
  UpdateWorld(1);
  EXPECT_EQ(lua->GetInt("updates"), 1);
  EXPECT_FALSE(world->updatemodels.Contains(m->reference));
  FreeEntity(m);
}

TEST_F(ModelScriptTest, AFailingLoadOrSpawnLeavesTheReferenceWithoutAState) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"function Spawn(model", "expected"},
      {"function Spawn(model) error('no spawn') end", "no spawn"},
  };
  for (const Case& c : cases) {
    Script(c.script);
    TModel* m = nullptr;
    const std::string log = CaptureLog([&] { m = LoadModel(File("m.gmf")); });
    ASSERT_NE(m, nullptr) << c.script;
    EXPECT_EQ(m->reference->lua.get(), nullptr) << c.script;
    EXPECT_NE(log.find("Lua error: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    FreeEntity(m);
  }
  // A ".luac" beside it names the script in reports; the ".lua" still runs.
  Script("ran = 1");
  std::ofstream(dir / "m.luac") << "ignored";
  TModel* m = nullptr;
  const std::string log = CaptureLog([&] { m = LoadModel(File("m.gmf")); });
  ASSERT_NE(m, nullptr);
  EXPECT_NE(log.find("Invoking script \"" + File("m.luac") + "\"..."), std::string::npos) << log;
  ASSERT_NE(State(m), nullptr);
  EXPECT_EQ(State(m)->GetInt("ran"), 1);
  FreeEntity(m);
}

// A script that frees its own model's last instance inside a callback: the
// reference and its state go, but the state is closed only after the call.
TEST_F(ModelScriptTest, FreeingItsOwnLastInstanceInsideACallbackIsSafe) {
  Script(R"(
    models = {}
    function Spawn(model) models[#models + 1] = model return 1 end
    local function FreeAll()
      for _, m in ipairs(models) do FreeEntity(m) end
      models = {}
      collectgarbage()
      SetGlobalNumber("after", 1)  -- the state still runs
    end
    function Update(world) FreeAll() end
    function ReceiveMessage(model, message) FreeAll() end
    function Kill(model) SetGlobalNumber("kills", GetGlobalNumber("kills") + 1) end
    function Cleanup() SetGlobalNumber("cleanups", GetGlobalNumber("cleanups") + 1) end
  )");
  for (const bool byMessage : {false, true}) {
    for (const char* name : {"after", "kills", "cleanups"}) SetGlobalNumber(name, 0);
    TModel* a = LoadModel(File("m.gmf"));
    TModel* b = LoadModel(File("m.gmf"));
    ASSERT_TRUE(a && b);
    if (byMessage)
      SendEntityMessage(a, "go");
    else
      UpdateWorld(1);
    EXPECT_EQ(GetGlobalNumber("after"), 1);
    EXPECT_EQ(GetGlobalNumber("kills"), 2);
    EXPECT_EQ(GetGlobalNumber("cleanups"), 1);
    EXPECT_EQ(FindModelReference(File("m.gmf")), nullptr);
    EXPECT_TRUE(world->updatemodels.Empty());
    UpdateWorld(1);
  }
}

// The members of models and joints from another script: a message sent with
// SendMessage reaches the model's own script, keys pass through it, and a
// freed joint refuses further calls.
TEST_F(ModelScriptTest, ModelAndJointMembersFromAScript) {
  Script(R"(
    function ReceiveMessage(model, message, extra) SetGlobalString("heard", message) end
    function GetKey(model, key, value) if key == "mood" then return "calm" end return value end
    function Custom(model) SetGlobalString("custom", model:GetKey("name", "none")) end
  )");
  RegisterModelFolder();
  TLua lua;
  lua.SetString("path", File("m.gmf"));
  ASSERT_EQ(lua.DoString(R"(
    m = LoadModel("abstract::m.gmf")
    m:SendMessage("hello")
    m:SetKey("name", "crate")
    m:InvokeScript("Custom")
    mood = m:GetKey("mood", "")
    same = m.reference.path == path and m.reference.instances:First() == m
    copy = m:Copy(0)
    copied = copy ~= m and copy.reference == m.reference and m.reference.instances:Last() == copy
    a, b = CreateBodyBox(1, 1, 1), CreateBodyBox(1, 1, 1)
    j = CreateJointBall(a, b, Vec3(0, 0, 0))
    j:SetStiffness(0.5)
    stiffness = j:GetStiffness()
    j:Free()
  )"),
            1)
      << LastLuaError().fulltext;
  EXPECT_EQ(GetGlobalString("heard"), "hello");
  EXPECT_EQ(GetGlobalString("custom"), "crate");
  EXPECT_EQ(lua.GetString("mood"), "calm");
  EXPECT_EQ(lua.GetInt("same"), 1);
  EXPECT_EQ(lua.GetInt("copied"), 1);
  EXPECT_EQ(lua.GetFloat("stiffness"), 0.5);
  ASSERT_EQ(lua.DoString("j:Free()"), 0);
  EXPECT_NE(LastLuaError().text.find("was freed"), std::string::npos) << LastLuaError().fulltext;
  ASSERT_EQ(lua.DoString("j:GetStiffness()"), 0);
}

// The update lets go of a reference whose script lacks a function; ResetLua
// (here from a script) puts it back once per list, so a function the script
// has gained since is called. Instance makes a placed, attached instance.
TEST_F(ModelScriptTest, ResetLuaAndInstanceFromAScript) {
  Script("updates = 0\n");
  RegisterModelFolder();
  TLua lua;
  ASSERT_EQ(lua.DoString(R"(m = LoadModel("abstract::m.gmf"))"), 1) << LastLuaError().fulltext;
  TModel* m = static_cast<TModel*>(lua.GetObject("m"));
  ASSERT_NE(m, nullptr);
  TModelRef* ref = m->reference;
  UpdateWorld(1);
  EXPECT_FALSE(world->updatemodels.Contains(ref));
  EXPECT_FALSE(world->updatephysicsmodels.Contains(ref));

  TLua* own = State(m);
  ASSERT_EQ(own->DoString("function Update(world) updates = updates + 1 end"), 1);
  UpdateWorld(1);
  EXPECT_EQ(own->GetInt("updates"), 0) << "still let go of";
  ASSERT_EQ(lua.DoString("m.reference:ResetLua() m.reference:ResetLua()"), 1) << LastLuaError().fulltext;
  EXPECT_EQ(world->updatemodels.Count(), 1u);
  EXPECT_EQ(world->updatephysicsmodels.Count(), 1u);
  UpdateWorld(1);
  EXPECT_EQ(own->GetInt("updates"), 1);
  EXPECT_TRUE(world->updatemodels.Contains(ref));
  EXPECT_FALSE(world->updatephysicsmodels.Contains(ref)) << "still no UpdatePhysics";

  ASSERT_EQ(lua.DoString(R"(
    p = CreatePivot()
    mat = GetEntityMatrix(CreatePivot())
    mat.tx, mat.ty, mat.tz = 3, 4, 5
    i = m.reference:Instance(p, mat)
    ok = i ~= m and i.reference == m.reference and i.parent == p and m.reference.instances:Last() == i
    placed = EntityPosition(i, 1)
    x, y, z = placed.x, placed.y, placed.z
  )"),
            1)
      << LastLuaError().fulltext;
  EXPECT_EQ(lua.GetInt("ok"), 1);
  EXPECT_NEAR(lua.GetFloat("x"), 3.0, 1e-5);
  EXPECT_NEAR(lua.GetFloat("y"), 4.0, 1e-5);
  EXPECT_NEAR(lua.GetFloat("z"), 5.0, 1e-5);
  EXPECT_EQ(ref->instancecount, 2);
}

// Fixing a model's reset matrix tells its script, whether a script, a body
// command or a reset (which fixes the matrix it returns to) does it.
TEST_F(ModelScriptTest, FixingAModelTellsItsScript) {
  Script("resets = 0\nfunction Reset(model) resets = resets + 1 end\n");
  RegisterModelFolder();
  TLua lua;
  ASSERT_EQ(lua.DoString(R"(
    m = LoadModel("abstract::m.gmf")
    PositionEntity(m, Vec3(1, 2, 3))
    m:Fix()
    sequences = m:CountAnimations()
  )"),
            1)
      << LastLuaError().fulltext;
  auto* m = static_cast<TModel*>(lua.GetObject("m"));
  ASSERT_NE(m, nullptr);
  TLua* own = State(m);
  EXPECT_EQ(own->GetInt("resets"), 1);
  EXPECT_GT(CountAnimations(m), 0);  // the written model is animated
  EXPECT_EQ(lua.GetInt("sequences"), CountAnimations(m));
  PositionEntity(m, {5, 0, 0});
  ResetBody(m);
  EXPECT_EQ(own->GetInt("resets"), 2);
  EXPECT_NEAR(EntityPosition(m, 1).y, 2.0f, 1e-5f);
  FixBody(m);
  EXPECT_EQ(own->GetInt("resets"), 3);
}

// A vehicle's tires from a script. Once the vehicle is freed, the script's
// reference keeps the memory, not the tire: its methods are refused, its
// fields keep their last values.
TEST_F(ModelScriptTest, VehicleTiresFromAScript) {
  TLua lua;
  ASSERT_EQ(lua.DoString(R"(
    chassis = CreateBodyBox(2, 0.5, 4)
    SetBodyMass(chassis, 100)
    v = CreateVehicle(chassis)
    v:AddTire(Vec3(1, -0.25, 1.5), 0.4, 0.5, 5000, 20000)
    v:SetSteerAngle(15, 0)
    t = v:GetTire(0)
    radius, angle, x = t.radius, t.angle, t.position.x
    hangs = t:GetMatrix().ty
    none = v:GetTire(1) == nil
    same = v:GetTire(0) == t
    v:Free()
  )"),
            1)
      << LastLuaError().fulltext;
  EXPECT_FLOAT_EQ(lua.GetFloat("radius"), 0.4f);
  EXPECT_FLOAT_EQ(lua.GetFloat("angle"), 15.0f);
  EXPECT_FLOAT_EQ(lua.GetFloat("x"), 1.0f);
  EXPECT_NEAR(lua.GetFloat("hangs"), -0.75f, 1e-4f) << "at full travel below its point before any step";
  EXPECT_EQ(lua.GetInt("none"), 1);
  EXPECT_EQ(lua.GetInt("same"), 1);
  ASSERT_EQ(lua.DoString("t:GetMatrix()"), 0);
  EXPECT_NE(LastLuaError().text.find("was freed"), std::string::npos) << LastLuaError().fulltext;
  ASSERT_EQ(lua.DoString("r = t.radius"), 1);
  EXPECT_FLOAT_EQ(lua.GetFloat("r"), 0.4f);
}
