// Picks against real meshes in a real world: the renderer starts with the
// world, so these run with a (hidden) window under a display.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/physics/physics.h"
#include "engine/physics/collisions.h"
#include "engine/pick/pick.h"
#include "engine/render/camera.h"
#include "engine/render/module.h"
#include "engine/scene/entity.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"

namespace {

// A horizontal quad of the given size centred on the origin at height y, one surface.
TSurface* AddQuad(TMesh* mesh, float size, float y, TMaterial* material = nullptr) {
  TSurface* s = CreateSurface(mesh, material);
  const float h = size / 2;
  const TVec3 up{0, 1, 0};
  AddVertex(s, TVec3{-h, y, -h}, up);
  AddVertex(s, TVec3{-h, y, h}, up);
  AddVertex(s, TVec3{h, y, h}, up);
  AddVertex(s, TVec3{h, y, -h}, up);
  AddTriangle(s, 0, 1, 2);
  AddTriangle(s, 0, 2, 3);
  return s;
}

TMesh* Quad(float size, float y = 0, TEntity* parent = nullptr) {
  TMesh* m = CreateMesh(parent);
  AddQuad(m, size, y);
  UpdateMesh(m);
  return m;
}

class Picking : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoreModuleInit();
    PhysicsModuleInit();
    SceneModuleInit();
    AssetsModuleInit();
    RenderModuleInit();
    // The renderer's shaders are found below the program's directory.
    RegisterAbstractPath(AppDir());
    ASSERT_TRUE(OpenWindow(1024, 768, 0, 60, kWindowHidden));
  }
  void SetUp() override {
    world = CreateWorld();
    ASSERT_NE(world, nullptr);
    ClearCollisions();
  }
  void TearDown() override { FreeWorld(world); }
  TWorld* world = nullptr;
};

TEST_F(Picking, EverySquareOfTheBoardPicksBackFromTheScreen) {
  TCamera* cam = CreateCamera(nullptr);
  MoveEntity(cam, TVec3{0, 70, 0});
  RotateEntity(cam, TVec3{90, 0, 0});
  TMesh* squares[8][8];
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r) {
      squares[c][r] = Quad(10);
      PositionEntity(squares[c][r], TVec3{c * 10 - 35.0f, 0, r * 10 - 35.0f});
    }
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r) {
      SCOPED_TRACE(testing::Message() << "square " << c << "," << r);
      const TVec3 centre{c * 10 - 35.0f, 0, r * 10 - 35.0f};
      const TVec3 screen = cam->FromWorld(centre);
      ASSERT_TRUE(screen.x >= 0 && screen.x < 1024 && screen.y >= 0 && screen.y < 768) << screen.x << "," << screen.y;
      TRef<TPick> pick = CameraPick(cam, TVec3{screen.x, screen.y, 1000.0f});
      ASSERT_TRUE(pick);
      EXPECT_EQ(pick->entity, squares[c][r]);
      EXPECT_EQ(pick->surface, static_cast<TMesh*>(squares[c][r])->GetSurface(1));
      EXPECT_NEAR(pick->position.x, centre.x, 0.2f);
      EXPECT_NEAR(pick->position.y, 0.0f, 1e-3f);
      EXPECT_NEAR(pick->position.z, centre.z, 0.2f);
      EXPECT_EQ(pick->x, pick->position.x);
      EXPECT_NEAR(pick->normal.y, 1.0f, 1e-4f);
      EXPECT_EQ(pick->ny, pick->normal.y);
    }
}

TEST_F(Picking, NearerSurfaceWinsWhateverTheOrder) {
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst);
    TMesh* m = CreateMesh(nullptr);
    TSurface* a = AddQuad(m, 10, nearFirst ? 5.0f : 0.0f);
    TSurface* b = AddQuad(m, 10, nearFirst ? 0.0f : 5.0f);
    UpdateMesh(m);
    TRef<TPick> pick = LinePick(TVec3{1, 50, 1}, TVec3{1, -50, 1});
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->surface, nearFirst ? a : b);
    EXPECT_NEAR(pick->position.y, 5.0f, 1e-3f);
    FreeEntity(m);
  }
  // And across meshes: a small quad above a large one.
  TMesh* low = Quad(40, 0);
  TMesh* high = Quad(4, 8);
  TRef<TPick> pick = LinePick(TVec3{0.5f, 50, 0.5f}, TVec3{0.5f, -50, 0.5f});
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, high);
  pick = LinePick(TVec3{10, 50, 10}, TVec3{10, -50, 10});
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, low);
}

TEST_F(Picking, HiddenMeshesAndFilteredEntitiesAreNotHit) {
  TMesh* low = Quad(20, 0);
  TMesh* high = Quad(20, 5);
  HideEntity(high);
  TRef<TPick> pick = LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0});
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, low);
  ShowEntity(high);
  static TEntity* skipped;
  skipped = high;
  pick = LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}, 0, 0, [](TEntity* e) { return e == skipped ? 0 : 1; });
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, low);
  HideEntity(low);
  HideEntity(high);
  EXPECT_FALSE(LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}));
  // A segment that stops short of the geometry hits nothing.
  ShowEntity(low);
  EXPECT_FALSE(LinePick(TVec3{0, 50, 0}, TVec3{0, 1, 0}));
}

// The expected normal comes from the drawn corners of the quad alone: the
// unit normal of the plane through them, on the side the ray comes from. A
// mirroring parent reverses the winding, which a sign error would show.
TEST_F(Picking, MeshUnderTurnedAndScaledParentIsHitWhereItIsDrawn) {
  const struct {
    const char* name;
    TVec3 scale;
  } parents[] = {{"scaled", {2, 1, 3}}, {"mirrored", {-2, 1, 3}}, {"flipped upside down", {1, -1, 1}}};
  for (const auto& c : parents) {
    SCOPED_TRACE(c.name);
    TPivot* parent = CreatePivot(nullptr);
    TMesh* child = Quad(4, 0, parent);
    PositionEntity(child, TVec3{3, 0, 0});
    ScaleEntity(parent, c.scale);
    TurnEntity(parent, TVec3{30, 40, 0});
    PositionEntity(parent, TVec3{10, 5, -7});
    // A point of the quad in its own space, and where it is drawn; the ray
    // runs through it from a point 20 units above the quad in its own space.
    const TVec3 local{1, 0, -1};
    const TVec3 world = TFormPoint(local, child, nullptr);
    const TVec3 from = TFormPoint(TVec3{1, 20, -1}, child, nullptr);
    const TVec3 to = TFormPoint(TVec3{1, -20, -1}, child, nullptr);
    const TVec3 a = TFormPoint(TVec3{-2, 0, -2}, child, nullptr), b = TFormPoint(TVec3{-2, 0, 2}, child, nullptr),
                d = TFormPoint(TVec3{2, 0, -2}, child, nullptr);
    TVec3 expected = (b - a).Cross(d - a).Normalize();
    if (expected.Dot(from - world) < 0) expected = expected * -1.0f;
    TRef<TPick> pick = LinePick(from, to);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->entity, child);
    EXPECT_NEAR(pick->position.x, world.x, 1e-2f);
    EXPECT_NEAR(pick->position.y, world.y, 1e-2f);
    EXPECT_NEAR(pick->position.z, world.z, 1e-2f);
    EXPECT_NEAR(pick->normal.x, expected.x, 1e-3f);
    EXPECT_NEAR(pick->normal.y, expected.y, 1e-3f);
    EXPECT_NEAR(pick->normal.z, expected.z, 1e-3f);
    // The untransformed place of the quad is empty.
    EXPECT_FALSE(LinePick(TVec3{3, 50, 0}, TVec3{3, -50, 0}));
    FreeEntity(parent);
  }
}

TEST_F(Picking, CollisionTypesFilterAsTheTableSays) {
  Collisions(5, 2, 1);
  TMesh* typeTwo = Quad(4, 0);
  EntityType(typeTwo, 2);
  TMesh* typeThree = Quad(4, 0);
  EntityType(typeThree, 3);
  PositionEntity(typeThree, TVec3{10, 0, 0});
  TMesh* typeThreeMaterialTwo = CreateMesh(nullptr);
  TMaterial* mat = CreateMaterial();
  mat->reference->collisionType = 2;
  AddQuad(typeThreeMaterialTwo, 4, 0, mat);
  UpdateMesh(typeThreeMaterialTwo);
  EntityType(typeThreeMaterialTwo, 3);
  PositionEntity(typeThreeMaterialTwo, TVec3{20, 0, 0});

  struct Case {
    float x;
    int pickType;
    TEntity* hit;
  } const cases[] = {
      {0, 5, typeTwo},    {10, 5, nullptr}, {20, 5, typeThreeMaterialTwo},
      {10, 0, typeThree},  // type 0 tests everything
      {0, 1000, nullptr},  // outside the table never collides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " type " << c.pickType);
    TRef<TPick> pick = LinePick(TVec3{c.x, 10, 0}, TVec3{c.x, -10, 0}, 0, c.pickType);
    EXPECT_EQ(pick ? pick->entity : nullptr, c.hit);
  }
}

// A collision-type filter may pick on its own: the inner picks get their
// answers and the outer pick still finds the nearest accepted hit.
TEST_F(Picking, AFilterMayStartPicksOfItsOwn) {
  Collisions(5, 2, 1);
  TMesh* low = Quad(10, 0);
  TMesh* high = Quad(10, 5);
  TMesh* probe = Quad(4, 0);
  PositionEntity(probe, TVec3{30, 0, 0});
  for (TMesh* m : {low, high, probe}) EntityType(m, 2);

  static TEntity* skipped;
  static std::vector<TEntity*> innerHits;
  static std::vector<int> innerVisible;
  skipped = high;
  innerHits.clear();
  innerVisible.clear();
  const TPickFilter plainFilter = [](TEntity* e) { return e == skipped ? 0 : 1; };
  const TPickFilter nestingFilter = [](TEntity* e) {
    TRef<TPick> inner = LinePick(TVec3{30, 10, 0}, TVec3{30, -10, 0}, 0, 5);
    innerHits.push_back(inner ? inner->entity : nullptr);
    innerVisible.push_back(PointVisible(TVec3{30, 10, 0}, TVec3{30, -10, 0}, 0, 5));
    return e == skipped ? 0 : 1;
  };
  TRef<TPick> plain = LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}, 0, 5, plainFilter);
  TRef<TPick> nested = LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}, 0, 5, nestingFilter);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(nested);
  EXPECT_EQ(plain->entity, low);
  EXPECT_EQ(nested->entity, low);
  EXPECT_NEAR(nested->position.y, 0.0f, 1e-3f);
  ASSERT_FALSE(innerHits.empty());
  for (size_t i = 0; i < innerHits.size(); ++i) {
    EXPECT_EQ(innerHits[i], probe);
    EXPECT_EQ(innerVisible[i], 0);
  }
}

TEST_F(Picking, VisibilityStopsAtAnyHitAndLeavesLaterPicksNearest) {
  TMesh* low = Quad(10, 0);
  TMesh* high = Quad(10, 5);
  (void)low;
  EXPECT_EQ(PointVisible(TVec3{20, 10, 0}, TVec3{20, -10, 0}), 1);
  EXPECT_EQ(PointVisible(TVec3{0, 10, 0}, TVec3{0, -10, 0}), 0);
  TRef<TPick> pick = LinePick(TVec3{0, 10, 0}, TVec3{0, -10, 0});
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, high);

  TPivot* eye = CreatePivot(nullptr);
  TPivot* other = CreatePivot(nullptr);
  PositionEntity(eye, TVec3{0, 10, 0});
  PositionEntity(other, TVec3{0, -10, 0});
  EXPECT_EQ(EntityVisible(eye, other), 0);
  PositionEntity(other, TVec3{0, 8, 0});
  EXPECT_EQ(EntityVisible(eye, other), 1);

  // An entity facing down sees the upper quad first.
  RotateEntity(eye, TVec3{90, 0, 0});
  pick = EntityPick(eye, 30);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, high);
  EXPECT_FALSE(EntityPick(eye, 4));
}

TEST_F(Picking, SweptPickHitsPhysicsBodiesAndNamesTheirEntity) {
  ASSERT_NE(world->newtonWorld, nullptr);
  TPivot* owner = CreatePivot(nullptr);
  TPhysicsBody* body = TPhysicsBody::Create(world->newtonWorld, TPhysicsShape::Box(TVec3{10, 10, 10}), 0);
  body->userData = owner;
  body->SetMatrix(TMat4::Identity());
  TRef<TPick> pick = LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}, 0.5f);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entity, owner);
  EXPECT_NEAR(pick->position.y, 5.0f, 0.3f);
  EXPECT_NEAR(pick->normal.y, 1.0f, 1e-2f);
  // A segment ending above the box, a hidden owner and a filter all miss.
  EXPECT_FALSE(LinePick(TVec3{0, 50, 0}, TVec3{0, 10, 0}, 0.5f));
  EXPECT_FALSE(LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}, 0.5f, 0, [](TEntity*) { return 0; }));
  HideEntity(owner);
  EXPECT_FALSE(LinePick(TVec3{0, 50, 0}, TVec3{0, -50, 0}, 0.5f));
  delete body;
}

}  // namespace
