#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "scene_fixture.h"

namespace {

using GroupTest = SceneTest;

void Collect(TEntity* e, void* data) { static_cast<std::set<TEntity*>*>(data)->insert(e); }

TAABB Box(TVec3 lo, TVec3 hi) {
  TAABB b;
  b.x0 = lo.x;
  b.y0 = lo.y;
  b.z0 = lo.z;
  b.x1 = hi.x;
  b.y1 = hi.y;
  b.z1 = hi.z;
  b.Update();
  return b;
}

TEST_F(GroupTest, GroupBoxesFollowTheirMembersAfterMoves) {
  TGroup* outer = CreateGroup();
  TGroup* inner = CreateGroup(outer);
  auto* a = new TBoxEntity();
  auto* b = new TBoxEntity();
  SetEntityGroup(a, inner);
  SetEntityGroup(b, inner);
  PositionEntity(a, {-4, 0, 0}, 0);
  PositionEntity(b, {4, 0, 0}, 0);
  UpdateGroups(world);
  ExpectNear(inner->aabb.MinExtent(), {-4.5f, -0.5f, -0.5f});
  ExpectNear(inner->aabb.MaxExtent(), {4.5f, 0.5f, 0.5f});
  ExpectNear(outer->aabb.MaxExtent(), {4.5f, 0.5f, 0.5f});

  // Outward beyond the box: both levels grow at the next update.
  PositionEntity(b, {10, 0, 0}, 0);
  EXPECT_EQ(inner->altered, 1);
  UpdateGroups(world);
  EXPECT_EQ(inner->aabb.x1, 10.5f);
  EXPECT_EQ(outer->aabb.x1, 10.5f);

  // Inside, away from every edge: nothing to rebuild.
  auto* c = new TBoxEntity(0.1f);
  SetEntityGroup(c, inner);
  UpdateGroups(world);
  const int rebuilt = world->UpdatedGroups;
  PositionEntity(c, {1, 0.1f, 0.1f}, 0);
  PositionEntity(c, {2, 0, 0}, 0);
  EXPECT_EQ(inner->altered, 0);
  UpdateGroups(world);
  EXPECT_EQ(world->UpdatedGroups, rebuilt);

  // An entity on the edge moving inward shrinks the box.
  PositionEntity(b, {0, 0, 0}, 0);
  UpdateGroups(world);
  EXPECT_EQ(inner->aabb.x1, 2.1f);

  // A copy joins its source's group.
  TEntity* copy = CopyEntity(c, 0);
  EXPECT_EQ(GetEntityGroup(copy), inner);
  EXPECT_TRUE(inner->meshes.Contains(copy));
  FreeEntity(copy);
  EXPECT_FALSE(inner->meshes.Contains(copy));
  HideEntity(c);
  TEntity* hiddenCopy = CopyEntity(c, 0);
  EXPECT_EQ(EntityHidden(hiddenCopy), 1);
  EXPECT_FALSE(inner->meshes.Contains(hiddenCopy));
  ShowEntity(hiddenCopy);
  EXPECT_TRUE(inner->meshes.Contains(hiddenCopy));
  FreeEntity(hiddenCopy);
  ShowEntity(c);

  // Hidden members do not count.
  HideEntity(a);
  UpdateGroups(world);
  EXPECT_FLOAT_EQ(inner->aabb.x0, -0.5f);

  // Emptied: no trace of the old contents is left in either box.
  for (TEntity* e : {static_cast<TEntity*>(a), static_cast<TEntity*>(b), static_cast<TEntity*>(c)}) FreeEntity(e);
  UpdateGroups(world);
  for (TGroup* g : {inner, outer}) {
    EXPECT_GT(g->aabb.x0, g->aabb.x1);
    EXPECT_EQ(g->aabb.radius, 0);
    ExpectNear(g->aabb.Center(), {0, 0, 0});
  }
}

TEST_F(GroupTest, BoxQueryAgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-100, 100), size(0.1f, 3);
  std::vector<TGroup*> groups{world->root};
  for (int i = 0; i < 12; ++i) groups.push_back(CreateGroup(groups[rng() % groups.size()]));
  HideGroup(groups[5]);
  std::vector<TBoxEntity*> all;
  for (int i = 0; i < 600; ++i) {
    auto* e = new TBoxEntity(size(rng));
    PositionEntity(e, {pos(rng), pos(rng) * 0.2f, pos(rng)}, 0);
    SetEntityGroup(e, groups[rng() % groups.size()]);
    if (i % 17 == 0) HideEntity(e);
    all.push_back(e);
  }
  UpdateGroups(world);
  // Some move after the last box update: the query must still find them.
  for (int i = 0; i < 50; ++i) PositionEntity(all[i * 7], {pos(rng), 0, pos(rng)}, 0);
  for (int q = 0; q < 40; ++q) {
    TVec3 lo{pos(rng), pos(rng) * 0.2f, pos(rng)};
    TVec3 ext{size(rng) * 10, size(rng) * 5, size(rng) * 10};
    TAABB query = Box(lo, lo + ext);
    std::set<TEntity*> found, expected;
    world->root->ForEachEntityInAABBDo(query, &Collect, &found, CLASS_MESH);
    for (TBoxEntity* e : all)
      if (!e->Hidden() && !e->group->Hidden() && e->aabb.Intersects(query, 0)) expected.insert(e);
    EXPECT_EQ(found, expected) << "query " << q;
  }
  // The mask selects kinds: nothing here is a light.
  std::set<TEntity*> none;
  world->root->ForEachEntityInAABBDo(Box({-200, -200, -200}, {200, 200, 200}), &Collect, &none, CLASS_POINTLIGHT);
  EXPECT_TRUE(none.empty());
}

TEST_F(GroupTest, VisibilityWalkSkipsHiddenAndCulledGroupsAndTrustsWhollyVisibleOnes) {
  // Frustum: the slab 0 <= x <= 50 (two planes suffice to cull).
  TFrustumTester frustum({TPlane(1, 0, 0, 0), TPlane(-1, 0, 0, 50)});
  TGroup* inside = CreateGroup();
  TGroup* outside = CreateGroup();
  TGroup* hidden = CreateGroup();
  TGroup* straddling = CreateGroup();
  auto place = [](TGroup* g, TVec3 p) {
    auto* e = new TBoxEntity();
    PositionEntity(e, p, 0);
    SetEntityGroup(e, g);
    return e;
  };
  auto* in1 = place(inside, {10, 0, 0});
  auto* in2 = place(inside, {20, 0, 0});
  place(outside, {-30, 0, 0});
  place(outside, {-20, 0, 0});
  place(hidden, {25, 0, 0});
  auto* straddleIn = place(straddling, {40, 0, 0});
  place(straddling, {70, 0, 0});
  auto* rootIn = place(world->root, {5, 0, 0});
  place(world->root, {-5, 0, 0});
  auto* hiddenEntity = place(inside, {15, 0, 0});
  HideEntity(hiddenEntity);
  HideGroup(hidden);
  UpdateGroups(world);

  std::set<TEntity*> seen;
  world->root->ForEachVisibleEntityDo(&frustum, &Collect, &seen, CLASS_MESH);
  EXPECT_EQ(seen, (std::set<TEntity*>{in1, in2, straddleIn, rootIn}));
  // Root's two members and the straddling group's two were tested; the group
  // wholly inside was trusted without testing its members.
  EXPECT_EQ(frustum.entitiesTested, 4);
  // The mask leaves out kinds not asked for.
  std::set<TEntity*> lights;
  world->root->ForEachVisibleEntityDo(&frustum, &Collect, &lights, CLASS_DIRECTIONALLIGHT);
  EXPECT_TRUE(lights.empty());
}

TEST_F(GroupTest, FreeingAGroupHandsMembersToTheRootAndGroupCyclesAreRefused) {
  TGroup* g = CreateGroup();
  TGroup* sub = CreateGroup(g);
  EXPECT_EQ(GetGroupParent(g), world->root);
  EXPECT_EQ(SetGroupParent(g, sub), 0);  // under its own subgroup
  EXPECT_EQ(SetGroupParent(g, g), 0);
  EXPECT_EQ(GetGroupParent(g), world->root);
  EXPECT_EQ(SetGroupParent(sub, nullptr), 1);  // null means the root
  EXPECT_EQ(GetGroupParent(sub), world->root);
  SetGroupParent(sub, g);

  auto* visible = new TBoxEntity();
  auto* hiddenMember = new TBoxEntity();
  SetEntityGroup(visible, sub);
  SetEntityGroup(hiddenMember, sub);
  HideEntity(hiddenMember);
  TRef<TGroup> heldG(g), heldSub(sub);  // as handles would
  FreeGroup(g);
  EXPECT_EQ(g->valid, 0);
  EXPECT_EQ(sub->valid, 0);
  EXPECT_EQ(GetEntityGroup(visible), world->root);
  EXPECT_TRUE(world->root->meshes.Contains(visible));
  // Hidden while its group went away: it comes back in the root when shown.
  ShowEntity(hiddenMember);
  EXPECT_EQ(GetEntityGroup(hiddenMember), world->root);
  EXPECT_TRUE(world->root->meshes.Contains(hiddenMember));
}

TEST_F(GroupTest, AutomaticGroupingTakesOnlyUngroupedEntitiesAndNeverIntoHiddenGroups) {
  TGroup* area = CreateGroup();
  auto* anchor = new TBoxEntity(10);
  SetEntityGroup(anchor, area);
  UpdateGroups(world);
  auto* e = new TBoxEntity(1);
  PositionEntity(e, {2, 0, 2}, 0);
  auto* far = new TBoxEntity(1);
  PositionEntity(far, {50, 0, 0}, 0);
  auto* pinned = new TBoxEntity(1);
  pinned->autogroup = 0;
  PositionEntity(pinned, {1, 0, 1}, 0);
  // Entities the program placed itself: in the root on purpose, or handed
  // back to the root by a freed group.
  auto* placed = new TBoxEntity(1);
  PositionEntity(placed, {-2, 0, 2}, 0);
  SetEntityGroup(placed, world->root);
  TGroup* temporary = CreateGroup();
  auto* handedBack = new TBoxEntity(1);
  PositionEntity(handedBack, {2, 0, -2}, 0);
  SetEntityGroup(handedBack, temporary);
  FreeGroup(temporary);
  // A hidden group that holds a new entity's box must not swallow it.
  TGroup* hiddenArea = CreateGroup();
  auto* hiddenAnchor = new TBoxEntity(10);
  PositionEntity(hiddenAnchor, {100, 0, 0}, 0);
  SetEntityGroup(hiddenAnchor, hiddenArea);
  UpdateGroups(world);
  HideGroup(hiddenArea);
  auto* nearHidden = new TBoxEntity(1);
  PositionEntity(nearHidden, {101, 0, 0}, 0);
  UpdateGroups(world);
  UpdateGroups(world);

  const std::vector<std::pair<TEntity*, TGroup*>> expected = {
      {e, area},
      {far, world->root},
      {pinned, world->root},
      {placed, world->root},
      {handedBack, world->root},
      {nearHidden, world->root},
  };
  for (const auto& [entity, group] : expected) {
    EXPECT_EQ(GetEntityGroup(entity), group);
    EXPECT_FALSE(entity->Hidden());
  }
  EXPECT_TRUE(world->root->meshes.Contains(handedBack));
}

TEST(QuadTree, GridSizesInstancesAndMinimumDistance) {
  struct Case {
    int levels;
    float size;
    size_t leaves;
    float side;
  } cases[] = {{0, 100, 4, 50}, {2, 1024, 64, 128}};
  for (const Case& c : cases) {
    TQuadTree* t = TQuadTree::Create(c.levels, c.size);
    auto leaves = t->Leaves();
    EXPECT_EQ(leaves.size(), c.leaves);
    for (TQuadTreeLeaf* l : leaves) {
      EXPECT_FLOAT_EQ(l->aabb.w, c.side);
      EXPECT_FLOAT_EQ(l->aabb.d, c.side);
    }
    t->Release();
  }
  TQuadTree* t = TQuadTree::Create(1, 100);
  t->layers[0].hasModel = true;
  t->layers[0].modelBox = Box({-1, 0, -1}, {1, 4, 1});
  TMat4 m = TMat4::FromTranslation({10, 2, 10});
  EXPECT_TRUE(t->AddInstance(m, 0, 2));
  EXPECT_FALSE(t->AddInstance(TMat4::FromTranslation({11, 2, 10}), 0, 2));  // 1 unit away
  EXPECT_TRUE(t->AddInstance(TMat4::FromTranslation({13, 2, 10}), 0, 2));
  EXPECT_FALSE(t->AddInstance(TMat4::FromTranslation({60, 0, 0}), 0, 0));  // outside the grid
  TQuadTreeLeaf* leaf = t->FindLeaf(10, 10);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->instance_count[0], 2);
  EXPECT_EQ(leaf->empty, 0);
  EXPECT_FLOAT_EQ(leaf->aabb.y0, 2);
  EXPECT_FLOAT_EQ(leaf->aabb.y1, 6);
  EXPECT_FLOAT_EQ(leaf->instances[0][15], 1);
  EXPECT_FLOAT_EQ(leaf->instancecenters[0][1], 4);  // box centre y 2 placed at y 2
  EXPECT_FLOAT_EQ(t->root->aabb.y1, 6);             // ancestors take in the leaf's range
  // Terrain moved: instances sit on the new heights, boxes follow.
  struct Slope : TPivot {
    float TerrainHeight(float x, float z) override { return x; }
  };
  auto* slope = new Slope();
  t->UpdateInstanceHeights(slope);
  EXPECT_FLOAT_EQ(leaf->instances[0][13], 10);
  EXPECT_FLOAT_EQ(leaf->instances[0][16 + 13], 13);
  EXPECT_FLOAT_EQ(leaf->instancecenters[0][1], 12);
  EXPECT_FLOAT_EQ(leaf->aabb.y0, 10);
  EXPECT_FLOAT_EQ(leaf->aabb.y1, 17);
  EXPECT_FLOAT_EQ(t->root->aabb.y1, 17);
  // The drawing walk: view range and frustum pick the leaves.
  t->AddInstance(TMat4::FromTranslation({-40, 0, -40}), 0, 0);
  t->AddInstance(TMat4::FromTranslation({40, 0, -40}), 0, 0);
  t->layers[0].viewRange = 20;
  std::vector<TQuadTreeLeaf*> drawn;
  auto collectLeaf = [](TQuadTreeLeaf* l, void* d) { static_cast<std::vector<TQuadTreeLeaf*>*>(d)->push_back(l); };
  TFrustumTester everything({});
  t->Draw(&everything, {40, 0, -40}, collectLeaf, &drawn);
  EXPECT_EQ(drawn, (std::vector<TQuadTreeLeaf*>{t->FindLeaf(40, -40)}));  // the others are out of range
  drawn.clear();
  t->layers[0].viewRange = 1000;
  TFrustumTester eastOnly({TPlane(1, 0, 0, 0)});
  t->Draw(&eastOnly, {0, 0, 0}, collectLeaf, &drawn);
  std::set<TQuadTreeLeaf*> east(drawn.begin(), drawn.end());
  EXPECT_EQ(east, (std::set<TQuadTreeLeaf*>{t->FindLeaf(40, -40), leaf}));
  t->FindLeaf(-40, -40)->DeleteInstances(0);
  t->FindLeaf(40, -40)->DeleteInstances(0);

  leaf->DeleteInstance(0, 0);
  EXPECT_EQ(leaf->instance_count[0], 1);
  EXPECT_FLOAT_EQ(leaf->instances[0][12], 13);  // the other keeps its place
  EXPECT_FLOAT_EQ(leaf->aabb.y0, 13);           // the range shrinks to what is left
  EXPECT_FLOAT_EQ(leaf->aabb.y1, 17);
  t->DeleteLayer(0);
  EXPECT_EQ(leaf->empty, 1);
  EXPECT_EQ(t->root->empty, 1);
  EXPECT_FLOAT_EQ(leaf->aabb.y0, -8388610.0f);  // emptied: open again
  EXPECT_FLOAT_EQ(leaf->aabb.y1, 8388610.0f);
  // The next instance sets the range afresh.
  t->layers[0].hasModel = true;
  t->layers[0].modelBox = Box({-1, 0, -1}, {1, 4, 1});
  EXPECT_TRUE(t->AddInstance(TMat4::FromTranslation({10, -5, 10}), 0, 0));
  EXPECT_FLOAT_EQ(leaf->aabb.y0, -5);
  EXPECT_FLOAT_EQ(leaf->aabb.y1, -1);
  // A position that is not a number lands in no leaf and changes no range.
  const float nan = std::nanf("");
  for (TVec3 p : {TVec3{nan, 0, 10}, TVec3{10, nan, 10}, TVec3{10, 0, nan}}) {
    EXPECT_FALSE(t->AddInstance(TMat4::FromTranslation(p), 0, 0));
    EXPECT_FLOAT_EQ(leaf->aabb.y0, -5);
    EXPECT_EQ(leaf->instance_count[0], 1);
  }
  t->Release();
  FreeEntity(slope);
}

TEST(QuadTree, DrawingWalkAgreesWithBruteForceOverTheLeaves) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-256, 256), unit(-1, 1);
  TQuadTree* t = TQuadTree::Create(3, 512);
  t->layers[2].hasModel = true;
  t->layers[2].modelBox = Box({-2, 0, -2}, {2, 6, 2});
  t->layers[2].viewRange = 100000;
  for (int i = 0; i < 300; ++i) t->AddInstance(TMat4::FromTranslation({pos(rng), unit(rng) * 5, pos(rng)}), 2, 0);
  const float grow = 6;  // the largest extent of the layer's model box
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<TPlane> planes;
    for (int p = 0; p < 3; ++p) {
      TVec3 n = TVec3{unit(rng), unit(rng) * 0.3f, unit(rng)}.Normalize();
      planes.push_back(TPlane::FromPointNormal({pos(rng) * 0.5f, 0, pos(rng) * 0.5f}, n));
    }
    TFrustumTester frustum(planes);
    std::set<TQuadTreeLeaf*> drawn, expected;
    t->Draw(
        &frustum, {0, 0, 0}, [](TQuadTreeLeaf* l, void* d) { static_cast<std::set<TQuadTreeLeaf*>*>(d)->insert(l); },
        &drawn);
    for (TQuadTreeLeaf* leaf : t->Leaves()) {
      if (leaf->empty) continue;
      const TAABB b = leaf->aabb.Grown(grow);
      bool culled = false;
      for (const TPlane& pl : planes) {
        bool anyIn = false;
        for (int c = 0; c < 8; ++c)
          anyIn |= pl.DistanceToPoint({c & 1 ? b.x1 : b.x0, c & 2 ? b.y1 : b.y0, c & 4 ? b.z1 : b.z0}) >= 0;
        culled |= !anyIn;
      }
      if (!culled) expected.insert(leaf);
    }
    EXPECT_EQ(drawn, expected) << "trial " << trial;
  }
  t->Release();
}

}  // namespace
