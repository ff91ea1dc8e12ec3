// Vehicles on real physics worlds: springs at rest, the ground rules for
// steep slopes, a steady turn against the bicycle model, bad input.
#include "fixture.h"

namespace {

constexpr float kMass = 100, kSpring = 5000, kDamping = 20000, kTravel = 0.5f, kRadius = 0.4f;

class VehicleTest : public DynamicsTest {
 protected:
  // A 2 x 0.5 x 4 chassis with a tire at each corner, 3 units between the axles.
  TVehicle* Car(const TVec3& at, float mass = kMass) {
    chassis = CreateBodyBox(2, 0.5f, 4);
    PositionEntity(chassis, at);
    chassis->SetCollisionType(1, 0);
    SetBodyMass(chassis, mass);
    TVehicle* v = CreateVehicle(chassis);
    for (TVec3 p : {TVec3{-1, -0.25f, 1.5f}, TVec3{1, -0.25f, 1.5f}, TVec3{-1, -0.25f, -1.5f}, TVec3{1, -0.25f, -1.5f}})
      AddTire(v, p, kRadius, kTravel, kSpring, kDamping);
    return v;
  }
  TBody* chassis = nullptr;
};

// At rest each spring carries a quarter of the weight: m g / (4 k).
TEST_F(VehicleTest, AtRestEachSpringCarriesAQuarterOfTheWeight) {
  Ground();
  TVehicle* v = Car({0, 1.2f, 0});
  Steps(300);
  const float expected = kMass * 9.81f / (4 * kSpring);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(-v->GetTire(i)->L_comp_prev, expected, expected * 0.05f) << i;
    EXPECT_EQ(TireAirborne(v, i), 0);
    EXPECT_EQ(GetTireCollisionEntity(v, i)->GetClass(), CLASS_BODY);
  }
  // The wheel centre sits a radius above the ground.
  EXPECT_NEAR(GetTireMatrix(v, 0).ty, kRadius, 0.01f);
  EXPECT_NEAR(GetBodyVelocity(chassis).Length(), 0.0f, 0.01f);
  // Lifted off the ground, the tires touch nothing any more.
  PositionEntity(chassis, {0, 20, 0});
  Steps(1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(TireAirborne(v, i), 1);
    EXPECT_EQ(GetTireCollisionEntity(v, i), nullptr) << i;
  }
}

// With nothing below, a tire is airborne, its spring is slack and the wheel
// hangs at the full travel below its point.
TEST_F(VehicleTest, AirborneTiresHangAtFullTravel) {
  TVehicle* v = Car({0, 50, 0});
  SetBodyGravityMode(chassis, 0);
  Steps(2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(TireAirborne(v, i), 1);
    EXPECT_EQ(v->GetTire(i)->L_comp_prev, 0.0f);
  }
  const TMat4 m = GetTireMatrix(v, 1);
  EXPECT_NEAR(m.tx, 1, 1e-4f);
  EXPECT_NEAR(m.ty, 50 - 0.25f - kTravel, 1e-4f);
  EXPECT_NEAR(m.tz, 1.5f, 1e-4f);
}

// A level chassis above ramps: gentle ground carries it; from 45 degrees on
// a tire is airborne, and steeper than 60 degrees from the chassis's up it
// also loses its spring and its drive.
TEST_F(VehicleTest, SteepGroundMakesTiresAirborne) {
  struct Case {
    float slope;
    int airborne;
    bool springs, keepsDrive;
  };
  for (Case k : {Case{30, 0, true, true}, Case{50, 1, true, true}, Case{65, 1, false, false}}) {
    SCOPED_TRACE(k.slope);
    TWorld* w = CreateWorld();
    Collisions(1, 1, 1);
    // Its top face passes through (-1, -0.5, 0), under the tire at x = -1.
    TBody* ramp = Block({40, 1, 40}, {0, 0, 0}, {0, 0, k.slope});
    PositionEntity(ramp, TVec3{-1, -0.5f, 0} - ramp->mat.J().Normalize() * 0.5f);
    TVehicle* v = Car({0, 0.35f, 0});
    SetBodyGravityMode(chassis, 0);
    FreezeBody(chassis);
    AddTireTorque(v, 10, -1);
    // One step, so the ramp only matters through the casts.
    Steps(1);
    TTire* t = v->GetTire(0);
    EXPECT_EQ(t->airborne, k.airborne);
    EXPECT_EQ(t->L_comp_prev < 0, k.springs);
    if (k.keepsDrive)
      EXPECT_GT(t->speed, 0);
    else
      EXPECT_EQ(t->speed, 0);
    FreeWorld(w);
    SetWorld(world);
  }
}

// Front wheels steered 15 degrees at walking pace: the rear axle runs on a
// circle of radius wheelbase / tan(15 degrees) = 11.2.
TEST_F(VehicleTest, SteadyTurnFollowsTheBicycleModel) {
  Ground(400);
  TVehicle* v = Car({0, 0.9f, 0});
  SetTireSteerAngle(v, 15, 0);
  SetTireSteerAngle(v, 15, 1);
  const float target = 1.0f;
  double radius = 0;
  int samples = 0;
  for (int i = 0; i < 900; ++i) {
    const float forward = GetBodyVelocity(chassis, 0).z;
    AddTireTorque(v, (target - forward) * kMass * 2 / 4, -1);
    Steps(1);
    if (i >= 600) {
      const TVec3 rear = chassis->mat.TimesPoint({0, 0, -1.5f});
      const float speed = GetBodyVelocityAtPoint(chassis, rear).Length();
      const float yawRate = std::fabs(GetBodyOmega(chassis).y) * 3.14159265f / 180;
      radius += speed / yawRate;
      ++samples;
    }
  }
  radius /= samples;
  const double bicycle = 3.0 / std::tan(15 * 3.14159265 / 180);
  EXPECT_NEAR(radius, bicycle, bicycle * 0.05);
}

TEST_F(VehicleTest, TireSettingsAndBadInput) {
  Ground();
  TVehicle* v = Car({0, 1.2f, 0});
  EXPECT_EQ(AddTire(v, {0, 0, 0}, 0.6f, 0, 1, 1), 4);
  EXPECT_FLOAT_EQ(v->GetTire(4)->suspensionlength, 0.3f);  // half the radius
  AddTireTorque(v, 7, -1);
  AddTireTorque(v, 3, -1);
  AddTireTorque(v, 9, 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v->GetTire(i)->speed, i == 2 ? 9 : 3) << i;

  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"torque index past the end", [&] { AddTireTorque(v, 5, 5); }},
      {"negative steer index", [&] { SetTireSteerAngle(v, 10, -2); }},
      {"matrix index past the end", [&] { EXPECT_EQ(GetTireMatrix(v, 9), TMat4::Identity()); }},
      {"non-finite torque", [&] { AddTireTorque(v, nan, 0); }},
      {"non-finite angle", [&] { SetTireSteerAngle(v, INFINITY, 0); }},
      {"non-finite tire",
       [&] {
         EXPECT_EQ(AddTire(v, {nan, 0, 0}, 0.4f), -1);
       }},
      {"zero radius",
       [&] {
         EXPECT_EQ(AddTire(v, {0, 0, 0}, 0), -1);
       }},
      {"not a body", [&] { EXPECT_EQ(CreateVehicle(CreatePivot()), nullptr); }},
  };
  for (const Case& c : cases) EXPECT_NE(CaptureLog(c.call).find("Warning: "), std::string::npos) << c.what;
  EXPECT_EQ(CountTires(v), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v->GetTire(i)->speed, i == 2 ? 9 : 3) << i;
    EXPECT_EQ(v->GetTire(i)->angle, 0) << i;
  }

  // A chassis without mass: the vehicle is made (with a warning) and does nothing.
  TVehicle* still = nullptr;
  EXPECT_NE(CaptureLog([&] { still = Car({6, 1.2f, 0}, 0); }).find("no mass"), std::string::npos);
  ASSERT_NE(still, nullptr);
  Steps(10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(still->GetTire(i)->L_comp_prev, 0.0f);

  // Freeing the chassis frees its vehicle.
  TRef<TJoint> keep(v);
  FreeEntity(v->parent);
  EXPECT_EQ(v->valid, 0);
  EXPECT_EQ(world->vehicles.Count(), 1u);
  Steps(1);
}

}  // namespace
