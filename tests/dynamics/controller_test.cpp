// Character controllers walking in real physics worlds. Sizes: height 1.8,
// radius 0.4, so a controller standing on y = 0 has its centre at 0.9.
#include "fixture.h"

namespace {

class ControllerTest : public DynamicsTest {
 protected:
  TController* Walker(const TVec3& at, float stepheight = 0.5f, float maxslope = 45, float mass = 1) {
    TController* c = CreateController(1.8f, 0.4f, stepheight, maxslope);
    EXPECT_NE(c, nullptr);
    c->SetCollisionType(1, 0);
    PositionEntity(c, at);
    SetBodyMass(c, mass);
    return c;
  }
  static float Feet(TController* c) { return c->mat.ty - 0.9f; }
};

int g_events = 0;
void CountEvent(TEntity*, TEntity*, float*, float*, float*, float) { ++g_events; }

TEST_F(ControllerTest, CreationAndAMasslessControllerStandsStill) {
  TController* c = CreateController(1.8f, 0.4f, 0.5f, 45);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->stepheight, 0.51f);
  EXPECT_EQ(c->GetClass(), 65536);
  EXPECT_EQ(c->GetKey("class"), "Controller");
  EXPECT_EQ(world->controllers.First(), c);
  EXPECT_EQ(world->bodies.First(), c);

  Ground();
  c->SetCollisionType(1, 0);
  PositionEntity(c, {0, 0.8f, 0});  // overlapping the ground: a moving one would be pushed out
  c->CollisionCallback = CountEvent;
  g_events = 0;
  UpdateController(c, 0, 3, 0, 5);
  Steps(30);
  EXPECT_EQ(c->mat.Translation(), (TVec3{0, 0.8f, 0}));
  EXPECT_EQ(g_events, 0);

  EXPECT_EQ(CaptureLog([] { EXPECT_EQ(CreateController(0, 0.4f, 0.5f, 45), nullptr); }).find("Warning: ") !=
                std::string::npos,
            true);
}

// Dropped from above, it lands on the ground, stands with its feet at 0 and
// never moves upwards while standing; a jump (the larger of two requests)
// lifts it off for one arc.
TEST_F(ControllerTest, StandsOnGroundAndJumps) {
  Ground();
  TController* c = Walker({0, 2, 0});
  Steps(90);
  EXPECT_NEAR(Feet(c), 0.0f, 0.01f);
  EXPECT_EQ(ControllerAirborne(c), 0);
  for (int i = 0; i < 20; ++i) {
    Steps(1);
    EXPECT_LE(GetBodyVelocity(c).y, 0.0f);
  }

  UpdateController(c, 0, 0, 0, 3);
  UpdateController(c, 0, 0, 0, 5);
  Steps(1);
  EXPECT_EQ(ControllerAirborne(c), 1);
  EXPECT_NEAR(GetBodyVelocity(c).y, 5 - 9.81f / 60, 0.01f);
  float top = 0;
  for (int i = 0; i < 120; ++i) {
    Steps(1);
    top = std::max(top, Feet(c));
  }
  EXPECT_NEAR(top, 25 / (2 * 9.81f), 0.1f);  // v^2 / 2g
  EXPECT_NEAR(Feet(c), 0.0f, 0.01f);
  EXPECT_EQ(ControllerAirborne(c), 0);
}

// Walking at a ledge: up to the step height (0.5 + 0.01) it steps up, above
// it the ledge is a wall; a body that is not ground (step mode 0) is a wall too.
TEST_F(ControllerTest, StepsUpLedgesUpToTheStepHeight) {
  struct Case {
    float ledge;
    int stepmode;
    bool climbs;
  };
  for (Case k : {Case{0.5f, 1, true}, Case{0.6f, 1, false}, Case{0.3f, 0, false}, Case{0.3f, 1, true}}) {
    SCOPED_TRACE(testing::Message() << "ledge " << k.ledge << " step mode " << k.stepmode);
    TWorld* w = CreateWorld();
    Collisions(1, 1, 1);
    Ground();
    TBody* ledge = Block({6, k.ledge, 6}, {0, k.ledge / 2, 5});  // its near face at z = 2
    SetBodyStepMode(ledge, k.stepmode);
    TController* c = Walker({0, 0.9f, 0});
    UpdateController(c, 0, 3, 0, 0, 100);
    Steps(120);
    if (k.climbs) {
      EXPECT_NEAR(Feet(c), k.ledge, 0.02f);
      EXPECT_GT(c->mat.tz, 4.0f);
    } else {
      EXPECT_NEAR(Feet(c), 0.0f, 0.02f);
      EXPECT_LT(c->mat.tz, 2 - 0.4f + 0.02f);
    }
    FreeWorld(w);
    SetWorld(world);
  }
}

// A wall stops a controller; with no collision passes it walks through.
TEST_F(ControllerTest, WallsStopItUnlessThereAreNoPasses) {
  Ground();
  Block({10, 3, 0.5f}, {0, 1.5f, 2.25f});  // near face at z = 2
  for (int iterations : {1, 0}) {
    TController* c = Walker({0, 0.9f, 0});
    UpdateController(c, 0, 3, 0, 0, 100, iterations);
    Steps(120);
    if (iterations)
      EXPECT_NEAR(c->mat.tz, 2 - 0.4f, 0.02f);
    else
      EXPECT_GT(c->mat.tz, 5.0f);
    EXPECT_NEAR(Feet(c), 0.0f, 0.02f) << iterations;  // the ground search holds it up either way
    FreeEntity(c);
  }
}

// Ramps: gentler than the steepest walkable slope are climbed, steeper ones not.
TEST_F(ControllerTest, ClimbsRampsUpToTheSteepestSlope) {
  for (float slope : {30.0f, 60.0f}) {
    SCOPED_TRACE(slope);
    TWorld* w = CreateWorld();
    Collisions(1, 1, 1);
    Ground();
    // A long ramp rising along +z from z = 2.
    const float len = 12, rad = slope * 3.14159265f / 180;
    Block({6, 0.2f, len}, {0, std::sin(rad) * len / 2 - 0.1f * std::cos(rad), 2 + std::cos(rad) * len / 2},
          {-slope, 0, 0});
    TController* c = Walker({0, 0.9f, 0});
    UpdateController(c, 0, 2, 0, 0, 100);
    Steps(150);
    if (slope < 45)
      EXPECT_GT(Feet(c), 1.5f);
    else
      EXPECT_LT(Feet(c), 0.3f);
    FreeWorld(w);
    SetWorld(world);
  }
}

// The walkable limit is inclusive for the ground search and exclusive for the
// passes: a slope of exactly maxslope is ground to one and a wall to the other.
TEST_F(ControllerTest, ASlopeOfExactlyMaxSlopeIsGroundAndWall) {
  for (float ny : {0.5f, 0.70710677f, 0.9f}) {
    const float maxslope = SlopeOfNormal(ny);
    EXPECT_TRUE(GroundSearchStandsOn(ny, maxslope)) << ny;
    EXPECT_TRUE(PassTakesAsWall(ny, maxslope)) << ny;
    EXPECT_TRUE(GroundSearchStandsOn(ny + 0.01f, maxslope) && !PassTakesAsWall(ny + 0.01f, maxslope)) << ny;
    EXPECT_TRUE(!GroundSearchStandsOn(ny - 0.01f, maxslope) && PassTakesAsWall(ny - 0.01f, maxslope)) << ny;
  }
  EXPECT_NEAR(SlopeOfNormal(0.70710677f), 45.0f, 1e-4f);
  EXPECT_FALSE(GroundSearchStandsOn(0, 90));  // a ceiling or a sheer face is never ground
}

// A platform moving at 1 unit per second carries a controller standing still
// on it; once off, the carried speed fades by 0.1 per step.
TEST_F(ControllerTest, RidesAMovingPlatformAndTheCarriedSpeedFades) {
  Ground();
  TBody* platform = Dynamic({4, 0.5f, 4}, {0, 1, 0}, 1000, false);
  TController* c = Walker({0, 2.15f, 0});
  UpdateController(c, 0, 0, 0, 0, 100);
  for (int i = 0; i < 120; ++i) {
    SetBodyVelocity(platform, {1, 0, 0});
    Steps(1);
  }
  EXPECT_NEAR(platform->mat.tx, 2.0f, 0.05f);
  EXPECT_NEAR(c->mat.tx, platform->mat.tx, 0.15f);
  EXPECT_NEAR(Feet(c), 1.25f, 0.03f);
  EXPECT_NEAR(c->groundvelocity.x, 1.0f, 0.05f);

  // Off the platform onto still ground: 1.0 carried, 0.9 after a step, 0.8 ...
  PositionEntity(c, {10, 0.9f, 0});
  float before = c->groundvelocity.Length();
  for (int i = 0; i < 3; ++i) {
    Steps(1);
    EXPECT_NEAR(c->groundvelocity.Length(), before - 0.1f, 1e-4f);
    before = c->groundvelocity.Length();
  }
}

// A controller overlapping a floating box by 0.1 pushes it with
// penetration * 60 * its mass / the box's mass, and moves out by the overlap;
// a report-only pair is heard but neither pushes nor moves.
TEST_F(ControllerTest, PushesBodiesByTheFormulaAndReportOnlyPairsDoNot) {
  struct Case {
    int response;
    float boxSpeed, moved;
  };
  // 0.1 * 60 * 80 / 10 = 48 units of force on 10 units of mass for 1/60 s.
  for (Case k : {Case{1, 48.0f / 10 / 60, -0.1f}, Case{2, 0, 0}}) {
    SCOPED_TRACE(k.response);
    TWorld* w = CreateWorld();
    Collisions(1, 1, k.response);
    TController* c = Walker({0, 0, 0}, 0.5f, 45, 80);
    SetBodyGravityMode(c, 0);
    TBody* box = Dynamic({1, 1, 1}, {0.4f + 0.5f - 0.1f, 0, 0}, 10, false);
    box->CollisionCallback = CountEvent;
    g_events = 0;
    Steps(1);
    EXPECT_NEAR(GetBodyVelocity(box).x, k.boxSpeed, 0.1f * 0.08f + 1e-4f);
    EXPECT_NEAR(c->mat.tx, k.moved, 0.01f);
    EXPECT_GT(g_events, 0);
    FreeWorld(w);
    SetWorld(world);
  }
}

// A terrain whose tiles at x > 0 are hidden: a controller there falls
// through; one at x < 0 stands.
TEST_F(ControllerTest, FallsThroughHolesInATerrain) {
  struct Terrain : TBody {
    int GetClass() const override { return CLASS_TERRAIN; }
  };
  auto* terrain = new Terrain();
  ASSERT_TRUE(terrain->CreateNewtonBody(TShape::CreateBox(60, 1, 60)));
  PositionEntity(terrain, {0, -0.5f, 0});
  terrain->SetCollisionType(1, 0);
  SetTerrainSolidTest([](TEntity*, const TVec3& p) { return p.x < 0; });
  TController* solid = Walker({-3, 0.9f, 0});
  TController* holed = Walker({3, 0.9f, 0});
  Steps(60);
  SetTerrainSolidTest(nullptr);
  EXPECT_NEAR(Feet(solid), 0.0f, 0.01f);
  EXPECT_EQ(ControllerAirborne(solid), 0);
  EXPECT_LT(Feet(holed), -2.0f);
  EXPECT_EQ(ControllerAirborne(holed), 1);
}

}  // namespace
