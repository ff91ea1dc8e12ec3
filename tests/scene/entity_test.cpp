/*
 * Exercises the scene entity functions on pivots created in the SceneTest fixture's world, in
 * three groups: transforms (move, translate, turn, reparent, matrix setting, aiming, plane
 * conversion), hierarchy (cycle refusal, child lookup, inherited hiding, subtree setters) and
 * lifetime (copying, freeing, target slots, the update list). Table-driven tests build a fresh
 * pivot tree per row so no state carries between rows. Callbacks are plain functions, so the
 * counters and the name list they write to are globals or statics that each test resets before
 * use, and g_freed is cleared again afterwards. Counted TRef handles keep freed entities allocated
 * so the tests can still query them.
 */
#include <string>
#include <vector>

#include "scene_fixture.h"

namespace {

using EntityTest = SceneTest;

// ---------------------------------------------------------------- transforms

TEST_F(EntityTest, MoveAndTranslateAfterALocalTurn) {
  // Yaw 90 turns +Z towards -X: a local move follows the turned axis, a
  // translate the parent's (here the world's) axis.
  struct Case {
    // Each row gives a name for SCOPED_TRACE, the step applied after the 90-degree yaw, and the
    // world position expected afterwards.
    const char* name;
    void (*step)(TEntity*);
    TVec3 expected;
  } cases[] = {
      {"move local",
       [](TEntity* e) {
         // Global 0 moves along the entity's own turned axes: after yaw 90, local +Z is world -X,
         // so one unit ends at (-1, 0, 0).
         MoveEntity(e, {0, 0, 1}, 0);
       },
       {-1, 0, 0}},
      {"translate local",
       [](TEntity* e) {
         // Translate uses the parent's axes; with no parent those are the world's, so +Z stays (0,
         // 0, 1) despite the turn.
         TranslateEntity(e, {0, 0, 1}, 0);
       },
       {0, 0, 1}},
      {"move global",
       [](TEntity* e) {
         // With no parent the global flag leaves the move on the turned axis, giving the same (-1,
         // 0, 0) as the local move.
         MoveEntity(e, {0, 0, 1}, 1);
       },
       {-1, 0, 0}},
      {"translate global",
       [](TEntity* e) {
         // Likewise, a global translate without a parent still gives (0, 0, 1).
         TranslateEntity(e, {0, 0, 1}, 1);
       },
       {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pivot per row keeps earlier steps from accumulating; each starts at the origin facing
    // +Z.
    TPivot* p = CreatePivot();
    TurnEntity(p, {0, 90, 0}, 0);
    c.step(p);
    ExpectNear(EntityPosition(p, 1), c.expected);
  }
}

TEST_F(EntityTest, MoveUnderAScaledParent) {
  TPivot* parent = CreatePivot();
  ScaleEntity(parent, {2, 2, 2});
  TPivot* local = CreatePivot(parent);
  TPivot* global = CreatePivot(parent);
  MoveEntity(local, {0, 0, 1}, 0);   // stretched by the parent's scale
  MoveEntity(global, {0, 0, 1}, 1);  // one world unit
  ExpectNear(EntityPosition(local, 1), {0, 0, 2});
  ExpectNear(EntityPosition(global, 1), {0, 0, 1});
  // In the parent's space the one world unit shrinks by the parent's scale of 2: 1 / 2 = 0.5.
  ExpectNear(EntityPosition(global, 0), {0, 0, 0.5f});
}

TEST_F(EntityTest, LocalAndGlobalTurnTurnAboutDifferentAxes) {
  // Pitch 90 maps local +Z to world -Y and local +Y to world +Z.
  TPivot* a = CreatePivot();
  TPivot* b = CreatePivot();
  RotateEntity(a, {90, 0, 0}, 0);
  RotateEntity(b, {90, 0, 0}, 0);
  TurnEntity(a, {0, 90, 0}, 0);  // about its own Y (world +Z): Z swings to -X
  TurnEntity(b, {0, 90, 0}, 1);  // about world Y: Z stays down, Y swings to -X
  ExpectNear(GetEntityMatrix(a).K(), {-1, 0, 0});
  ExpectNear(GetEntityMatrix(a).J(), {0, 0, 1});
  ExpectNear(GetEntityMatrix(b).K(), {0, -1, 0});
  ExpectNear(GetEntityMatrix(b).J(), {-1, 0, 0});
}

TEST_F(EntityTest, TurningTheRootCarriesTheWholeSubtree) {
  TPivot* root = CreatePivot();
  TPivot* child = CreatePivot(root);
  TPivot* grandchild = CreatePivot(child);
  PositionEntity(child, {0, 0, 1}, 0);
  PositionEntity(grandchild, {0, 0, 1}, 0);
  TurnEntity(root, {0, 90, 0}, 0);
  // Each level adds one unit along the root's turned +Z, which yaw 90 maps to world -X, so two
  // levels give (-2, 0, 0).
  ExpectNear(EntityPosition(grandchild, 1), {-2, 0, 0});
  // World matrices compose from the root down: the root's matrix times each descendant's local
  // translation in turn.
  ExpectMatNear(GetEntityMatrix(grandchild),
                root->mat.Times(TMat4::FromTranslation({0, 0, 1})).Times(TMat4::FromTranslation({0, 0, 1})));
  // The pivot's box is the zero-size box at its global position.
  TAABB box = GetEntityAABB(grandchild);
  ExpectNear(box.MinExtent(), {-2, 0, 0});
  ExpectNear(box.MaxExtent(), {-2, 0, 0});
  EXPECT_EQ(box.radius, 0);
}

TEST_F(EntityTest, ParentingWithGlobalZeroAndOne) {
  // Parent at (10,0,0), yaw 90, scale 2: local +X is world +Z, local +Z is world -X.
  struct Case {
    // Each row sets the global flag, the child's world position before parenting, and the world
    // position, parent-space position and scale expected after.
    int global;
    TVec3 childWorldBefore;
    TVec3 expectedWorld;
    TVec3 expectedLocal;
    TVec3 expectedScale;
  } cases[] = {
      {1, {0, 0, 5}, {0, 0, 5}, {2.5f, 0, 5}, {0.5f, 0.5f, 0.5f}},
      {0, {0, 0, 1}, {8, 0, 0}, {0, 0, 1}, {1, 1, 1}},
  };
  // With global 1, the world point (0,0,5) lies at offset (-10,0,5) from the parent. Local +X is
  // world +Z and local +Z is world -X, each scaled by 2, so the local position is (5/2, 0, 10/2) =
  // (2.5, 0, 5), and scale 0.5 cancels the parent's 2. With global 0, the local (0,0,1) is kept
  // and becomes world (10,0,0) + 2·(-1,0,0) = (8, 0, 0).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global);
    TPivot* parent = CreatePivot();
    PositionEntity(parent, {10, 0, 0}, 0);
    RotateEntity(parent, {0, 90, 0}, 0);
    ScaleEntity(parent, {2, 2, 2});
    TPivot* child = CreatePivot();
    PositionEntity(child, c.childWorldBefore, 0);
    TMat4 before = GetEntityMatrix(child);
    // EntityParent returns 1 on success; the refused cases in the hierarchy tests return 0.
    ASSERT_EQ(EntityParent(child, parent, c.global), 1);
    ExpectNear(EntityPosition(child, 1), c.expectedWorld);
    ExpectNear(EntityPosition(child, 0), c.expectedLocal);
    ExpectNear(EntityScale(child), c.expectedScale);
    // Only the global-1 row promises an unchanged world matrix; with 0 the child takes on the
    // parent's transform.
    if (c.global) ExpectMatNear(GetEntityMatrix(child), before);
    // Leaving with global 1: the local values become the former global ones.
    TMat4 inside = GetEntityMatrix(child);
    EntityParent(child, nullptr, 1);
    ExpectMatNear(GetEntityMatrix(child), inside);
    ExpectNear(EntityPosition(child, 0), inside.Translation());
    EXPECT_EQ(GetParent(child), nullptr);
  }
}

TEST_F(EntityTest, GlobalSettersRoundTripUnderATransformedParent) {
  TPivot* parent = CreatePivot();
  PositionEntity(parent, {3, -2, 7}, 0);
  RotateEntity(parent, {20, 35, -10}, 0);
  ScaleEntity(parent, {2, 2, 2});
  TPivot* child = CreatePivot(parent);
  PositionEntity(child, {1, 2, 3}, 1);
  // A global position set under a rotated, scaled parent reads back as the same world point.
  ExpectNear(EntityPosition(child, 1), {1, 2, 3});
  RotateEntity(child, {10, 20, 30}, 1);
  ExpectNear(EntityRotation(child, 1), {10, 20, 30}, 1e-2f);

  TPivot* lone = CreatePivot();
  RotateEntity(lone, {30, 45, 10}, 0);
  TVec3 e{30, 45, 10};
  TQuat expected = e.ToQuat();
  TQuat q = EntityQuat(lone);
  // A quaternion and its negation describe the same rotation, so the absolute value of the dot
  // product is compared with 1.
  EXPECT_NEAR(std::abs(q.Dot(expected)), 1.0f, 1e-5f);
  ExpectNear(EntityRotation(lone, 0), {30, 45, 10}, 1e-3f);
  ExpectNear(q.ToEuler(), EntityRotation(lone, 0), 1e-3f);
}

TEST_F(EntityTest, SetEntityMatrixGivesParentSpaceValues) {
  TPivot* parent = CreatePivot();
  PositionEntity(parent, {10, 0, 0}, 0);
  ScaleEntity(parent, {2, 2, 2});
  TPivot* child = CreatePivot(parent);
  // World matrix with unit axes at (12, 4, 6).
  TMat4 m = TMat4::FromTranslation({12, 4, 6});
  SetEntityMatrix(child, m);
  // The world point (12,4,6) minus the parent's (10,0,0) is (2,4,6). Dividing by the parent's
  // scale 2 gives the local (1,2,3), and the local scale 0.5 cancels the parent's 2 so the axes
  // come out unit length.
  ExpectNear(EntityPosition(child, 0), {1, 2, 3});
  ExpectNear(EntityScale(child), {0.5f, 0.5f, 0.5f});
  // Any later matrix update must reproduce the matrix that was set (the
  // parent's scale must not be applied twice).
  MoveEntity(child, {0, 0, 0}, 0);
  ExpectMatNear(GetEntityMatrix(child), m);
}

TEST_F(EntityTest, PointEntityAndAlignToVectorAimTheChosenAxis) {
  TPivot* target = CreatePivot();
  PositionEntity(target, {5, 5, 0}, 0);
  TPivot* e = CreatePivot();
  // With axis 3 and rate 1, the expected aim is the direction from the origin to (5,5,0), that is
  // (1,1,0) normalized.
  PointEntity(e, target, 3, 1, 0);
  ExpectNear(GetEntityMatrix(e).K(), TVec3{1, 1, 0}.Normalize());
  TPivot* x = CreatePivot();
  AlignToVector(x, {0, 0, -1}, 1, 1, 0);
  ExpectNear(GetEntityMatrix(x).Normalize().I(), {0, 0, -1});
  TPivot* y = CreatePivot();
  AlignToVector(y, {1, 0, 0}, 2, 1, 0);
  ExpectNear(GetEntityMatrix(y).Normalize().J(), {1, 0, 0});
  // Half the way: the axis lies between start and target.
  TPivot* half = CreatePivot();
  // Rate 0.5 goes half the way from the starting (0,0,1) towards (1,0,0), so the aimed axis ends
  // at 45 degrees, (1,0,1) normalized.
  AlignToVector(half, {1, 0, 0}, 3, 0.5f, 0);
  ExpectNear(GetEntityMatrix(half).Normalize().K(), TVec3{1, 0, 1}.Normalize(), 1e-3f);
}

TEST_F(EntityTest, TFormPlaneKeepsPointsOnTheirPlaneAndSide) {
  TPivot* parent = CreatePivot();
  PositionEntity(parent, {3, -2, 5}, 0);
  RotateEntity(parent, {20, 35, -10}, 0);
  ScaleEntity(parent, {2, 0.5f, 1.5f});
  TPivot* child = CreatePivot(parent);
  PositionEntity(child, {1, 4, -2}, 0);
  RotateEntity(child, {-40, 10, 60}, 0);
  struct Case {
    const char* name;
    TEntity* source;
    TEntity* dest;
  } cases[] = {
      {"world to world", nullptr, nullptr}, {"world to child", nullptr, child}, {"child to world", child, nullptr},
      {"parent to child", parent, child},   {"child to parent", child, parent},
  };
  // A null source or destination stands for world space, as the row names show.
  const TPlane plane = TPlane(1, 2, -2, 3).Normalize();
  // Points on the plane, and one on each side, built in the source space.
  const TVec3 u = TVec3{2, -1, 0}.Normalize(), v = plane.Normal().Cross(u);
  // base = -d·n is the plane's point nearest the origin: n·base + d = -d + d = 0.
  const TVec3 base = plane.Normal().Scale(-plane.d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TPlane converted = TFormPlane(plane, c.source, c.dest);
    for (TVec3 p : {base, base + u.Scale(3), base + v.Scale(-2) + u})
      EXPECT_NEAR(converted.DistanceToPoint(TFormPoint(p, c.source, c.dest)), 0, 1e-3f);
    // Points one unit off along +n and -n must keep their signs, so the conversion keeps the
    // plane's orientation as well as its position.
    EXPECT_GT(converted.DistanceToPoint(TFormPoint(base + plane.Normal(), c.source, c.dest)), 0);
    EXPECT_LT(converted.DistanceToPoint(TFormPoint(base - plane.Normal(), c.source, c.dest)), 0);
  }
}

TEST_F(EntityTest, AligningToNoDirectionFacesPlusZ) {
  // pitch = atan2(0, 0) = 0 and yaw = atan2(0, 0) = 0: the entity faces +Z.
  TPivot* turned = CreatePivot();
  RotateEntity(turned, {30, 40, 0}, 0);
  AlignToVector(turned, {0, 0, 0}, 3, 1, 0);
  ExpectNear(EntityRotation(turned, 1), {0, 0, 0}, 1e-3f);
  TPivot* same = CreatePivot();
  RotateEntity(same, {0, 70, 0}, 0);
  TPivot* target = CreatePivot();
  PointEntity(same, target, 3, 1, 0);  // both at the origin
  ExpectNear(EntityRotation(same, 1), {0, 0, 0}, 1e-3f);
}

TEST_F(EntityTest, PartialAlignUnderAStretchedParentKeepsTheRawSlerp) {
  // The parent's stretch shears the child's world axes, so the quaternion
  // read from them is not of unit length; the slerp is used as it comes.
  TPivot* parent = CreatePivot();
  ScaleEntity(parent, {2, 1, 1});
  TPivot* child = CreatePivot(parent);
  RotateEntity(child, {0, 45, 0}, 0);
  AlignToVector(child, {0, 0, 1}, 3, 0.5f, 0);
  // Half of the 45-degree yaw would be 22.5; the unnormalized slerp lands near 24.03 instead, and
  // the test pins that value.
  EXPECT_NEAR(EntityRotation(child, 0).y, 24.03f, 0.02f);
}

TEST_F(EntityTest, DetachingAVisibleEntityRunsItsShowStep) {
  // Static so the captureless lambda below can reach it; reset first because its value survives
  // between runs of the test.
  static int shown = 0;
  shown = 0;
  TPivot* parent = CreatePivot();
  TPivot* child = CreatePivot(parent);
  child->ShowCallback = [](TEntity*) { ++shown; };
  // Detaching a visible entity runs its ShowCallback exactly once.
  EntityParent(child, nullptr, 1);
  EXPECT_EQ(shown, 1);
}

// ---------------------------------------------------------------- hierarchy

TEST_F(EntityTest, ParentingThatWouldMakeACycleIsRefused) {
  TPivot* a = CreatePivot();
  TPivot* b = CreatePivot(a);
  TPivot* c = CreatePivot(b);
  // a is c's grandparent, so parenting a under c, or under itself, would close a loop; both calls
  // return 0 and leave every link as it was.
  EXPECT_EQ(EntityParent(a, c, 1), 0);
  EXPECT_EQ(EntityParent(a, a, 0), 0);
  EXPECT_EQ(GetParent(a), nullptr);
  EXPECT_EQ(GetParent(c), b);
  EXPECT_EQ(CountChildren(c), 0);
  TurnEntity(a, {0, 10, 0}, 0);  // would recurse forever with a cycle
}

TEST_F(EntityTest, ChildLookupIsRangeCheckedAndFindChildSearchesDepthFirst) {
  TPivot* root = CreatePivot();
  TPivot* first = CreatePivot(root);
  TPivot* second = CreatePivot(root);
  TPivot* deep = CreatePivot(first);
  SetEntityKey(deep, "name", "x");
  SetEntityKey(second, "Name", "x");  // key names are case-insensitive
  // Child indices start at 1 in creation order; 0 and any index past the count give null.
  EXPECT_EQ(GetChild(root, 1), first);
  EXPECT_EQ(GetChild(root, 2), second);
  EXPECT_EQ(GetChild(root, 0), nullptr);
  EXPECT_EQ(GetChild(root, 3), nullptr);
  // FindChild matches the name key's value: first's subtree is searched before second, so deep
  // wins even though second also carries x.
  EXPECT_EQ(FindChild(root, "x"), deep);     // depth first through `first`
  EXPECT_EQ(FindChild(root, "X"), nullptr);  // values compare exactly
  SetEntityKey(root, "name", "x");
  EXPECT_EQ(FindChild(root, "x"), root);
  EXPECT_EQ(GetEntityKey(root, "class"), "Pivot");
  EXPECT_EQ(GetEntityClass(root), CLASS_PIVOT);
}

TEST_F(EntityTest, HidingIsInheritedDownTheTree) {
  TPivot* parent = CreatePivot();
  TPivot* child = CreatePivot(parent);
  TPivot* ownHidden = CreatePivot(parent);
  TPivot* grandchild = CreatePivot(child);
  HideEntity(ownHidden);
  HideEntity(parent);
  for (TEntity* e : {(TEntity*)parent, (TEntity*)child, (TEntity*)ownHidden, (TEntity*)grandchild})
    EXPECT_EQ(EntityHidden(e), 1);
  ShowEntity(parent);
  // Showing the parent clears only inherited hiding; ownHidden was hidden itself and stays hidden.
  EXPECT_EQ(EntityHidden(child), 0);
  EXPECT_EQ(EntityHidden(grandchild), 0);
  EXPECT_EQ(EntityHidden(ownHidden), 1);

  // Hiding does not count.
  HideEntity(parent);
  HideEntity(parent);
  ShowEntity(parent);
  EXPECT_EQ(EntityHidden(parent), 0);

  // Showing a child under a hidden parent leaves it hidden by inheritance.
  HideEntity(child);
  HideEntity(parent);
  ShowEntity(child);
  EXPECT_EQ(EntityHidden(child), 1);
  EXPECT_EQ(EntityHidden(grandchild), 1);
  ShowEntity(parent);
  EXPECT_EQ(EntityHidden(child), 0);
  EXPECT_EQ(EntityHidden(grandchild), 0);
}

TEST_F(EntityTest, ReparentingFollowsTheNewPlacesHideState) {
  struct Case {
    const char* name;
    bool ownHidden;
    bool toNull;
    bool newParentHidden;
    int expected;
  } cases[] = {
      {"out of a hidden parent to none", false, true, false, 0},
      {"own-hidden out of a hidden parent", true, true, false, 1},
      {"hidden parent to a visible one", false, false, false, 0},
      {"visible to a hidden parent", false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPivot* oldParent = CreatePivot();
    TPivot* child = CreatePivot(oldParent);
    TPivot* kid = CreatePivot(child);
    if (c.ownHidden) HideEntity(child);
    // The old parent is hidden in every row except the last, so the last row moves a visible child
    // from a visible parent into a hidden one.
    if (!c.newParentHidden) HideEntity(oldParent);
    TPivot* newParent = c.toNull ? nullptr : CreatePivot();
    if (newParent && c.newParentHidden) HideEntity(newParent);
    EntityParent(child, newParent, 1);
    // The child and its kid end hidden exactly when the child was hidden itself or the new parent
    // is hidden.
    EXPECT_EQ(EntityHidden(child), c.expected);
    EXPECT_EQ(EntityHidden(kid), c.expected);
  }
}

TEST_F(EntityTest, SubtreeSettersReachEveryDescendantAndColourOnlyTheEntity) {
  TPivot* root = CreatePivot();
  TPivot* kid = CreatePivot(root);
  TPivot* grandkid = CreatePivot(kid);
  auto* material = new TPivot();  // any counted object serves as a material here
  EntityColor(root, {1, 0, 0, 1});
  EntityShadowMode(root, 0, 1);
  EntityViewRange(root, 1, 50, 1);
  EntityOrder(root, 3, 1);
  EntityType(root, 7, 1);
  PaintEntityMaterial(root, material, 1);
  // Colour is not passed down: the root's green is 0, but the kid still reads 1.
  EXPECT_EQ(GetEntityColor(kid).y, 1);
  for (TEntity* e : {(TEntity*)root, (TEntity*)kid, (TEntity*)grandkid}) {
    // The other setters were called with the recursive flag 1 and reached all three levels.
    EXPECT_EQ(e->castShadows, 0);
    EXPECT_EQ(e->viewDistance2, 50);
    EXPECT_EQ(e->order, 3);
    EXPECT_EQ(GetEntityType(e), 7);
    EXPECT_EQ(GetEntityMaterial(e), material);
  }
  EXPECT_EQ(material->RefCount(), 1 + 3);  // its own plus three painted entities
}

// ---------------------------------------------------------------- copy and free

TEST_F(EntityTest, RecursiveCopyDuplicatesTransformsKeysColourAndMaterialButNotRenderSettings) {
  auto* material = new TPivot();
  TPivot* src = CreatePivot();
  PositionEntity(src, {1, 2, 3}, 0);
  RotateEntity(src, {0, 30, 0}, 0);
  SetEntityKey(src, "name", "src");
  EntityColor(src, {0.2f, 0.4f, 0.6f, 1});
  PaintEntityMaterial(src, material, 0);
  EntityOrder(src, 5, 0);
  EntityShadowMode(src, 0, 0);
  TPivot* a = CreatePivot(src);
  TPivot* b = CreatePivot(src);
  SetEntityKey(a, "name", "a");
  SetEntityKey(b, "name", "b");
  PositionEntity(b, {0, 0, 4}, 0);

  TEntity* copy = CopyEntity(src, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, src);
  EXPECT_EQ(copy->world, world);
  EXPECT_EQ(world->entities.First(), GetChild(copy, 2));  // newest first: the last child copied
  ExpectNear(EntityPosition(copy, 0), {1, 2, 3});
  ExpectNear(EntityRotation(copy, 0), {0, 30, 0}, 1e-3f);
  EXPECT_EQ(GetEntityKey(copy, "name"), "src");
  EXPECT_EQ(GetEntityColor(copy).y, 0.4f);
  EXPECT_EQ(GetEntityMaterial(copy), material);
  // Order 5 and shadow mode 0 set on the source come back as 0 and 1 in the copy, so these
  // settings are not copied.
  EXPECT_EQ(copy->order, 0);
  EXPECT_EQ(copy->castShadows, 1);
  ASSERT_EQ(CountChildren(copy), 2);
  EXPECT_EQ(GetEntityKey(GetChild(copy, 1), "name"), "a");
  EXPECT_EQ(GetEntityKey(GetChild(copy, 2), "name"), "b");
  ExpectMatNear(GetEntityMatrix(GetChild(copy, 2)), GetEntityMatrix(b));
  EXPECT_EQ(CountChildren(CopyEntity(src, 0)), 0);
}

// Global because RecordFree is passed as a plain function pointer; the test sets it and resets it
// to null at its end.
std::vector<std::string>* g_freed = nullptr;
void RecordFree(TEntity* e) { g_freed->push_back(e->GetKey("name")); }

TEST_F(EntityTest, FreeRunsCallbacksTopDownAndReleasesEveryLink) {
  std::vector<std::string> freed;
  g_freed = &freed;
  TPivot* root = CreatePivot();
  TPivot* a = CreatePivot(root);
  TPivot* b = CreatePivot(root);
  TPivot* a1 = CreatePivot(a);
  TPivot* other = CreatePivot();
  int n = 0;
  for (TPivot* p : {root, a, b, a1}) {
    // Names '0' to '3' go to root, a, b and a1 in that order, so the free order can be read back.
    SetEntityKey(p, "name", std::string(1, char('0' + n++)));
    SetEntityCallback(p, reinterpret_cast<void*>(&RecordFree), CALLBACK_FREE);
  }
  // A do-nothing update callback puts a1 on the world's update list, which must be empty after the
  // free.
  SetEntityCallback(a1, reinterpret_cast<void*>(+[](TEntity*) {}), CALLBACK_UPDATE);
  // other keeps a1 in target slot 3, and freeing a1 must clear that slot.
  SetEntityTarget(other, a1, 3);
  ASSERT_EQ(GetEntityTarget(other, 3), a1);

  // Counted references stand in for the program's handles: they keep the
  // freed entities allocated so they can still be asked.
  std::vector<TRef<TEntity>> held = {root, a, b, a1};
  FreeEntity(root);
  EXPECT_EQ(freed, (std::vector<std::string>{"0", "1", "3", "2"}));  // parent first, then kids depth first
  // Every freed entity is out of the world list with a null world, yet still allocated through
  // held.
  for (TEntity* e : {(TEntity*)root, (TEntity*)a, (TEntity*)b, (TEntity*)a1}) {
    EXPECT_EQ(EntityExists(e), 0);
    EXPECT_EQ(e->world, nullptr);
    EXPECT_FALSE(world->entities.Contains(e));
  }
  EXPECT_EQ(GetEntityTarget(other, 3), nullptr);
  EXPECT_TRUE(world->updateentities.Empty());
  EXPECT_EQ(EntityExists(other), 1);
  EXPECT_EQ(EntityExists(nullptr), 0);
  FreeEntity(root);  // a second free changes nothing
  EXPECT_EQ(freed.size(), 4u);
  g_freed = nullptr;
}

TEST_F(EntityTest, AFreedEntityGoesOnceNothingRefersToIt) {
  struct TWatched : TPivot {
    bool* gone;
    explicit TWatched(bool* g) : gone(g) {}
    ~TWatched() override { *gone = true; }
  };
  bool plainGone = false, heldGone = false, keptGone = false;
  // With nothing else referring to it, the entity is destroyed inside FreeEntity.
  FreeEntity(new TWatched(&plainGone));
  EXPECT_TRUE(plainGone);
  auto* held = new TWatched(&heldGone);
  TRef<TEntity> handle(held);
  // The handle keeps the object alive: it no longer exists as an entity, and it is destroyed only
  // when the handle lets go.
  FreeEntity(held);
  EXPECT_FALSE(heldGone);
  EXPECT_EQ(EntityExists(held), 0);
  handle.reset();
  EXPECT_TRUE(heldGone);
  // Not freed, only referenced and let go: the world still holds it.
  auto* kept = new TWatched(&keptGone);
  // A reference taken and dropped without a free leaves the world's own hold in place.
  TRef<TEntity>(kept).reset();
  EXPECT_FALSE(keptGone);
  EXPECT_TRUE(world->entities.Contains(kept));
  // A hidden member keeps its freed group until it is shown in the root.
  TGroup* g = CreateGroup();
  auto* member = CreatePivot();
  SetEntityGroup(member, g);
  HideEntity(member);
  FreeGroup(g);
  // The freed group is marked invalid but kept while the hidden member still points at it.
  EXPECT_EQ(g->valid, 0);
  ShowEntity(member);
  EXPECT_EQ(GetEntityGroup(member), world->root);
}

TEST_F(EntityTest, TargetSlotsAreRangeChecked) {
  TPivot* e = CreatePivot();
  TPivot* t = CreatePivot();
  EXPECT_EQ(GetEntityTarget(e, 0), nullptr);  // never allocated
  // Slots run from 0 to 15; setting slot 16 or -1 is ignored, as the reads below show.
  SetEntityTarget(e, t, 16);
  SetEntityTarget(e, t, -1);
  EXPECT_EQ(GetEntityTarget(e, 16), nullptr);
  EXPECT_EQ(GetEntityTarget(e, -1), nullptr);
  SetEntityTarget(e, t, 15);
  EXPECT_EQ(GetEntityTarget(e, 15), t);
  SetEntityTarget(e, nullptr, 15);
  EXPECT_EQ(GetEntityTarget(e, 15), nullptr);
  // Clearing the slot also removes e from t's list of entities targeting it.
  EXPECT_EQ(t->targetingentities->Count(), 0u);
}

// Global for the plain-function update callback; the test resets it before use.
int g_updates = 0;
void CountUpdate(TEntity*) { ++g_updates; }

TEST_F(EntityTest, UpdateCallbackJoinsAndLeavesTheWorldsUpdateList) {
  TPivot* e = CreatePivot();
  g_updates = 0;
  SetEntityCallback(e, reinterpret_cast<void*>(&CountUpdate), CALLBACK_UPDATE);
  EXPECT_TRUE(world->updateentities.Contains(e));
  // Each UpdateWorld call runs the listed callback once, so two calls give 2.
  UpdateWorld(1.0f);
  UpdateWorld(1.0f);
  EXPECT_EQ(g_updates, 2);
  // A copy carries the callback and joins the list too.
  TEntity* copy = CopyEntity(e, 0);
  EXPECT_TRUE(world->updateentities.Contains(copy));
  SetEntityCallback(e, nullptr, CALLBACK_UPDATE);
  SetEntityCallback(copy, nullptr, CALLBACK_UPDATE);
  // Clearing the callback on both entities removes them from the list, so the next update runs
  // nothing and the count stays at 2.
  EXPECT_TRUE(world->updateentities.Empty());
  UpdateWorld(1.0f);
  EXPECT_EQ(g_updates, 2);
}

}  // namespace
