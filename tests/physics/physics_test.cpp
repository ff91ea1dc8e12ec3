/*
 * Tests the physics layer through a fixture that creates a fresh world for each test and builds
 * bodies from a shape, mass, position and optional user pointer. The fixture keeps every body it
 * makes and deletes them before it resets the world. The world tests drive fixed-step updates with
 * a per-body force callback, veto pairs and contacts, and cast rays and cylinder sweeps.
 * Stand-alone tests cover the triangle collision tree, the symmetric collision response table and
 * the overridable library check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/physics/collision_tree.h"
#include "engine/physics/collisions.h"
#include "engine/physics/physics.h"

namespace {

// Each axis is checked on its own against the same tolerance, so a failure names the axis that is
// off.
void ExpectNear(const TVec3& a, const TVec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

struct WorldFixture : ::testing::Test {
  void SetUp() override {
    world.reset(TPhysicsWorld::Create());
    ASSERT_NE(world, nullptr);
  }
  // Bodies are deleted while their world still exists, and only then is the world reset; the
  // filter test calls TearDown and SetUp directly to start each case from nothing.
  void TearDown() override {
    for (TPhysicsBody* b : bodies) delete b;
    bodies.clear();
    world.reset();
  }
  TPhysicsBody* Body(std::shared_ptr<TPhysicsShape> shape, float mass, TVec3 at, void* user = nullptr) {
    TPhysicsBody* b = TPhysicsBody::Create(world.get(), std::move(shape), mass);
    b->SetMatrix(TMat4::FromTranslation(at));
    b->userData = user;
    bodies.push_back(b);
    return b;
  }
  // The force is weight times mass, so every body with this callback accelerates at -9.81 whatever
  // its mass.
  static void Gravity(TPhysicsBody* b) {
    b->forceCallback = [](TPhysicsBody* body, float, int) { body->AddForce(TVec3{0, -9.81f, 0} * body->Mass()); };
  }
  std::unique_ptr<TPhysicsWorld> world;
  std::vector<TPhysicsBody*> bodies;
};

using PhysicsWorldTest = WorldFixture;

TEST_F(PhysicsWorldTest, EachUpdateIsExactlyOneFixedStep) {
  TPhysicsBody* b = Body(TPhysicsShape::Sphere(0.5f), 2, {0, 100, 0});
  Gravity(b);
  int moved = 0;
  b->transformCallback = [&](TPhysicsBody*, const TMat4&, int) { ++moved; };
  for (int i = 1; i <= 3; ++i) {
    world->Update(kPhysicsTimeStep);
    // After i steps the velocity must be -9.81·dt·i, so each Update call must advance exactly one
    // fixed step and call the transform callback once.
    EXPECT_NEAR(b->GetVelocity().y, -9.81f * kPhysicsTimeStep * i, 1e-4f);
    EXPECT_EQ(moved, i);
  }
  // Velocity is updated before position, so the drop over three steps is g·dt²·(1+2+3) = 6·g·dt²,
  // which gives the factor 6 below.
  EXPECT_EQ(world->StepCount(), 3);
  // Semi-implicit Euler over three steps of 1/60 s.
  EXPECT_NEAR(b->GetMatrix().ty, 100 - 9.81f * kPhysicsTimeStep * kPhysicsTimeStep * 6, 1e-3f);
}

// The ball starts touching the ground box. It should rest only when both the pair filter and the
// contact callback accept, and it should fall through otherwise.
TEST_F(PhysicsWorldTest, PairFilterRunsEveryStepAndContactsCanBeRejectedOneByOne) {
  int ground = 1, ball = 2;
  struct Case {
    const char* name;
    bool filterAccepts;
    bool processAccepts;
    bool rests;
  } cases[] = {
      {"accepted", true, true, true}, {"pair vetoed", false, true, false}, {"contacts rejected", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the world between cases keeps bodies, callbacks and counters from one case out of
    // the next.
    TearDown();
    SetUp();
    Body(TPhysicsShape::Box({20, 1, 20}), 0, {0, 0, 0}, &ground);
    TPhysicsBody* b = Body(TPhysicsShape::Sphere(0.5f), 1, {0, 1.0f, 0}, &ball);
    Gravity(b);
    int filterCalls = 0, contacts = 0;
    // The pair may arrive in either order, so the check accepts both orders of the two user
    // pointers.
    world->SetPairFilter([&](TPhysicsBody* b0, TPhysicsBody* b1, int) {
      ++filterCalls;
      EXPECT_TRUE((b0->userData == &ground && b1->userData == &ball) ||
                  (b0->userData == &ball && b1->userData == &ground));
      return c.filterAccepts ? 1 : 0;
    });
    world->SetContactProcess([&](TPhysicsContact& contact) {
      ++contacts;
      EXPECT_NEAR(std::abs(contact.normal.y), 1.0f, 1e-3f);
      return c.processAccepts ? 1 : 0;
    });
    const int steps = 60;
    for (int i = 0; i < steps; ++i) world->Update(kPhysicsTimeStep);
    const float y = b->GetMatrix().ty;
    if (c.rests) {
      EXPECT_NEAR(y, 1.0f, 0.05f);
      // The expectations in this block go together: a resting ball near y = 1, a filter call on
      // each of the 60 steps, and at least one contact. Falling cases must end below -1, past the
      // ground.
      EXPECT_EQ(filterCalls, steps);  // resting pair: asked on every step
      EXPECT_GT(contacts, 0);
    } else {
      EXPECT_LT(y, -1.0f);
    }
    // A vetoed pair must never reach the contact callback at all.
    if (!c.filterAccepts) {
      EXPECT_EQ(contacts, 0);
    }
  }
}

TEST_F(PhysicsWorldTest, RaysAndSweepsReportTheNearestBodyWithItsUserData) {
  int near = 1, far = 2;
  // Boxes of size 2 centred at z = 5 and z = 10 have near faces at z = 4 and z = 9. The ray from 0
  // to 20 hits z = 4 at fraction 4/20 = 0.2.
  Body(TPhysicsShape::Box({2, 2, 2}), 0, {0, 0, 5}, &near);
  Body(TPhysicsShape::Box({2, 2, 2}), 0, {0, 0, 10}, &far);
  TPhysicsHit hit;
  ASSERT_TRUE(world->RayCast({0, 0, 0}, {0, 0, 20}, &hit));
  EXPECT_EQ(hit.userData, &near);
  ExpectNear(hit.position, {0, 0, 4});
  ExpectNear(hit.normal, {0, 0, -1});
  EXPECT_NEAR(hit.fraction, 0.2f, 1e-4f);
  // A filter can pass over a body.
  ASSERT_TRUE(world->RayCast({0, 0, 0}, {0, 0, 20}, &hit, [&](TPhysicsBody* b) { return b->userData != &near; }));
  EXPECT_EQ(hit.userData, &far);
  // Off to the side: the ray misses, a thick enough sweep does not.
  EXPECT_FALSE(world->RayCast({1.3f, 0, 0}, {1.3f, 0, 20}, &hit));
  EXPECT_FALSE(world->SweepCylinder({1.3f, 0, 0}, {1.3f, 0, 20}, 0.2f, &hit));
  ASSERT_TRUE(world->SweepCylinder({1.3f, 0, 0}, {1.3f, 0, 20}, 0.5f, &hit));
  EXPECT_EQ(hit.userData, &near);
  EXPECT_NEAR(hit.position.z, 4.0f, 0.05f);
}

TEST(CollisionTree, NearestTriangleInLocalSpace) {
  // Two quads facing -Z at z = 5 and z = 3 (the nearer one is smaller).
  const float pos[] = {-1,    -1,    5, 1,    -1,    5, 1,    1,    5, -1,    1,    5,  //
                       -0.5f, -0.5f, 3, 0.5f, -0.5f, 3, 0.5f, 0.5f, 3, -0.5f, 0.5f, 3};
  // Five triangles are passed, but the fifth indexes vertex 99 of 8, so it is dropped and four
  // remain. Triangles 0 and 1 form the far quad and 2 and 3 the near one.
  const uint32_t idx[] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 99};  // last one is broken
  TCollisionTree tree(pos, 8, idx, 5);
  EXPECT_EQ(tree.TriangleCount(), 4);
  EXPECT_EQ(tree.droppedTriangles, 1);
  struct Case {
    TVec3 from, to;
    bool hit;
    float fraction;
    int triangle;
    TVec3 normal;
  } cases[] = {
      {{0.2f, -0.1f, 0}, {0.2f, -0.1f, 10}, true, 0.3f, 2, {0, 0, -1}},  // near quad, first triangle
      {{-0.2f, 0.1f, 0}, {-0.2f, 0.1f, 10}, true, 0.3f, 3, {0, 0, -1}},  // near quad, second triangle
      {{0.8f, 0.7f, 0}, {0.8f, 0.7f, 10}, true, 0.5f, 0, {0, 0, -1}},    // only the far quad
      {{-0.8f, 0.7f, 10}, {-0.8f, 0.7f, 0}, true, 0.5f, 1, {0, 0, 1}},   // from behind: normal faces the start
      {{2, 0, 0}, {2, 0, 10}, false, 0, -1, {}},
      {{0, 0, 0}, {0, 0, 2}, false, 0, -1, {}},  // ends short
  };
  for (const Case& c : cases) {
    TTreeHit hit;
    // Segments run from z = 0 to z = 10, so the near quad at z = 3 gives fraction 0.3 and the far
    // one gives 0.5. A segment ending at z = 2 never reaches z = 3.
    ASSERT_EQ(tree.RayCast(c.from, c.to, &hit), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(hit.fraction, c.fraction, 1e-4f);
    EXPECT_EQ(hit.triangle, c.triangle);
    ExpectNear(hit.normal, c.normal);
    ExpectNear(hit.position, c.from + (c.to - c.from) * c.fraction);
  }
  // A sweep of radius 0.3 passing at x = 1.2 grazes the big quad; radius 0.1 does not.
  TTreeHit hit;
  // The big quad's edge is at x = 1. A radius of 0.1 leaves the sweep at x = 1.1, outside it, and
  // a radius of 0.3 brings it to 0.9, over the quad.
  EXPECT_FALSE(tree.SweepCylinder({1.2f, 0, 0}, {1.2f, 0, 10}, 0.1f, &hit));
  ASSERT_TRUE(tree.SweepCylinder({1.2f, 0, 0}, {1.2f, 0, 10}, 0.3f, &hit));
  EXPECT_NEAR(hit.fraction, 0.5f, 0.01f);
  EXPECT_TRUE(hit.triangle == 0 || hit.triangle == 1);
  ExpectNear(hit.normal, {0, 0, -1}, 1e-3f);

  // A NaN coordinate makes the only triangle unusable, so the tree counts it as dropped and the
  // ray finds nothing.
  const float bad[] = {0, 0, 1, 1, 0, 1, NAN, 1, 1};
  const uint32_t one[] = {0, 1, 2};
  TCollisionTree poisoned(bad, 3, one, 1);
  EXPECT_EQ(poisoned.droppedTriangles, 1);
  EXPECT_FALSE(poisoned.RayCast({0.2f, 0.1f, 0}, {0.2f, 0.1f, 5}, &hit));

  TCollisionTree empty(nullptr, 0, nullptr, 0);
  EXPECT_FALSE(empty.RayCast({0, 0, 0}, {0, 0, 10}, &hit));
  EXPECT_EQ(empty.Shape(), nullptr);
}

// The expected values show that a response set for (a, b) is also read back for (b, a). Ids 0 and
// 1000 and the value 7 are not stored, any unset or negative pair reads 0, and ClearCollisions
// empties the table.
TEST(CollisionTable, SymmetricPairsAndRangeLimits) {
  ClearCollisions();
  Collisions(1, 2, 1);
  Collisions(5, 3, 2);
  Collisions(0, 2, 1);
  Collisions(1000, 2, 1);
  Collisions(4, 4, 7);  // not a response
  struct Case {
    int a, b, expected;
  } cases[] = {{1, 2, 1}, {2, 1, 1}, {3, 5, 2}, {5, 3, 2}, {0, 2, 0}, {2, 1000, 0}, {4, 4, 0}, {-1, -1, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetCollisionResponse(c.a, c.b), c.expected) << c.a << "," << c.b;
  ClearCollisions();
  EXPECT_EQ(GetCollisionResponse(1, 2), 0);
}

// The override is process-wide: while it returns false the check fails and world creation returns
// null. Passing null restores the real check, so the test undoes its change before it ends.
TEST(PhysicsLibrary, CheckCanBeOverriddenForTests) {
  EXPECT_TRUE(PhysicsLibraryCheck());
  SetPhysicsLibraryOverride([] { return false; });
  EXPECT_FALSE(PhysicsLibraryCheck());
  EXPECT_EQ(TPhysicsWorld::Create(), nullptr);
  SetPhysicsLibraryOverride(nullptr);
  std::unique_ptr<TPhysicsWorld> w(TPhysicsWorld::Create());
  EXPECT_NE(w, nullptr);
}

}  // namespace
