// Bodies through the commands, in real physics worlds.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "engine/assets/mesh.h"
#include "engine/assets/surface.h"
#include "engine/bodies/body.h"
#include "engine/core/paths.h"
#include "engine/physics/collision_tree.h"
#include "engine/physics/collisions.h"
#include "engine/scene/world.h"
#include "tests/common/collision_world.h"

namespace {

void ExpectNear(const TVec3& a, const TVec3& b, float eps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class BodyTest : public CollisionWorldTest {
 protected:
  // A static ground: a box whose top is at y = 0.
  static TBody* Ground(float size = 40) {
    TBody* g = CreateBodyBox(size, 1, size);
    PositionEntity(g, {0, -0.5f, 0});
    g->SetCollisionType(1, 0);
    return g;
  }
  static TBody* Dynamic(TBody* b, const TVec3& at, float mass = 1) {
    PositionEntity(b, at);
    SetBodyMass(b, mass);
    b->SetCollisionType(1, 0);
    return b;
  }
};

// A 10 x 10 quad at y = 0 facing up, as one surface of a mesh.
TSurface* GroundSurface() {
  TMesh* mesh = CreateMesh();
  TSurface* s = CreateSurface(mesh);
  AddVertex(s, {-5, 0, -5});
  AddVertex(s, {5, 0, -5});
  AddVertex(s, {5, 0, 5});
  AddVertex(s, {-5, 0, 5});
  AddTriangle(s, 0, 2, 1);
  AddTriangle(s, 0, 3, 2);
  HideEntity(mesh);
  return s;
}

TEST_F(BodyTest, NewBodyDefaults) {
  TBody* b = CreateBodyBox(1, 1, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetClass(), CLASS_BODY);
  EXPECT_EQ(b->GetKey("class"), "Body");
  EXPECT_EQ(GetBodyMass(b), 0.0f);
  EXPECT_EQ(b->usegravity, 1.0f);
  EXPECT_FLOAT_EQ(b->elasticity, 0.3f);
  EXPECT_FLOAT_EQ(b->softness, 0.5f);
  EXPECT_FLOAT_EQ(b->staticfriction, 0.5f);
  EXPECT_FLOAT_EQ(b->kineticfriction, 0.5f);
  EXPECT_EQ(b->buoyant, 1);
  EXPECT_EQ(world->bodies.First(), b);
  SetBodyMass(b, 2.5f);
  EXPECT_FLOAT_EQ(GetBodyMass(b), 2.5f);  // a float, not rounded
  // Not a body: every command is a safe no-op.
  EXPECT_EQ(GetBodyMass(nullptr), 0.0f);
  SetBodyMass(CreateMesh(), 3);
  EXPECT_EQ(CreateBodyBox(-1, 1, 1), nullptr);
  // A cylinder stands along Y.
  TBody* c = CreateBodyCylinder(1, 2);
  EXPECT_NEAR(c->localAABB->y1, 1, 0.05f);
  EXPECT_NEAR(c->localAABB->x1, 1, 0.05f);
}

TEST_F(BodyTest, BoxRestsOnTreeAtItsHalfHeight) {
  TBody* tree = CreateBodyTree(GroundSurface());
  ASSERT_NE(tree, nullptr);
  tree->SetCollisionType(1, 0);
  SetBodyMass(tree, 5);
  EXPECT_EQ(GetBodyMass(tree), 0.0f);  // trees stay static
  TBody* box = Dynamic(CreateBodyBox(1, 2, 1), {0.3f, 3, -0.2f});
  Steps(240);
  EXPECT_NEAR(EntityPosition(box, 1).y, 1.0f, 0.03f);
  EXPECT_NEAR(GetBodyVelocity(box, 1).Length(), 0, 0.05f);
  // Upright still: its local Y is the world's.
  EXPECT_NEAR(box->mat.J().Normalize().y, 1, 1e-3f);
  EXPECT_EQ(CreateBodyTree(nullptr), nullptr);
}

// One tree holds several surfaces: AddToShape grows it, each corner moved by
// the matrix. A body made before the growth keeps the triangles it had.
TEST_F(BodyTest, SurfacesAddedToOneTreeShape) {
  TSurface* quad = GroundSurface();
  auto shape = quad->ToShape(nullptr);
  ASSERT_NE(shape, nullptr);
  TBody* before = TBody::Create(shape->Shape());
  const TMat4 aside = TMat4::FromTranslation({20, 0, 0});
  EXPECT_TRUE(quad->AddToShape(shape.get(), &aside));
  EXPECT_EQ(shape->Shape()->Tree()->TriangleCount(), 4);
  TBody* after = TBody::Create(shape->Shape());
  PositionEntity(before, {0, 0, 40});  // its own copy of the first quad, out of the way
  for (TBody* b : {before, after}) b->SetCollisionType(1, 0);
  TBody* near = Dynamic(CreateBodyBox(1, 1, 1), {0, 2, 0});
  TBody* far = Dynamic(CreateBodyBox(1, 1, 1), {20, 2, 0});
  TBody* old = Dynamic(CreateBodyBox(1, 1, 1), {20, 2, 40});  // over nothing of `before`
  Steps(120);
  EXPECT_NEAR(EntityPosition(near, 1).y, 0.5f, 0.03f);
  EXPECT_NEAR(EntityPosition(far, 1).y, 0.5f, 0.03f);
  EXPECT_LT(EntityPosition(old, 1).y, -5);
  // Only trees grow, and only by real triangles.
  EXPECT_FALSE(quad->AddToShape(TPhysicsShape::Box({1, 1, 1}).get(), nullptr));
  EXPECT_FALSE(CreateSurface(CreateMesh())->AddToShape(shape.get(), nullptr));
  EXPECT_FALSE(quad->AddToShape(nullptr, nullptr));
}

TEST_F(BodyTest, FrictionOnASlope) {
  struct Case {
    float friction;
    bool slides;
  };
  for (Case c : {Case{1.0f, false}, Case{0.05f, true}}) {
    TBody* slope = CreateBodyBox(40, 1, 40);
    RotateEntity(slope, {0, 0, 20});
    slope->SetCollisionType(1, 0);
    SetBodyFriction(slope, c.friction, c.friction);
    TBody* box = CreateBodyBox(1, 1, 1);
    RotateEntity(box, {0, 0, 20});
    Dynamic(box, TFormPoint({0, 1.0f, 0}, slope, nullptr));
    SetBodyFriction(box, c.friction, c.friction);
    Steps(30);
    const TVec3 start = EntityPosition(box, 1);
    Steps(90);
    const float moved = (EntityPosition(box, 1) - start).Length();
    if (c.slides)
      EXPECT_GT(moved, 1.0f) << "friction " << c.friction;
    else
      EXPECT_LT(moved, 0.05f) << "friction " << c.friction;
    FreeEntity(slope);
    FreeEntity(box);
  }
}

TEST_F(BodyTest, ReboundReachesElasticitySquaredTimesHeight) {
  TBody* ground = Ground();
  SetBodyElasticity(ground, 1);
  const float e = 0.7f, h = 2.0f, r = 0.25f;
  TBody* ball = Dynamic(CreateBodySphere(r), {0, h + r, 0});
  SetBodyElasticity(ball, e);
  SetBodySoftness(ball, 0);
  float peak = 0;
  bool rising = false;
  for (int i = 0; i < 240; ++i) {
    UpdateWorld(1);
    const float y = EntityPosition(ball, 1).y - r;
    const float vy = GetBodyVelocity(ball, 1).y;
    if (vy > 0.1f) rising = true;
    if (rising) peak = std::max(peak, y);
    if (rising && vy < -0.1f) break;
  }
  EXPECT_NEAR(peak, e * e * h, 0.2f * e * e * h);
}

// Response 0 and 2 and a rejecting filter let the ball fall through; a hidden
// ground takes no part; 2 still reports the contact.
int g_reports = 0;
void CountCollision(TEntity*, TEntity*, float*, float*, float*, float) { ++g_reports; }
int Reject(TEntity*, TEntity*) { return 0; }

TEST_F(BodyTest, CollisionTableFilterAndHiding) {
  struct Case {
    int response;
    bool filter, hidden, stops, reports;
  };
  const Case cases[] = {
      {0, false, false, false, false}, {1, false, false, true, true},  {2, false, false, false, true},
      {1, true, false, false, false},  {1, false, true, false, false},
  };
  for (const Case& c : cases) {
    ClearCollisions();
    Collisions(1, 2, c.response);
    TBody* ground = Ground();
    TBody* ball = Dynamic(CreateBodySphere(0.5f), {0, 1, 0});
    ball->SetCollisionType(2, 0);
    g_reports = 0;
    SetEntityCallback(ball, reinterpret_cast<void*>(&CountCollision), CALLBACK_COLLISION);
    if (c.filter) SetEntityCallback(ball, reinterpret_cast<void*>(&Reject), CALLBACK_COLLISIONFILTER);
    if (c.hidden) HideEntity(ground);
    Steps(60);
    const std::string label =
        "response " + std::to_string(c.response) + (c.filter ? " filter" : "") + (c.hidden ? " hidden" : "");
    if (c.stops)
      EXPECT_NEAR(EntityPosition(ball, 1).y, 0.5f, 0.05f) << label;
    else
      EXPECT_LT(EntityPosition(ball, 1).y, -1.0f) << label;
    EXPECT_EQ(g_reports > 0, c.reports) << label;
    FreeEntity(ground);
    FreeEntity(ball);
  }
  Collisions(2, 1, 1);
  EXPECT_EQ(GetCollisionResponse(1, 2), 1);
  Collisions(0, 1, 1);
  Collisions(1, 1000, 1);
  EXPECT_EQ(GetCollisionResponse(0, 1), 0);
  EXPECT_EQ(GetCollisionResponse(1000, 1), 0);
}

// The contact callback gets the real contact and may change its material.
int MakeBouncy(void* material, TEntity*, TEntity*, float*, float*) {
  static_cast<TPhysicsContact*>(material)->elasticity = 1;
  return 1;
}

TEST_F(BodyTest, ContactCallbackAdjustsTheContact) {
  Ground();
  TBody* ball = Dynamic(CreateBodySphere(0.25f), {0, 2.25f, 0});
  SetBodyElasticity(ball, 0);
  ball->ContactProcessCallback = &MakeBouncy;
  float peak = 0;
  for (int i = 0; i < 120; ++i) {
    UpdateWorld(1);
    if (i > 45) peak = std::max(peak, EntityPosition(ball, 1).y);
  }
  EXPECT_GT(peak, 1.0f);  // without the callback it would not bounce at all
}

// Each creation command gives its shape: extent along Y, mass properties,
// and whether it can carry mass.
TEST_F(BodyTest, CreationCommandsGiveTheirShapes) {
  TMesh* cube = CreateCube();
  HideEntity(cube);
  TSurface* faces = GetSurface(cube, 1);
  struct Case {
    const char* name;
    TBody* body;
    float top;     // local box top (Y)
    bool dynamic;  // takes a mass
  };
  const Case cases[] = {
      {"pivot", CreateBodyPivot(), 0, true},
      {"cone", CreateBodyCone(0.5f, 2), 1.04f, true},  // Bullet keeps a cone's margin outside it
      {"capsule", CreateBodyCapsule(0.5f, 3), 1.5f, true},
      {"hull", CreateBodyHull(faces), 0.5f, true},
      {"surface as hull", SurfaceToBody(faces, 1), 0.5f, true},
      {"surface as tree", SurfaceToBody(faces, 0), 0.5f, false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.body, nullptr) << c.name;
    EXPECT_NEAR(c.body->localAABB->y1, c.top, 0.05f) << c.name;
    SetBodyMass(c.body, 2);
    EXPECT_EQ(GetBodyMass(c.body), c.dynamic ? 2.0f : 0.0f) << c.name;
  }
  // The cone's mass sits a quarter of its height above its base; the cube
  // hull (side 1) has the inertia of a solid cube: m (a^2 + a^2) / 12.
  EXPECT_NEAR(GetBodyMassCenter(cases[1].body).y, -0.5f, 1e-4f);
  ExpectNear(GetBodyInertia(cases[3].body), TVec3(2, 2, 2) * (2.0f / 12), 1e-3f);
  // A pivot body has no extent: nothing stops it.
  Ground();
  PositionEntity(cases[0].body, {0, 1, 0});
  cases[0].body->SetCollisionType(1, 0);
  Steps(60);
  EXPECT_LT(EntityPosition(cases[0].body, 1).y, -1);
  EXPECT_EQ(CreateBodyHull(CreateSurface(CreateMesh())), nullptr);
}

// Forces and torques last one step, Set replaces what Add gathered; torques
// are in degree units; damping slows; a body kept awake does not sleep.
TEST_F(BodyTest, ForcesTorquesDampingAndSleep) {
  TBody* b = Dynamic(CreateBodyBox(1, 1, 1), {0, 10, 0});
  SetBodyGravityMode(b, 0);
  AddBodyForce(b, {0, 5, 0}, 1);
  SetBodyForce(b, {0, 10, 0}, 1);
  AddBodyTorque(b, {0, 100, 0}, 1);
  SetBodyTorque(b, {0, 60, 0}, 1);
  Steps(1);
  EXPECT_NEAR(GetBodyVelocity(b, 1).y, 10.0f / 60, 1e-4f);
  // 60 degree units on inertia 1/6 for 1/60 s: 6 degrees per second.
  EXPECT_NEAR(GetBodyOmega(b, 1).y, 6, 1e-2f);
  // Local torque runs along the body's own axes.
  SetBodyOmega(b, {}, 1);
  RotateEntity(b, {0, 0, 90});
  AddBodyTorque(b, {0, 60, 0}, 0);
  Steps(1);
  EXPECT_NEAR(std::fabs(GetBodyOmega(b, 1).x), 6, 1e-2f);
  // Damping 0.5 halves the speed in a second.
  SetBodyOmega(b, {}, 1);
  SetBodyDamping(b, 0.5f, 0);
  SetBodyVelocity(b, {10, 0, 0}, 1);
  Steps(60);
  EXPECT_NEAR(GetBodyVelocity(b, 1).x, 5, 0.1f);
  // At rest on the ground a body falls asleep unless kept awake.
  Ground();
  TBody* sleeper = Dynamic(CreateBodyBox(1, 1, 1), {-3, 0.5f, 0});
  TBody* awake = Dynamic(CreateBodyBox(1, 1, 1), {3, 0.5f, 0});
  SetBodyAutoSleep(awake, 0);
  Steps(300);
  EXPECT_EQ(BodyActive(sleeper), 0);
  EXPECT_EQ(BodyActive(awake), 1);
}

// A small fast ball passes a thin wall between two steps unless swept.
TEST_F(BodyTest, SweptCollisionStopsAFastBallAtAThinWall) {
  for (int swept : {0, 1}) {
    TBody* wall = CreateBodyBox(0.05f, 10, 10);
    wall->SetCollisionType(1, 0);
    TBody* ball = Dynamic(CreateBodySphere(0.1f), {-1, 0, 0});
    SetBodyGravityMode(ball, 0);
    SweptCollision(ball, swept);
    EXPECT_EQ(GetSweptCollision(ball), swept);
    SetBodyVelocity(ball, {300, 0, 0}, 1);
    Steps(2);
    if (swept)
      EXPECT_LT(EntityPosition(ball, 1).x, 0);
    else
      EXPECT_GT(EntityPosition(ball, 1).x, 1);
    FreeEntity(wall);
    FreeEntity(ball);
  }
}

TEST_F(BodyTest, ForcesVelocitiesAndOmegas) {
  TBody* b = Dynamic(CreateBodyBox(1, 1, 1), {0, 10, 0});
  SetBodyGravityMode(b, 0);
  TBody* other = Dynamic(CreateBodyBox(1, 1, 1), {5, 10, 0});
  // One step of force 10 on mass 1: dv = 10/60, then nothing more.
  AddBodyForce(b, {0, 10, 0}, 1);
  Steps(1);
  EXPECT_NEAR(GetBodyVelocity(b, 1).y, 10.0f / 60, 1e-3f);
  EXPECT_EQ(b->force, TVec3{});
  Steps(3);
  EXPECT_NEAR(GetBodyVelocity(b, 1).y, 10.0f / 60, 1e-3f);
  EXPECT_LT(GetBodyVelocity(other, 1).y, -0.3f);  // gravity off for b only
  // A velocity or omega set with global 0 is in the parent's axes (the
  // world's without a parent); read back with 0 it is in the body's own.
  RotateEntity(b, {0, 90, 0});
  TPivot* turned = CreatePivot();
  RotateEntity(turned, {0, -90, 0});
  struct Case {
    const char* name;
    TEntity* parent;
  } cases[] = {{"no parent", nullptr}, {"a turned parent", turned}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityParent(b, c.parent, 1);
    const TVec3 x = c.parent ? TFormVector({1, 0, 0}, c.parent, nullptr) : TVec3{1, 0, 0};
    ASSERT_GT((x - TFormVector({1, 0, 0}, b, nullptr)).Length(), 1);  // not the body's own x
    SetBodyVelocity(b, {1, 0, 0}, 0);
    ExpectNear(GetBodyVelocity(b, 1), x, 1e-3f);
    ExpectNear(GetBodyVelocity(b, 0), TFormVector(x, nullptr, b), 1e-3f);
    SetBodyOmega(b, {90, 0, 0}, 0);
    ExpectNear(GetBodyOmega(b, 1), x * 90, 0.05f);
    SetBodyOmega(b, {}, 1);
  }
  EntityParent(b, nullptr, 1);
  // Omega in degrees per second.
  SetBodyVelocity(b, {}, 1);
  RotateEntity(b, {0, 0, 0});
  SetBodyOmega(b, {0, 90, 0}, 1);
  Steps(60);
  EXPECT_NEAR(GetBodyOmega(b, 1).y, 90, 0.5f);
  // A quarter turn about world +Y (right-handed): local X now points along -Z.
  ExpectNear(b->mat.TimesVector({1, 0, 0}), {0, 0, -1}, 0.02f);
  // A force at the centre of mass gives no torque; off it, r x f in degrees.
  SetBodyOmega(b, {}, 1);
  SetBodyMassCenter(b, {0.25f, 0, 0});
  const TVec3 com = b->WorldMassCenter();
  AddBodyForceAtPoint(b, {0, 1, 0}, com);
  EXPECT_NEAR(b->torque.Length(), 0, 1e-5f);
  AddBodyForceAtPoint(b, {0, 1, 0}, com + TVec3{1, 0, 0});
  EXPECT_NEAR(b->torque.z, 180 / 3.14159265f, 1e-3f);
  // The velocity at the centre of mass does not include the spin.
  SetBodyOmega(b, {0, 0, 90}, 1);
  EXPECT_NEAR(GetBodyVelocityAtPoint(b, com).Length(), 0, 1e-4f);
  EXPECT_EQ(CalcBodyVelocity(b, EntityPosition(b, 1) + TVec3{2, 0, 0}, 0.5f).x, 1.0f);
  const TVec3 w = CalcBodyOmega(b, b->mat.Rotation().Times(TQuat::FromAngleAxis(90, {0, 1, 0})), 2);
  EXPECT_NEAR(w.Length(), 45, 0.1f);
}

TEST_F(BodyTest, ResetFreezeAndRayCast) {
  Ground();
  TBody* b = Dynamic(CreateBodyBox(1, 1, 1), {0, 5, 0});
  FixBody(b);
  Steps(30);
  EXPECT_LT(EntityPosition(b, 1).y, 4.5f);
  ResetBody(b);
  EXPECT_NEAR(EntityPosition(b, 1).y, 5, 1e-4f);
  EXPECT_EQ(GetBodyVelocity(b, 1), TVec3{});
  FreezeBody(b);
  EXPECT_EQ(BodyFrozen(b), 1);
  Steps(30);
  EXPECT_NEAR(EntityPosition(b, 1).y, 5, 1e-4f);
  UnfreezeBody(b);
  EXPECT_EQ(BodyActive(b), 1);
  TVec3 hit;
  EXPECT_EQ(BodyRayCast(b, {0, 10, 0}, {0, 0, 0}, &hit), 1);
  EXPECT_NEAR(hit.y, 5.5f, 1e-3f);
  EXPECT_EQ(BodyRayCast(b, {3, 10, 0}, {3, 0, 0}, &hit), 0);
  // A copy is its own body with the same shape and mass.
  auto* copy = AsBody(CopyEntity(b));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Physics(), b->Physics());
  EXPECT_EQ(copy->shape, b->shape);
  EXPECT_FLOAT_EQ(GetBodyMass(copy), 1);
}

// A ".phy" packed in an archive loads through its abstract name like any
// other file the engine reads.
TEST_F(BodyTest, PhyFilesLoadFromPakArchives) {
  const std::string dir = testing::TempDir() + "/vt_body_pak_" + std::to_string(getpid());
  const std::string loose = dir + "/loose.phy";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(SaveBodyShape(CreateBodyBox(1, 2, 3), loose), 1);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(loose, bytes));
  std::filesystem::remove(loose);
  zipFile zip = zipOpen64((dir + "/shapes.pak").c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo info = {};
  ASSERT_EQ(zipOpenNewFileInZip64(zip, "bodies/vt_packed_crate.phy", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0),
            ZIP_OK);
  zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size()));
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
  RegisterAbstractPath(dir);
  ASSERT_EQ(AbstractPath("abstract::vt_packed_crate.phy").rfind("zip::", 0), 0u);
  TBody* b = LoadBody("abstract::vt_packed_crate.phy");
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(b->localAABB->y1, 1.0f, 1e-3f);
  EXPECT_NEAR(b->localAABB->z1, 1.5f, 1e-3f);
  std::filesystem::remove_all(dir);
}

// Sleep and freeze are apart: a body that came to rest by itself is asleep,
// not frozen; a frozen one stays frozen until something wakes it.
TEST_F(BodyTest, ABodyAsleepIsNotFrozen) {
  Ground();
  TBody* b = Dynamic(CreateBodyBox(1, 1, 1), {0, 0.5f, 0});
  auto settle = [&] {
    for (int i = 0; i < 600 && BodyActive(b); ++i) Steps(1);
  };
  settle();
  ASSERT_EQ(BodyActive(b), 0);
  EXPECT_EQ(BodyFrozen(b), 0);
  FreezeBody(b);
  EXPECT_EQ(BodyFrozen(b), 1);
  EXPECT_EQ(BodyActive(b), 0);
  // Hit from above, it wakes and is frozen no more, even asleep again.
  Dynamic(CreateBodyBox(1, 1, 1), {0, 3, 0});
  for (int i = 0; i < 60 && !BodyActive(b); ++i) Steps(1);
  EXPECT_EQ(BodyActive(b), 1);
  EXPECT_EQ(BodyFrozen(b), 0);
  settle();
  ASSERT_EQ(BodyActive(b), 0);
  EXPECT_EQ(BodyFrozen(b), 0);
}

TEST_F(BodyTest, PhyFilesShareOneReference) {
  const std::string path = testing::TempDir() + "/vt_body_box.phy";
  TBody* source = CreateBodyBox(1, 2, 3);
  ASSERT_EQ(SaveBodyShape(source, path), 1);
  TBody* a = LoadBody(path);
  TBody* b = LoadBody(path);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->shape, b->shape);
  ASSERT_EQ(a->reference, b->reference);
  EXPECT_EQ(a->reference->refcount, 2);
  EXPECT_EQ(a->path, AbstractPath(path));
  EXPECT_NEAR(a->localAABB->z1, 1.5f, 1e-3f);
  FreeEntity(a);
  EXPECT_NE(FindResource<TBodyRef>(AbstractPath(path)), nullptr);
  FreeEntity(b);
  EXPECT_EQ(FindResource<TBodyRef>(AbstractPath(path)), nullptr);
  TBody* c = LoadBody(path);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->shape, source->shape);
  // A damaged file and a missing one give null.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "garbage!";
  FreeEntity(c);
  EXPECT_EQ(LoadBody(path), nullptr);
  EXPECT_EQ(LoadBody(testing::TempDir() + "/no_such_body.phy"), nullptr);
  std::remove(path.c_str());
}

// A box half as dense as the fluid floats half under (its centre at the
// surface); a denser one sinks, and so does one that is not buoyant.
TEST_F(BodyTest, BuoyancyFollowsTheWorldsFluid) {
  const float plane[4] = {0, 1, 0, 0};
  SetFluidPlane(plane, 0);
  SetFluidDensity(2);
  SetFluidViscosity(4, 4);
  struct Case {
    float mass;
    int buoyant;
    bool floats;
  };
  const Case cases[] = {{1, 1, true}, {3, 1, false}, {1, 0, false}};
  std::vector<TBody*> boxes;
  for (const Case& c : cases) {
    boxes.push_back(Dynamic(CreateBodyBox(1, 1, 1), {3.0f * boxes.size(), 1, 0}, c.mass));
    SetBodyBuoyancyMode(boxes.back(), c.buoyant);
  }
  Steps(600);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const float y = EntityPosition(boxes[i], 1).y;
    if (cases[i].floats)
      EXPECT_NEAR(y, 0, 0.05f) << "mass " << cases[i].mass;
    else
      EXPECT_LT(y, -5) << "mass " << cases[i].mass << " buoyant " << cases[i].buoyant;
  }
  EXPECT_NEAR(GetBuoyancyPlaneHeight(boxes[0]), 0, 1e-5f);
  SetFluidPlane(nullptr, 0);
  EXPECT_EQ(GetBuoyancyPlaneHeight(boxes[0]), 0);
}

// The world's hook places the surface by where the body is, without a plane.
void SurfaceAtFive(const TVec3& centre, TPlane& plane) { plane = TPlane(0, 1, 0, centre.x > 10 ? -5.0f : -2.0f); }

TEST_F(BodyTest, BuoyancyHookSetsTheSurfacePerBody) {
  world->SetBuoyancyHeight = &SurfaceAtFive;
  SetFluidDensity(2);
  TBody* low = Dynamic(CreateBodyBox(1, 1, 1), {0, 3, 0});
  TBody* high = Dynamic(CreateBodyBox(1, 1, 1), {20, 6, 0});
  Steps(600);
  EXPECT_NEAR(EntityPosition(low, 1).y, 2, 0.05f);
  EXPECT_NEAR(EntityPosition(high, 1).y, 5, 0.05f);
  EXPECT_NEAR(GetBuoyancyPlaneHeight(high), 5, 1e-4f);
  world->SetBuoyancyHeight = nullptr;
}

TEST_F(BodyTest, SameSceneGivesTheSameMatrices) {
  auto run = [&] {
    TWorld* w = CreateWorld();
    Ground();
    std::vector<TBody*> boxes;
    for (int i = 0; i < 20; ++i) {
      TBody* b = Dynamic(CreateBodyBox(1, 1, 1), {float(i % 3) * 0.7f, 1.0f + i * 1.1f, float(i % 2) * 0.4f});
      RotateEntity(b, {float(i * 13), float(i * 7), 0});
      boxes.push_back(b);
    }
    Steps(200);
    std::vector<TMat4> out;
    for (TBody* b : boxes) out.push_back(b->mat);
    FreeWorld(w);
    SetWorld(world);
    return out;
  };
  EXPECT_EQ(run(), run());
}

// The moved-body list grows as needed: none is dropped past any count.
TEST_F(BodyTest, ActiveBodyListHasNoCap) {
  TBody* b = CreateBodyBox(1, 1, 1);
  for (int i = 0; i < 100001; ++i) ASSERT_TRUE(world->RecordActiveBody(0, b));
  EXPECT_EQ(world->ActiveBodies(), 100001);
}

// A body freed while it is in the moved list leaves it at once: the list is
// read later in the same update (and, with no step, in the next one).
TEntity* g_victim = nullptr;
int g_stepsSeen = 0;
void FreeVictimOnSecondStep(TEntity*) {
  if (++g_stepsSeen == 2 && g_victim) FreeEntity(std::exchange(g_victim, nullptr));
}
void FreeVictim(TEntity*) {
  if (g_victim) FreeEntity(std::exchange(g_victim, nullptr));
}

TEST_F(BodyTest, AFreedBodyLeavesTheMovedList) {
  struct Case {
    const char* name;
    int callback;  // who frees the victim
    TEntityFn free;
    float speed, next;  // of the update that frees it and of the one after
  } cases[] = {
      {"in the second step's physics callback", CALLBACK_UPDATEPHYSICS, &FreeVictimOnSecondStep, 2.0f, 2.0f},
      {"after the placement, before an update without a step", CALLBACK_UPDATE, &FreeVictim, 1.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearWorld();
    g_stepsSeen = 0;
    TBody* kept = Dynamic(CreateBodyBox(1, 1, 1), {0, 10, 0});
    g_victim = Dynamic(CreateBodyBox(1, 1, 1), {5, 10, 0});  // no handle: freeing deletes it
    SetEntityCallback(CreatePivot(), reinterpret_cast<void*>(c.free), c.callback);
    UpdateWorld(c.speed);
    EXPECT_EQ(g_victim, nullptr);
    EXPECT_EQ(world->ActiveBodies(), 1);
    UpdateWorld(c.next);
    EXPECT_EQ(world->LastUpdateActiveBodiesCount, 1);
    EXPECT_LT(EntityPosition(kept, 1).y, 10.0f);
  }
}

TEST_F(BodyTest, TweensBetweenStepsAtLowSpeed) {
  TBody* b = Dynamic(CreateBodyBox(1, 1, 1), {0, 10, 0});
  SetBodyGravityMode(b, 0);
  SetBodyVelocity(b, {6, 0, 0}, 1);
  Steps(4, 0.5f);  // two steps; each update with a step places the body at the step's start
  const float x0 = EntityPosition(b, 1).x;
  UpdateWorld(0.5f);  // no step: half way through the last one
  const float x1 = EntityPosition(b, 1).x;
  EXPECT_NEAR(x1 - x0, 0.05f, 1e-3f);
  UpdateWorld(0.5f);
  // Moving by command is not interpolated from the old place.
  PositionEntity(b, {0, 0, 0}, 1);
  UpdateWorld(0.5f);
  EXPECT_LT(EntityPosition(b, 1).x, 0.2f);
}

}  // namespace
