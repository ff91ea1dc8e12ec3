// Keyframe sampling, blending, bones and their skinning matrices, sequences
// added from other files, and what copies share.
#include <cmath>
#include <fstream>
#include <limits>

#include "engine/assets/gmf.h"
#include "engine/scene/group.h"
#include "tests/anim/fixture.h"

namespace anim_test {
namespace {

namespace gmf = vt::gmf;
using Animation = AnimTest;

// Gives the entity a first sequence: key f at x = xs[f], turned degs[f] about +Z.
void SetKeys(TEntity* e, const std::vector<float>& xs, const std::vector<float>& degs = {}) {
  // Each key is seven floats: position x, y, z, then the rotation quaternion x, y, z, w. A turn of
  // degs[f] about +Z stores the sine and cosine of half that angle in z and w, so 90 degrees gives
  // z = w ≈ 0.707.
  auto s = std::make_shared<TSequence>();
  for (size_t f = 0; f < xs.size(); ++f) {
    const float half = (degs.empty() ? 0.0f : degs[f]) * kDegToRad / 2;
    s->animkeys.insert(s->animkeys.end(), {xs[f], 0, 0, 0, 0, std::sin(half), std::cos(half)});
  }
  TAnimation* a = vtanim::AnimationOf(e);
  a->Align();
  // The new sequence replaces whatever slot 0 held, and its length is the key count, so 11 keys
  // give length 11.
  a->sequences[0] = s;
  a->sequencelength[0] = int(xs.size());
}

// Reads back a pure turn about Z by undoing the half-angle encoding: z = w ≈ 0.707 gives atan2 of
// 45 degrees, doubled to 90.
float TurnAboutZ(const TEntity* e) { return 2 * std::atan2(e->quaternion.z, e->quaternion.w) * kRadToDeg; }

TEST_F(Animation, SamplingWrapsInterpolatesAndRefusesBadFrames) {
  TPivot* e = CreatePivot(nullptr);
  SetKeys(e, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // 11 frames loop every 10
  struct Case {
    float frame, x;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Frames past the last key wrap by the loop of 10, so frame 10 lands on key 0 and 20.5 on 0.5.
  // Negative, NaN and infinite frames are refused, which leaves x at the 42 set before each case.
  const Case cases[] = {{0, 0},        {3.25f, 3.25f}, {9.5f, 9.5f}, {10, 0},
                        {20.5f, 0.5f}, {-1, 42},       {nan, 42},    {std::numeric_limits<float>::infinity(), 42}};
  for (const Case& c : cases) {
    // Re-placing at 42 before each case makes a refused frame show as an unchanged position rather
    // than as the previous case's result.
    PositionEntity(e, {42, 0, 0}, 0);
    Animate(e, c.frame, 1, 0, 0);
    EXPECT_NEAR(e->position.x, c.x, 1e-5f) << "frame " << c.frame;
    // The matrix is checked as well as the position, so sampling must rebuild it and not only set
    // the fields.
    EXPECT_NEAR(e->mat.Translation().x, c.x, 1e-5f) << "matrix rebuilt at frame " << c.frame;
  }
  // One frame: that key whatever the frame.
  SetKeys(e, {7});
  for (float f : {0.0f, 3.7f, 100.0f}) {
    Animate(e, f, 1, 0, 0);
    EXPECT_FLOAT_EQ(e->position.x, 7) << f;
  }
  // Rotation: halfway between keys at 0 and 90 degrees is 45.
  SetKeys(e, {0, 0, 0}, {0, 90, 0});
  Animate(e, 0.5f, 1, 0, 0);
  EXPECT_NEAR(TurnAboutZ(e), 45, 1e-3f);
}

TEST_F(Animation, BlendMovesThatShareOfTheWayFromTheCurrentPose) {
  TPivot* e = CreatePivot(nullptr);
  SetKeys(e, {0, 4, 8}, {0, 90, 0});
  // Blend 1 first puts the entity exactly on frame 0, at x = 0 with no turn, so the next call
  // blends from a known pose.
  Animate(e, 0, 1, 0, 0);
  // Blending 0.25 toward frame 1 (x = 4, 90 degrees) moves a quarter of the way: x = 0 + 0.25 × 4
  // = 1, and the turn is 22.5 degrees.
  Animate(e, 1, 0.25f, 0, 0);
  EXPECT_NEAR(e->position.x, 1, 1e-5f);
  EXPECT_NEAR(TurnAboutZ(e), 22.5f, 1e-3f);
  Animate(e, 1, 1, 0, 0);
  EXPECT_NEAR(e->position.x, 4, 1e-5f);
}

TEST_F(Animation, RecursiveSamplingSkipsHiddenChildren) {
  TPivot* root = CreatePivot(nullptr);
  TPivot* shown = CreatePivot(root);
  TPivot* hidden = CreatePivot(root);
  TPivot* below = CreatePivot(hidden);
  for (TEntity* e : {static_cast<TEntity*>(shown), static_cast<TEntity*>(hidden), static_cast<TEntity*>(below)})
    SetKeys(e, {0, 1, 2, 3, 4, 5, 6});
  HideEntity(hidden);
  // The last argument chooses recursion. Without it only root is sampled, and root has no keys, so
  // the keyed children stay at 0.
  Animate(root, 5, 1, 0, 0);
  EXPECT_FLOAT_EQ(shown->position.x, 0) << "not recursive";
  // Recursing reaches shown at frame 5, but hidden and the child below it keep x = 0: the hidden
  // entity's whole subtree is skipped.
  Animate(root, 5, 1, 0, 1);
  EXPECT_FLOAT_EQ(shown->position.x, 5);
  EXPECT_FLOAT_EQ(hidden->position.x, 0);
  EXPECT_FLOAT_EQ(below->position.x, 0);
  // An index past the sequences changes nothing but still recurses and updates.
  Animate(root, 2, 1, 3, 1);
  EXPECT_FLOAT_EQ(shown->position.x, 5);
}

gmf::RigShape Bar(int frames) {
  gmf::RigShape shape;
  shape.frames = frames;
  // Only bone 1 at frame 1 bends, by 90 degrees. Every other bone and frame stays at 0, so frames
  // 0 and 2 are the bind pose.
  shape.bend = [](int bone, int frame) { return bone == 1 && frame == 1 ? 90.0f : 0.0f; };
  return shape;
}

TEST_F(Animation, BonesWriteSkinningMatricesIdentityInTheBindPose) {
  TMesh* m = LoadMesh(Write(gmf::BuildBentTube(Bar(3)), "bar.gmf"));
  ASSERT_NE(m, nullptr);
  // GetChild counts from 1: the mesh's first child is the first bone, and that bone's first child
  // is the second bone.
  TEntity* b0 = GetChild(m, 1);
  ASSERT_NE(b0, nullptr);
  TEntity* b1 = GetChild(b0, 1);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->GetClass(), CLASS_BONE);
  EXPECT_EQ(GetEntityKey(b1, "class"), "Bone");
  EXPECT_EQ(b1->animMatrixIndex, 1);
  EXPECT_EQ(b1->animMesh, m) << "the instance's bones write into the instance";
  EXPECT_EQ(m->surfaces[0]->bonecount, 2);
  EXPECT_EQ(CountAnimations(m), 1);
  EXPECT_EQ(AnimationLength(b1, 0), 3);
  EXPECT_EQ(AnimationLength(m, 0), 3) << "every entity of the tree has the file's length";
  EXPECT_EQ(AnimationLength(m, 1), 0);

  Animate(m, 0);
  // Two bones at 16 floats each give 32, and each slot must be the identity while the pose equals
  // the bind pose.
  ASSERT_EQ(m->animMatrix.size(), 32u);
  for (int bone = 0; bone < 2; ++bone)
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(m->animMatrix[size_t(bone * 16 + k)], TMat4::Identity().Pointer()[k], 1e-5f) << bone << "/" << k;

  // At frame 1 the second bone turns 90 degrees about its joint at (0, 1, 0).
  Animate(m, 1);
  // Slot 1 turns about the joint, so the joint stays at (0, 1, 0) and the tip at (0, 2, 0) lands
  // at x = ±1, y = 1; the sign of x is left open. Slot 0 stays the identity for a point on the
  // first bone.
  const TMat4 s = SkinMatrix(m, 1);
  const TVec3 joint = s.TimesPoint({0, 1, 0}), tip = s.TimesPoint({0, 2, 0});
  EXPECT_NEAR((joint - TVec3(0, 1, 0)).Length(), 0, 1e-5f);
  EXPECT_NEAR(std::fabs(tip.x), 1, 1e-5f);
  EXPECT_NEAR(tip.y, 1, 1e-5f);
  EXPECT_NEAR((SkinMatrix(m, 0).TimesPoint({0.3f, 0.5f, 0}) - TVec3(0.3f, 0.5f, 0)).Length(), 0, 1e-5f);

  // Any transform command on a bone rewrites its slot.
  TurnEntity(b1, {0, 0, -90}, 0);
  // Turning by -90 about Z cancels the key's 90, so the tip comes back to y = 2.
  EXPECT_NEAR(SkinMatrix(m, 1).TimesPoint({0, 2, 0}).y, 2, 1e-4f);
  FreeEntity(m);

  // Bones without keys still hold their slots, at the bind pose: a slot left
  // all zero would pull its vertices to the origin.
  TMesh* still = LoadMesh(Write(gmf::BuildBentTube(Bar(0)), "still.gmf"));
  ASSERT_NE(still, nullptr);
  Animate(still, 0);
  ASSERT_EQ(still->animMatrix.size(), 32u);
  EXPECT_NEAR((SkinMatrix(still, 1).TimesPoint({0.1f, 2, 0}) - TVec3(0.1f, 2, 0)).Length(), 0, 1e-5f);
  FreeEntity(still);
}

TEST_F(Animation, CopiesAnimateIndependentlyAndShareTheirSequences) {
  const std::string path = Write(gmf::BuildBentTube(Bar(3)), "bar.gmf");
  TMesh* a = LoadMesh(path);
  ASSERT_NE(a, nullptr);
  auto* b = dynamic_cast<TMesh*>(CopyEntity(a, 1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetChild(GetChild(b, 1), 1)->animMesh, b);
  // Posing a at the bent frame and b at the bind pose shows that the two skinning arrays are
  // separate: b's tip stays at y = 2 while a's drops to 1.
  Animate(a, 1);
  Animate(b, 0);
  EXPECT_NEAR(SkinMatrix(b, 1).TimesPoint({0, 2, 0}).y, 2, 1e-5f);
  EXPECT_NEAR(SkinMatrix(a, 1).TimesPoint({0, 2, 0}).y, 1, 1e-5f);
  // The bones' animation objects are the same pointer, which is why a sequence loaded through a
  // also raises b's count to 2.
  EXPECT_EQ(GetChild(a, 1)->animation, GetChild(b, 1)->animation);
  EXPECT_EQ(LoadAnimation(a, path), 1);
  EXPECT_EQ(CountAnimations(b), 2) << "a loaded sequence reaches every copy";
  FreeEntity(a);
  FreeEntity(b);
}

TEST_F(Animation, LoadedSequencesKeepOneIndexThroughTheTree) {
  TMesh* m = LoadMesh(Write(gmf::BuildBentTube(Bar(3)), "bar.gmf"));
  ASSERT_NE(m, nullptr);
  TEntity* b1 = GetChild(GetChild(m, 1), 1);
  gmf::RigShape walk = Bar(5);
  walk.bend = [](int bone, int frame) { return bone == 1 ? 10.0f * float(frame) : 0.0f; };
  const std::string walkPath = Write(gmf::BuildBentTube(walk), "walk.gmf");
  gmf::RigShape stub = Bar(4);
  stub.bones = 1;  // the first bone has no child there: another shape
  const std::string stubPath = Write(gmf::BuildBentTube(stub), "stub.gmf");

  // Each load appends one sequence index. Walk becomes index 1 with 5 frames, and its bend of 10
  // degrees per frame gives 30 at frame 3.
  EXPECT_EQ(LoadAnimation(m, walkPath), 1);
  EXPECT_EQ(CountAnimations(m), 2);
  EXPECT_EQ(AnimationLength(m, 1), 5);
  Animate(m, 3, 1, 1);
  EXPECT_NEAR(std::fabs(TurnAboutZ(b1)), 30, 1e-3f);

  EXPECT_EQ(LoadAnimation(m, stubPath), 2) << "another shape still gives the next index";
  EXPECT_EQ(CountAnimations(b1), 3) << "below the difference an empty sequence keeps the indices aligned";
  EXPECT_EQ(AnimationLength(b1, 2), 0);
  // The indices are now bind pose 0, walk 1, stub 2 and walk again 3, four in all. At frame 2 the
  // second walk turns b1 by 20 degrees.
  EXPECT_EQ(LoadAnimation(m, walkPath), 3);
  EXPECT_EQ(AnimationLength(b1, 3), 5);
  Animate(m, 2, 1, 3);
  EXPECT_NEAR(std::fabs(TurnAboutZ(b1)), 20, 1e-3f);

  // A missing file returns 0 with a warning, while a file whose converter cannot run returns -1;
  // neither one adds an index.
  std::string log = CaptureLog([&] { EXPECT_EQ(LoadAnimation(m, (dir / "none.gmf").string()), 0); });
  EXPECT_NE(log.find("Warning: Failed to load animation"), std::string::npos) << log;
  SetMeshConverterPrograms("vt-no-such-converter", "vt-no-such-converter");
  std::ofstream((dir / "walk.fbx").string()) << "not a model";
  EXPECT_EQ(LoadAnimation(m, (dir / "walk.fbx").string()), -1);
  EXPECT_EQ(CountAnimations(m), 4) << "a failed load changes nothing";

  // Clearing leaves one empty sequence at index 0 on every entity, so animating afterwards leaves
  // b1's turn as it was.
  ClearAnimation(m);
  EXPECT_EQ(CountAnimations(m), 1);
  EXPECT_EQ(CountAnimations(b1), 1);
  EXPECT_EQ(AnimationLength(m, 0), 0);
  const TQuat before = b1->quaternion;
  Animate(m, 1, 1, 0);
  EXPECT_FLOAT_EQ(b1->quaternion.z, before.z) << "no sequence left to move it";
  FreeEntity(m);
}

TEST_F(Animation, BoneIndicesOutsideAByteAreRefused) {
  // 256 is one past a byte, -1 is below it and 1 << 30 is far above. Each must make LoadMesh
  // return null and name the index in its log.
  for (int index : {256, -1, 1 << 30}) {
    gmf::Node tree = gmf::BuildBentTube(Bar(0));
    // Only the first child's index is changed; the rest of the tree stays as BuildBentTube built
    // it.
    tree.children[0].boneIndex = index;
    const std::string path = Write(tree, "bad" + std::to_string(index) + ".gmf");
    TMesh* m = nullptr;
    std::string log = CaptureLog([&] { m = LoadMesh(path); });
    EXPECT_EQ(m, nullptr) << index;
    EXPECT_NE(log.find("Bone index " + std::to_string(index) + " is outside 0-255."), std::string::npos) << log;
  }
}

TEST_F(Animation, CreateBoneJoinsTheRootGroupOrItsParent) {
  // With no parent, the bone has a null parent entity but still joins the world's root group.
  TBone* lone = CreateBone(nullptr);
  EXPECT_EQ(lone->GetClass(), CLASS_BONE);
  EXPECT_EQ(lone->parent, nullptr);
  EXPECT_EQ(lone->group, world->root);
  TPivot* p = CreatePivot(nullptr);
  // The parent is placed at (1, 2, 3) in world coordinates. The child keeps its local origin, so
  // its world translation y is the parent's 2.
  PositionEntity(p, {1, 2, 3}, 1);
  TBone* kid = CreateBone(p);
  EXPECT_EQ(kid->parent, p);
  EXPECT_NEAR(kid->mat.Translation().y, 2, 1e-6f) << "attached keeping its local coordinates";
  // Copying a bone must still give a TBone, which the dynamic cast checks.
  auto* copy = dynamic_cast<TBone*>(CopyEntity(kid, 1));
  ASSERT_NE(copy, nullptr);
}

}  // namespace
}  // namespace anim_test
