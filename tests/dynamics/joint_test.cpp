// Joints in real physics worlds: limits that hold, poses that hold, joints
// that go with their bodies or break, and bad input refused.
#include "fixture.h"

namespace {

using JointTest = DynamicsTest;

float AngleBetween(const TVec3& a, const TVec3& b) {
  return Deg(std::acos(std::clamp(a.Normalize().Dot(b.Normalize()), -1.0f, 1.0f)));
}

// A bar turning about a vertical hinge at its end, driven by a torque well
// past the limits either way; the limits hold it, and switching them off lets it go on.
TEST_F(JointTest, HingeLimitsHoldAgainstADrivingTorque) {
  world->gravity = {0, 0, 0};
  struct Case {
    float torque, stop;
  };
  for (Case k : {Case{300, 30}, Case{-300, -10}}) {
    SCOPED_TRACE(k.torque);
    TBody* post = Block({0.2f, 2, 0.2f}, {0, 1, 0});
    TBody* bar = Dynamic({2, 0.2f, 0.2f}, {1.1f, 1, 0}, 1);
    TJoint* hinge = CreateJointHinge(post, bar, {0.1f, 1, 0}, {0, 1, 0});
    ASSERT_NE(hinge, nullptr);
    SetHingeJointLimits(hinge, -10, 30);
    // The bar's turn about +y, counted as the torque turns it.
    auto turn = [&] { return Deg(std::atan2(-bar->mat.iz, bar->mat.ix)); };
    float furthest = 0;
    for (int i = 0; i < 180; ++i) {
      AddBodyTorque(bar, {0, k.torque, 0}, 1);
      Steps(1);
      furthest = k.torque > 0 ? std::max(furthest, turn()) : std::min(furthest, turn());
    }
    EXPECT_NEAR(furthest, k.stop, 1.5f);  // reached the limit and did not pass it
    EXPECT_NEAR(turn(), k.stop, 1.0f);
    EXPECT_NEAR(GetHingeJointAngle(hinge), k.stop, 1.0f);
    // The pivot end stays at the hinge.
    EXPECT_NEAR((bar->mat.TimesPoint({-1, 0, 0}) - TVec3{0.1f, 1, 0}).Length(), 0.0f, 0.02f);

    SetHingeJointLimits(hinge, 0, 0);
    for (int i = 0; i < 60; ++i) {
      AddBodyTorque(bar, {0, k.torque, 0}, 1);
      Steps(1);
    }
    EXPECT_GT(std::fabs(turn()), 45.0f);
    FreeEntity(bar);
    FreeEntity(post);
  }
}

// A box held beside a static post, turned and off-centre, under gravity.
TEST_F(JointTest, FixedJointHoldsThePoseUntilFreed) {
  TBody* post = Block({0.5f, 0.5f, 0.5f}, {0, 3, 0});
  TBody* box = CreateBodyBox(1, 0.5f, 0.5f);
  RotateEntity(box, {10, 25, 0});
  PositionEntity(box, {1.5f, 3.2f, 0.3f});
  SetBodyMass(box, 2);
  box->SetCollisionType(1, 0);
  const TMat4 start = box->mat;
  TRef<TJoint> fixed(CreateJointFixed(post, box));
  ASSERT_TRUE(fixed);
  Steps(120);
  EXPECT_NEAR((box->mat.Translation() - start.Translation()).Length(), 0.0f, 0.02f);
  EXPECT_LT(AngleBetween(box->mat.I(), start.I()), 1.0f);
  EXPECT_LT(AngleBetween(box->mat.J(), start.J()), 1.0f);

  FreeJoint(fixed.get());
  EXPECT_EQ(fixed->valid, 0);
  Steps(60);
  EXPECT_LT(box->mat.ty, start.ty - 1.0f);
}

// A rod hanging from a ball joint at its top, pushed hard enough to swing it
// out past its cone: the cone stops it, a cone wider than a right angle too,
// and it keeps its length.
TEST_F(JointTest, BallJointConeLimitHolds) {
  struct Case {
    float cone;
    TVec3 push;  // with gravity, the swing it would reach without the limit
  } cases[] = {
      {30, {27, 0, 0}},    // 70 degrees
      {120, {12, 20, 0}},  // 130 degrees
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cone);
    ClearWorld();
    TBody* anchor = Block({0.2f, 0.2f, 0.2f}, {0, 5, 0});
    TBody* weight = Dynamic({0.2f, 2, 0.2f}, {0, 4, 0}, 1);
    TJoint* ball = CreateJointBall(anchor, weight);  // pivot at the anchor, pin up along the rope
    ASSERT_NE(ball, nullptr);
    SetBallJointLimits(ball, c.cone, -10, 10);
    float widest = 0, angle = 0;
    for (int i = 0; i < 180; ++i) {
      AddBodyForce(weight, c.push, 1);
      Steps(1);
      const TVec3 rope = TVec3{0, 5, 0} - weight->mat.Translation();
      angle = AngleBetween(rope, {0, 1, 0});
      widest = std::max(widest, angle);
      EXPECT_NEAR(rope.Length(), 1.0f, 0.03f);
    }
    EXPECT_NEAR(angle, c.cone, 1.0f);
    EXPECT_LT(widest, c.cone + 3);  // a swing runs at most a few degrees past before it is stopped
  }

  // A second rod, hanging still: the twist about the pin stops at its limits, either way.
  TBody* top = Block({0.2f, 0.2f, 0.2f}, {5, 5, 0});
  TBody* rod = Dynamic({0.2f, 2, 0.2f}, {5, 4, 0}, 1);
  SetBallJointLimits(CreateJointBall(top, rod), 30, -10, 20);
  for (float torque : {20.0f, -20.0f}) {
    for (int i = 0; i < 120; ++i) {
      AddBodyTorque(rod, TVec3{0, torque, 0}, 1);
      Steps(1);
    }
    // The rod's own x axis, seen from above, turned about the pin.
    const TVec3 x = rod->mat.I();
    EXPECT_NEAR(Deg(std::atan2(-x.z, x.x)), torque > 0 ? 20.0f : -10.0f, 1.5f) << torque;
  }
}

// Nothing pushes two joined bodies, so nothing may move them: not even a
// change of the child's mass or centre of mass after the joint is made,
// which moves the frame the physics keeps the anchors in. The child is an
// off-centre cylinder (its centre of mass 1.5 to the side of its origin).
TEST_F(JointTest, AnchorsStayPutWhenMassOrCentreChanges) {
  world->gravity = {0, 0, 0};
  struct Kind {
    const char* name;
    TJoint* (*make)(TBody* parent, TBody* child);
  } kinds[] = {
      {"ball", [](TBody* p, TBody* c) { return CreateJointBall(p, c); }},
      {"hinge",
       [](TBody* p, TBody* c) {
         return CreateJointHinge(p, c, {0.6f, 0, 0}, {0, 0, 1});
       }},
      {"slider",
       [](TBody* p, TBody* c) {
         return CreateJointSlider(p, c, {0.6f, 0, 0}, {0, 1, 0});
       }},
  };
  struct Change {
    const char* name;
    float massAtJoint;
    void (*change)(TBody* child);
  } changes[] = {
      {"mass given after the joint", 0, [](TBody* c) { SetBodyMass(c, 1); }},
      {"mass 1, 0, 1", 1,
       [](TBody* c) {
         SetBodyMass(c, 0);
         UpdateWorld(1);
         SetBodyMass(c, 1);
       }},
      {"centre of mass moved", 1,
       [](TBody* c) {
         SetBodyMassCenter(c, {0.5f, 0.3f, 0});
       }},
  };
  for (const Kind& k : kinds)
    for (const Change& ch : changes) {
      SCOPED_TRACE(std::string(k.name) + ", " + ch.name);
      ClearWorld();
      TBody* parent = Dynamic({0.2f, 0.2f, 0.2f}, {0, 0, 0}, 1, false);
      TBody* child = TBody::Create(TShape::CreateCylinder(0.3f, 1, {1.5f, 0, 0}));
      ASSERT_NE(child, nullptr);
      child->SetCollisionType(1, 0);
      SetBodyMass(child, ch.massAtJoint);
      ASSERT_NE(k.make(parent, child), nullptr);
      ch.change(child);
      SetBodyMass(child, 1);
      Steps(30);
      EXPECT_NEAR(parent->mat.Translation().Length(), 0.0f, 0.01f);
      EXPECT_NEAR(child->mat.Translation().Length(), 0.0f, 0.01f);
      EXPECT_LT(AngleBetween(child->mat.I(), {1, 0, 0}), 0.5f);
    }
}

// A slider's travel stops at its limits; with the maximum below the minimum it is free.
TEST_F(JointTest, SliderLimitsHoldAndSwitchOff) {
  world->gravity = {0, 0, 0};
  TBody* rail = Block({0.2f, 0.2f, 0.2f}, {0, 1, 0});
  TBody* car = Dynamic({0.5f, 0.5f, 0.5f}, {1, 1, 0}, 1);
  TJoint* slider = CreateJointSlider(rail, car, {1, 1, 0}, {1, 0, 0});
  ASSERT_NE(slider, nullptr);
  SetSliderJointLimits(slider, -0.5f, 1);
  for (int i = 0; i < 120; ++i) {
    AddBodyForce(car, {20, 5, 3}, 1);  // along the rail, and across it
    Steps(1);
  }
  EXPECT_NEAR(car->mat.tx, 2.0f, 0.03f);
  EXPECT_NEAR(car->mat.ty, 1.0f, 0.02f);
  EXPECT_NEAR(car->mat.tz, 0.0f, 0.02f);
  SetSliderJointLimits(slider, 1, 0);
  for (int i = 0; i < 60; ++i) {
    AddBodyForce(car, {20, 0, 0}, 1);
    Steps(1);
  }
  EXPECT_GT(car->mat.tx, 3.0f);
}

// The corkscrew lets the child slide along and spin about the pin, nothing else;
// the universal joint keeps the child's anchor at the pivot.
TEST_F(JointTest, CorkscrewAndUniversalJointsConstrain) {
  world->gravity = {0, 0, 0};
  TBody* base = Block({0.2f, 0.2f, 0.2f}, {0, 1, 0});
  TBody* screw = Dynamic({0.5f, 0.5f, 0.5f}, {0, 1, 2}, 1);
  ASSERT_NE(CreateJointCorkscrew(base, screw, {0, 1, 2}, {0, 0, 1}), nullptr);
  for (int i = 0; i < 60; ++i) {
    AddBodyForce(screw, {5, 5, 10}, 1);
    AddBodyTorque(screw, {0, 0, 200}, 1);
    Steps(1);
  }
  EXPECT_GT(screw->mat.tz, 3.0f);
  EXPECT_NEAR(screw->mat.tx, 0.0f, 0.02f);
  EXPECT_NEAR(screw->mat.ty, 1.0f, 0.02f);
  EXPECT_GT(AngleBetween(screw->mat.I(), {1, 0, 0}), 10.0f);  // it turned about the pin

  TBody* arm = Dynamic({0.2f, 0.2f, 1}, {3, 1, 0.5f}, 1);
  ASSERT_NE(CreateJointUniversal(base, arm, {3, 1, 0}, {1, 0, 0}, {0, 1, 0}), nullptr);
  SetBodyVelocity(arm, {0.5f, 1, 0.3f});
  for (int i = 0; i < 60; ++i) {
    Steps(1);
    EXPECT_NEAR((arm->mat.TimesPoint({0, 0, -0.5f}) - TVec3{3, 1, 0}).Length(), 0.0f, 0.03f);
  }
}

// Joined bodies pass through each other unless their collision mode is 1: a
// box overlapping its rail is then pushed out along the free slider.
TEST_F(JointTest, CollisionModeLetsJoinedBodiesCollide) {
  world->gravity = {0, 0, 0};
  for (int mode : {0, 1}) {
    TBody* rail = Block({1, 1, 1}, {0, 1, 10.0f * mode});
    TBody* box = Dynamic({1, 1, 1}, {0.7f, 1, 10.0f * mode}, 1);
    TJoint* slider = CreateJointSlider(rail, box, {0.7f, 1, 10.0f * mode}, {1, 0, 0});
    SetJointCollisionMode(slider, mode);
    Steps(30);
    if (mode)
      EXPECT_GT(box->mat.tx, 0.95f);
    else
      EXPECT_NEAR(box->mat.tx, 0.7f, 0.01f);
  }
}

// Freeing either body frees its joints; a joint made to break lets go under load.
TEST_F(JointTest, JointsGoWithTheirBodiesAndBreakUnderLoad) {
  TBody* post = Block({0.5f, 0.5f, 0.5f}, {0, 3, 0});
  TBody* box = Dynamic({0.5f, 0.5f, 0.5f}, {1, 3, 0}, 1);
  TRef<TJoint> a(CreateJointFixed(post, box));
  TRef<TJoint> b(CreateJointBall(post, box, nullptr, nullptr));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(post->joints.size(), 2u);
  FreeEntity(box);
  EXPECT_EQ(a->valid, 0);
  EXPECT_EQ(b->valid, 0);
  EXPECT_TRUE(post->joints.empty());
  Steps(2);  // nothing left in the solver refers to the freed body

  struct Case {
    float breakForce;
    bool breaks;
  };
  for (Case c : {Case{1, true}, Case{1000, false}}) {
    TBody* hung = Dynamic({0.5f, 0.5f, 0.5f}, {-1, 3, 0}, 1);  // weighs 9.81
    TJoint* j = CreateJointFixed(post, hung);
    SetJointBreakForce(j, c.breakForce);
    Steps(60);
    EXPECT_EQ(JointBroken(j), c.breaks ? 1 : 0) << c.breakForce;
    EXPECT_EQ(hung->mat.ty < 2.5f, c.breaks) << c.breakForce;
    FreeEntity(hung);
  }
}

TEST_F(JointTest, BadInputMakesNoJoint) {
  TBody* a = Dynamic({1, 1, 1}, {0, 3, 0}, 1);
  TBody* b = Dynamic({1, 1, 1}, {2, 3, 0}, 1);
  TPivot* pivot = CreatePivot();
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::function<TJoint*()> make;
  };
  const Case cases[] = {
      {"itself",
       [&] {
         return CreateJointHinge(a, a, {0, 3, 0}, {0, 1, 0});
       }},
      {"not a body", [&] { return CreateJointFixed(a, pivot); }},
      {"no child", [&] { return CreateJointBall(a, nullptr); }},
      {"non-finite pivot",
       [&] {
         return CreateJointHinge(a, b, {nan, 0, 0}, {0, 1, 0});
       }},
      {"zero pin",
       [&] {
         return CreateJointSlider(a, b, {1, 3, 0}, {0, 0, 0});
       }},
      {"infinite pin",
       [&] {
         const TVec3 pin{INFINITY, 0, 0};
         return CreateJointBall(a, b, nullptr, &pin);
       }},
      {"parallel pins",
       [&] {
         return CreateJointUniversal(a, b, {1, 3, 0}, {0, 1, 0}, {0, 2, 0});
       }},
  };
  for (const Case& c : cases) {
    TJoint* j = nullptr;
    const std::string log = CaptureLog([&] { j = c.make(); });
    EXPECT_EQ(j, nullptr) << c.what;
    EXPECT_NE(log.find("Warning: "), std::string::npos) << c.what;
    EXPECT_NE(log.find("no joint is made"), std::string::npos) << c.what;
  }
  EXPECT_TRUE(a->joints.empty());
  EXPECT_TRUE(b->joints.empty());

  // Limits that are not finite, or on the wrong kind of joint, change nothing.
  TJoint* hinge = CreateJointHinge(a, b, {1, 3, 0}, {0, 0, 1});
  EXPECT_NE(CaptureLog([&] { SetHingeJointLimits(hinge, nan, 10); }).find("must be finite"), std::string::npos);
  EXPECT_NE(CaptureLog([&] { SetBallJointLimits(hinge, 10, 0, 0); }).find("not a live ball joint"), std::string::npos);
  Steps(1);  // and the world still steps
}

}  // namespace
