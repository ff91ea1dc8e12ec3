// Rigid bodies in real Bullet worlds: exact centres of mass, contact
// material, the collision table, buoyancy and repeatability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/physics/collisions.h"
#include "engine/physics/physics.h"

namespace {

constexpr float kG = 9.81f;

// Applies the matrix to a point: i, j and k are the axis columns and t is the translation.
TVec3 Transform(const TMat4& m, const TVec3& p) {
  return {m.ix * p.x + m.jx * p.y + m.kx * p.z + m.tx, m.iy * p.x + m.jy * p.y + m.ky * p.z + m.ty,
          m.iz * p.x + m.jz * p.y + m.kz * p.z + m.tz};
}

// A rotation about the axis whose translation is set to `at`, so `at` is where the rotated shape's
// origin goes.
TMat4 Rotated(float degrees, TVec3 axis, TVec3 at) {
  TMat4 m = TMat4::FromRotation(TQuat::FromAngleAxis(degrees, axis));
  m.tx = at.x;
  m.ty = at.y;
  m.tz = at.z;
  return m;
}

// A flat square of n x n cells (two triangles each) at height y.
std::shared_ptr<TShape> Grid(int n, float size, float y = 0) {
  // Rows of n+1 vertices run from -size/2 to size/2 in x and z; Grid(10, 40) spaces them 4 apart
  // from -20 to 20.
  std::vector<float> pos;
  std::vector<uint32_t> idx;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) pos.insert(pos.end(), {size * (float(x) / n - 0.5f), y, size * (float(z) / n - 0.5f)});
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      // a is the cell's corner, b the next vertex along x, c the one in the next row, and d the
      // corner opposite a; the two triangles share the b-c diagonal.
      const uint32_t a = z * (n + 1) + x, b = a + 1, c = a + (n + 1), d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  return TShape::CreateTree(pos.data(), int(pos.size() / 3), idx.data(), int(idx.size() / 3));
}

// Owns one physics world and its bodies. bodies is declared after world, so the bodies are
// destroyed before the world.
struct Scene {
  std::unique_ptr<TPhysicsWorld> world{TPhysicsWorld::Create()};
  std::vector<std::unique_ptr<TPhysicsBody>> bodies;
  TVec3 gravity{0, -kG, 0};

  TPhysicsBody* Add(std::shared_ptr<TShape> shape, float mass, const TMat4& m, bool falls = true) {
    bodies.emplace_back(TPhysicsBody::Create(world.get(), std::move(shape), mass));
    TPhysicsBody* b = bodies.back().get();
    b->SetMatrix(m);
    // Falling bodies read gravity through this on each call, so changing s.gravity affects every
    // later step.
    if (falls) b->forceCallback = [this](TPhysicsBody* body, float, int) { body->AddForce(gravity * body->Mass()); };
    return b;
  }
  void Run(int steps) {
    for (int i = 0; i < steps; ++i) world->Update(kPhysicsTimeStep);
  }
};

TEST(PhysicsBody, OffCentreShapesSpinAboutTheirTrueCentre) {
  std::vector<TVec3> cube;
  // The corners pick x from 2 or 3 and y and z from 0 or 1, giving a unit cube off the origin
  // whose centre is (2.5, 0.5, 0.5).
  for (int i = 0; i < 8; ++i) cube.push_back(TVec3(i & 1 ? 3.f : 2.f, i & 2 ? 1.f : 0.f, i & 4 ? 1.f : 0.f));
  struct Case {
    const char* name;
    std::shared_ptr<TShape> shape;
    TVec3 centre;  // in the shape's own space
    TVec3 omega;
  } cases[] = {
      {"moved cube hull", TShape::CreateHull(cube), {2.5f, 0.5f, 0.5f}, {0, 2, 0}},
      {"cone", TShape::CreateCone(1, 4), {0, -1, 0}, {3, 0, 0}},
      {"cylinder with offset", TShape::CreateCylinder(0.5f, 1, {0, 0, 2}), {0, 0, 2}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // No gravity, mass 2, tilted 30 degrees and moved away from the origin: a free spin must leave
    // the centre of mass where it is.
    TPhysicsBody* b = s.Add(c.shape, 2, Rotated(30, {1, 0, 0}, {1, 5, -2}), false);
    EXPECT_NEAR(b->MassCenter().x, c.centre.x, 1e-5);
    EXPECT_NEAR(b->MassCenter().y, c.centre.y, 1e-5);
    EXPECT_NEAR(b->MassCenter().z, c.centre.z, 1e-5);
    const TVec3 start = Transform(b->GetMatrix(), c.centre);
    const TVec3 origin = Transform(b->GetMatrix(), {});
    b->SetOmega(c.omega);
    s.Run(60);
    const TVec3 now = Transform(b->GetMatrix(), c.centre);
    EXPECT_NEAR(now.x, start.x, 1e-3);
    EXPECT_NEAR(now.y, start.y, 1e-3);
    EXPECT_NEAR(now.z, start.z, 1e-3);
    // The shape's origin itself swings round the centre.
    EXPECT_GT((Transform(b->GetMatrix(), {}) - origin).Length(), 0.1f);
    // SetMatrix places the shape's origin, not the centre of mass.
    b->SetMatrix(TMat4::FromTranslation({7, 8, 9}));
    EXPECT_NEAR(b->GetMatrix().tx, 7, 1e-5);
    EXPECT_NEAR(b->GetMatrix().ty, 8, 1e-5);
  }
}

TEST(PhysicsBody, TetrahedronTurnsOnItsPrincipalAxes) {
  Scene s;
  TPhysicsBody* b =
      s.Add(TShape::CreateHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), 3, TMat4::Identity(), false);
  // Tensor: 3/40 on the diagonal, 1/80 off it; eigenvalues 1/10 along
  // (1,1,1) and 1/16 twice, times the mass.
  TVec3 I = b->PrincipalInertia();
  std::vector<float> v = {I.x, I.y, I.z};
  std::sort(v.begin(), v.end());
  // With mass 3 the moments are 3/16 twice and 3/10 along (1,1,1). They are sorted first, so the
  // order of the returned axes does not matter.
  EXPECT_NEAR(v[0], 3.0f / 16, 1e-5);
  EXPECT_NEAR(v[1], 3.0f / 16, 1e-5);
  EXPECT_NEAR(v[2], 3.0f / 10, 1e-5);
  // Spun about the (1,1,1) axis it keeps turning about it (a principal axis).
  const float k = 1 / std::sqrt(3.0f);
  // k makes (1,1,1) a unit vector, so this is a spin of 4 about that axis; any drift off the axis
  // would show after 120 steps.
  b->SetOmega(TVec3(k, k, k) * 4);
  s.Run(120);
  const TVec3 w = b->GetOmega();
  EXPECT_NEAR(w.x, 4 * k, 1e-3);
  EXPECT_NEAR(w.y, 4 * k, 1e-3);
  EXPECT_NEAR(w.z, 4 * k, 1e-3);
}

TEST(PhysicsContact, BoxDroppedOnATreeRestsOnAFace) {
  Scene s;
  s.Add(Grid(10, 40), 0, TMat4::Identity(), false);
  // A unit box tilted 25 degrees is dropped from 3 units; after 300 steps it must lie flat with
  // its centre half an edge above the grid.
  TPhysicsBody* box = s.Add(TShape::CreateBox(1, 1, 1), 1, Rotated(25, TVec3(1, 0, 0.5f).Normalize(), {0.3f, 3, 0.2f}));
  s.Run(300);
  const TMat4 m = box->GetMatrix();
  EXPECT_NEAR(m.ty, 0.5f, 0.02f);
  // This is the largest vertical component of the three axes. A value near 1 means one axis stands
  // straight up, so the box rests on a face.
  const float upright = std::max({std::fabs(m.iy), std::fabs(m.jy), std::fabs(m.ky)});
  EXPECT_GT(upright, 0.999f);
  EXPECT_LT(box->GetVelocity().Length(), 0.05f);
}

// A slope of `degrees` tilted about Z, its top face through the origin;
// `up` gets the face's normal and `tilt` the slope's matrix.
TPhysicsBody* Slope(Scene& s, float degrees, TVec3* up, TMat4* tilt) {
  TMat4 m = Rotated(degrees, {0, 0, 1}, {0, 0, 0});
  *up = TVec3(m.jx, m.jy, m.jz);
  *tilt = m;
  // The slope box is 2 thick, so moving its centre one unit down the normal puts the top face
  // through the origin.
  m.tx = -up->x;
  m.ty = -up->y;
  m.tz = -up->z;
  return s.Add(TShape::CreateBox(40, 2, 10), 0, m, false);
}

TEST(PhysicsContact, SphereRollsDownASlope) {
  Scene s;
  TVec3 up;
  TMat4 tilt;
  TPhysicsBody* slope = Slope(s, 30, &up, &tilt);
  // Half a unit along the normal puts a sphere of radius 0.5 touching the slope at the origin.
  TPhysicsBody* ball = s.Add(TShape::CreateSphere(0.5f), 1, TMat4::FromTranslation(up * 0.5f));
  for (TPhysicsBody* b : {slope, ball}) b->staticFriction = b->kineticFriction = 0.8f;
  s.Run(60);
  // Rolling without slipping: a = 5/7 g sin 30; and w r matches v.
  const float v = ball->GetVelocity().Length();
  // The expected speed is the acceleration times one second, 5/7 * 9.81 * 0.5 ≈ 3.5, so the check
  // treats 60 steps as one second, within 10%.
  EXPECT_NEAR(v, 5.0f / 7 * kG * 0.5f, 0.1f * v);
  EXPECT_NEAR(ball->GetOmega().Length() * 0.5f, v, 0.05f * v);
}

TEST(PhysicsContact, FrictionHoldsOrSlidesOnASlope) {
  struct Case {
    const char* name;
    float staticF, kineticF;
    bool processZeroes;  // the contact process sets both directions to 0
    bool slides;
  } cases[] = {
      {"high friction", 1.0f, 0.9f, false, false},
      {"low friction", 0.1f, 0.1f, false, true},
      {"static holds where kinetic would slip", 0.8f, 0.1f, false, false},
      {"below tan 30", 0.4f, 0.4f, false, true},
      {"process removes friction", 1.0f, 1.0f, true, true},
  };
  // tan 30 ≈ 0.577 is the friction needed to hold the box. So 0.4 and 0.1 slide, and static 0.8
  // holds even though kinetic 0.1 would not; a slide covers more than a unit in 120 steps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    TVec3 up;
    TMat4 tilt;
    TPhysicsBody* slope = Slope(s, 30, &up, &tilt);
    // The box keeps the slope's tilt but sits half its size above the top face, so it lies flat on
    // it.
    tilt.tx = up.x * 0.5f;
    tilt.ty = up.y * 0.5f;
    tilt.tz = up.z * 0.5f;
    TPhysicsBody* box = s.Add(TShape::CreateBox(1, 1, 1), 1, tilt);
    for (TPhysicsBody* b : {slope, box}) {
      b->staticFriction = c.staticF;
      b->kineticFriction = c.kineticF;
    }
    // The process overrides the bodies' friction for every contact, so the box slides even with
    // friction 1.
    if (c.processZeroes)
      s.world->SetContactProcess([](TPhysicsContact& k) {
        k.staticFriction[0] = k.staticFriction[1] = k.kineticFriction[0] = k.kineticFriction[1] = 0;
        return 1;
      });
    const TVec3 start = Transform(box->GetMatrix(), {});
    s.Run(120);
    const float moved = (Transform(box->GetMatrix(), {}) - start).Length();
    if (c.slides)
      EXPECT_GT(moved, 1.0f);
    else
      EXPECT_LT(moved, 0.05f);
  }
}

TEST(PhysicsContact, BallReboundsToElasticitySquaredTimesItsHeight) {
  for (float e : {0.4f, 0.7f, 0.9f}) {
    SCOPED_TRACE(e);
    Scene s;
    TPhysicsBody* ground = s.Add(TShape::CreateBox(20, 1, 20), 0, TMat4::FromTranslation({0, -0.5f, 0}), false);
    const float h = 2;
    TPhysicsBody* ball = s.Add(TShape::CreateSphere(0.5f), 1, TMat4::FromTranslation({0, h + 0.5f, 0}));
    // The pair's elasticity is the product, here e, so the ball should rise to about e²h; e = 0.7
    // and h = 2 give 0.98, within 0.24.
    ground->elasticity = 1;
    ball->elasticity = e;
    bool bounced = false;
    float apex = 0;
    // Steps until the ball has bounced and starts to fall again, tracking in between the height of
    // its lowest point (centre minus radius).
    for (int i = 0; i < 300; ++i) {
      s.Run(1);
      const float vy = ball->GetVelocity().y;
      if (vy > 0) bounced = true;
      if (bounced) apex = std::max(apex, ball->GetMatrix().ty - 0.5f);
      if (bounced && vy < 0) break;
    }
    EXPECT_TRUE(bounced);
    EXPECT_NEAR(apex, e * e * h, 0.12f * h);
  }
}

TEST(PhysicsContact, SofterContactsSinkDeeper) {
  float rest[2];
  for (int i = 0; i < 2; ++i) {
    Scene s;
    TPhysicsBody* ground = s.Add(TShape::CreateBox(20, 1, 20), 0, TMat4::FromTranslation({0, -0.5f, 0}), false);
    // A box of mass 50 presses on the ground. With softness 0 it rests within 0.002 of 0.5; with
    // softness 1 it must rest at least 0.001 lower.
    TPhysicsBody* box = s.Add(TShape::CreateBox(1, 1, 1), 50, TMat4::FromTranslation({0, 0.5f, 0}));
    ground->softness = box->softness = float(i);
    s.Run(180);
    rest[i] = box->GetMatrix().ty;
  }
  EXPECT_NEAR(rest[0], 0.5f, 0.002f);
  EXPECT_LT(rest[1], rest[0] - 0.001f);
}

TEST(PhysicsContact, MaterialOfAPairAsTheContactProcessSeesIt) {
  struct Case {
    const char* name;
    bool groundOwn;
    float elasticity, softness, static0, static1;
  } cases[] = {
      {"both bodies", true, 0.5f * 0.8f, 0.2f * 0.6f, 0.3f, 0.7f},
      {"ground is not a body", false, 0.8f * 0.8f, 0.6f * 0.6f, 0.7f, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    TPhysicsBody* ground = s.Add(TShape::CreateBox(20, 1, 20), 0, TMat4::FromTranslation({0, -0.5f, 0}), false);
    TPhysicsBody* ball = s.Add(TShape::CreateSphere(0.5f), 1, TMat4::FromTranslation({0, 0.5f, 0}));
    // When both bodies have their own material, the values multiply (0.5·0.8 = 0.4, 0.2·0.6 =
    // 0.12) and each friction direction keeps its body's value. When the ground's ownMaterial is
    // false, the ball's values stand for both bodies: 0.64, 0.36 and 0.7 twice.
    ground->ownMaterial = c.groundOwn;
    ball->ownMaterial = true;
    ground->elasticity = 0.5f;
    ground->softness = 0.2f;
    ground->staticFriction = 0.3f;
    ball->elasticity = 0.8f;
    ball->softness = 0.6f;
    ball->staticFriction = 0.7f;
    int seen = 0;
    s.world->SetContactProcess([&](TPhysicsContact& k) {
      ++seen;
      EXPECT_NEAR(k.elasticity, c.elasticity, 1e-6);
      EXPECT_NEAR(k.softness, c.softness, 1e-6);
      // Direction 0 belongs to body0, whichever of the two that is.
      const bool groundFirst = k.body0 == ground;
      EXPECT_NEAR(k.staticFriction[0], groundFirst ? c.static0 : c.static1, 1e-6);
      EXPECT_NEAR(k.staticFriction[1], groundFirst ? c.static1 : c.static0, 1e-6);
      return 1;
    });
    s.Run(10);
    EXPECT_GT(seen, 0);
  }
}

// Rejecting a contact moves the manifold's last point into its slot; that
// point keeps its own friction for each direction. A box rests on the ground
// with different frictions in the two directions; one corner is rejected each
// step, a different one each time, so a kept point is moved on most steps.
TEST(PhysicsContact, EachDirectionKeepsItsFrictionWhenAContactIsRejected) {
  Scene s;
  s.Add(TShape::CreateBox(20, 1, 20), 0, TMat4::FromTranslation({0, -0.5f, 0}), false);
  TPhysicsBody* box = s.Add(TShape::CreateBox(1, 1, 1), 1, TMat4::FromTranslation({0, 0.5f, 0}));
  int step = 0, rejected = 0;
  s.world->SetContactProcess([&](TPhysicsContact& k) {
    // Giving each direction a different friction makes it visible if a moved point picks up the
    // other direction's value.
    k.staticFriction[0] = k.kineticFriction[0] = 0.2f;
    k.staticFriction[1] = k.kineticFriction[1] = 0.7f;
    const TVec3 centre = box->GetMatrix().Translation();
    // The corner index 0..3 comes from the contact's side of the box centre in x and z; the corner
    // matching step % 4 is rejected.
    const int corner = (k.position.x > centre.x ? 1 : 0) + (k.position.z > centre.z ? 2 : 0);
    if (corner != step % 4) return 1;
    ++rejected;
    return 0;
  });
  s.world->RecordSolvedContacts(true);
  int seen = 0;
  for (step = 0; step < 40; ++step) {
    s.Run(1);
    for (const TSolvedContact& c : s.world->SolvedContacts()) {
      ++seen;
      EXPECT_FLOAT_EQ(c.friction[0], 0.2f) << "step " << step;
      EXPECT_FLOAT_EQ(c.friction[1], 0.7f) << "step " << step;
    }
  }
  // More than 30 rejections in 40 steps show the process rejected on most steps, and over 80
  // solved contacts show that the kept points were checked.
  EXPECT_GT(rejected, 30);
  EXPECT_GT(seen, 80);
}

TEST(PhysicsContact, ProcessCanMakeAContactBouncy) {
  Scene s;
  s.Add(TShape::CreateBox(20, 1, 20), 0, TMat4::FromTranslation({0, -0.5f, 0}), false);
  // The ball's centre at 2.5 falls 2 units before it touches at 0.5, so it hits at √(2·9.81·2) ≈
  // 6.3.
  TPhysicsBody* ball = s.Add(TShape::CreateSphere(0.5f), 1, TMat4::FromTranslation({0, 2.5f, 0}));
  ball->elasticity = 0;
  s.world->SetContactProcess([](TPhysicsContact& k) {
    k.elasticity = 0.9f;
    return 1;
  });
  float best = -1;
  for (int i = 0; i < 60; ++i) {
    s.Run(1);
    best = std::max(best, ball->GetVelocity().y);
  }
  EXPECT_GT(best, 4.0f);  // about 0.9 of the 6.3 units per second it hit with
}

TEST(PhysicsContact, CollisionTableDecidesResponse) {
  struct Case {
    int response;
    bool rests;
    bool reported;
  } cases[] = {{0, false, false}, {1, true, true}, {2, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // The collision table is shared state, so it is cleared before each case and again after the
    // test.
    ClearCollisions();
    Collisions(2, 1, c.response);
    Scene s;
    int groundType = 1, ballType = 2;
    TPhysicsBody* ground = s.Add(TShape::CreateBox(20, 1, 20), 0, TMat4::FromTranslation({0, -0.5f, 0}), false);
    TPhysicsBody* ball = s.Add(TShape::CreateSphere(0.5f), 1, TMat4::FromTranslation({0, 1, 0}));
    ground->userData = &groundType;
    ball->userData = &ballType;
    auto response = [](TPhysicsBody* a, TPhysicsBody* b) {
      return GetCollisionResponse(*static_cast<int*>(a->userData), *static_cast<int*>(b->userData));
    };
    int reports = 0;
    // Response 0 stops the pair in the filter, so no contact reaches the process and the ball
    // falls through. Response 2 reaches the process, which rejects it, so the ball falls through
    // but is reported. Response 1 keeps the contact and the ball rests.
    s.world->SetPairFilter([&](TPhysicsBody* a, TPhysicsBody* b, int) { return response(a, b) != 0 ? 1 : 0; });
    s.world->SetContactProcess([&](TPhysicsContact& k) {
      ++reports;
      return response(k.body0, k.body1) == 2 ? 0 : 1;
    });
    s.Run(90);
    const float y = ball->GetMatrix().ty;
    if (c.rests)
      EXPECT_NEAR(y, 0.5f, 0.02f);
    else
      EXPECT_LT(y, -1.0f);
    EXPECT_EQ(reports > 0, c.reported);
  }
  ClearCollisions();
}

TEST(PhysicsBuoyancy, FloatingBoxSettlesAtTheDepthItsDensityGives) {
  for (float density : {0.25f, 0.5f, 0.8f}) {
    SCOPED_TRACE(density);
    Scene s;
    // Fluid density 2: the box floats with density / 2 of it under.
    TPhysicsBody* box = s.Add(TShape::CreateBox(1, 1, 1), density * 2, TMat4::FromTranslation({0, 1, 0}));
    const TPlane water(0, 1, 0, 0);
    // Replaces the gravity callback that Add set: it adds gravity itself and then the buoyancy of
    // the plane y = 0.
    box->forceCallback = [&](TPhysicsBody* b, float, int) {
      b->AddForce(s.gravity * b->Mass());
      b->ApplyBuoyancy(water, 2, s.gravity, 1.5f, 1.5f);
    };
    s.Run(600);
    // A unit box of mass density·2 floats in fluid of density 2. Density 0.25 gives mass 0.5 and
    // an expected centre at 0.5 - 0.25 = 0.25, with a quarter of its height below y = 0.
    EXPECT_NEAR(box->GetMatrix().ty, 0.5f - density, 0.02f);
    EXPECT_LT(box->GetVelocity().Length(), 0.02f);
  }
}

TEST(PhysicsBuoyancy, LiftActsAtTheSubmergedCentroid) {
  // A plank half under water on one end only is turned by its lift.
  Scene s;
  // Tilted 10 degrees about Z, the plank of length 4 has its ends about 0.35 above and below the
  // origin, so only one end dips under y = 0.
  TPhysicsBody* plank = s.Add(TShape::CreateBox(4, 0.2f, 1), 1, Rotated(10, {0, 0, 1}, {0, 0, 0}), false);
  // Called directly, outside any callback, to get the wet volume and centroid; the last two
  // arguments are 0 here.
  const TSubmerged wet = plank->ApplyBuoyancy(TPlane(0, 1, 0, 0), 1, {0, -kG, 0}, 0, 0);
  EXPECT_GT(wet.volume, 0);
  EXPECT_GT(std::fabs(wet.centroid.x), 0.5f);  // only the low end is wet
  s.Run(1);
  // Lift (up) at x gives a torque x * lift about +Z: the low end rises.
  EXPECT_GT(plank->GetOmega().z * wet.centroid.x, 1e-3f);
}

TEST(PhysicsWorld, SameSceneGivesBitIdenticalMatrices) {
  auto run = [] {
    Scene s;
    s.Add(Grid(20, 30), 0, TMat4::Identity(), false);
    for (int i = 0; i < 40; ++i) {
      // Spheres, boxes and cones take turns, with masses 1 to 4 and starting heights from 1 up to
      // 28.3, so bodies land on one another.
      auto shape = i % 3 == 0   ? TShape::CreateSphere(0.4f)
                   : i % 3 == 1 ? TShape::CreateBox(0.8f, 0.5f, 0.6f)
                                : TShape::CreateCone(0.4f, 1);
      s.Add(shape, 1 + i % 4,
            Rotated(float(i * 37 % 90), {1, 1, 0}, {float(i % 4) * 0.3f, 1 + i * 0.7f, float(i % 5) * 0.2f}));
    }
    s.Run(300);
    std::vector<TMat4> out;
    for (auto& b : s.bodies) out.push_back(b->GetMatrix());
    return out;
  };
  const auto a = run(), b = run();
  ASSERT_EQ(a.size(), b.size());
  // memcmp compares the raw bytes of every matrix, which is stricter than float equality: the two
  // runs must match bit for bit.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(TMat4)), 0);
  // Something actually happened.
  EXPECT_LT(a.back().ty, 20);
}

}  // namespace
