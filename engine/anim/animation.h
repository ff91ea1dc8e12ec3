// Keyframe animation of entity trees and skinning bones. A sequence holds one
// key per frame (local position and rotation); Animate samples it at a
// fractional frame for each entity of a tree and rebuilds the tree's matrices.
// Bones write their skinning matrix (global matrix times the inverse of the
// bind pose) into the `animMatrix` array of the mesh they deform, which the
// renderer hands to the skinning shader.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/scene/entity.h"

class TMesh;

// The keys of one entity in one sequence: seven floats per frame, translation
// x, y, z then rotation quaternion x, y, z, w, relative to the parent.
class TSequence {
 public:
  std::vector<float> animkeys;
  int CountFrames() const { return int(animkeys.size() / 7); }
};

// An entity's sequences; copies of an entity share one.
//
// Index k means the same animation throughout a tree: every entity's
// `sequences` and `sequencelength` are kept `sequenceiterator` long (an entity
// without keys in a sequence has a null entry and length 0 there), so a tree
// whose shape did not match a loaded file stays aligned for the next one.
class TAnimation : public TObject {
 public:
  std::vector<std::shared_ptr<TSequence>> sequences;
  std::vector<int> sequencelength{0};
  int sequenceiterator = 1;

  // Pads both arrays to `sequenceiterator` entries.
  void Align();
};

// A skinning bone: class code 64, key "class" = "Bone". Moving it by any
// transform command rewrites its slot of the skinning array and does nothing
// else (no box, no group check, no body, no callback).
class TBone : public TEntity {
 public:
  TBone();  // in the current world's root group
  int GetClass() const override { return CLASS_BONE; }
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  TEntity* Copy(int recursive) override;
  void DoUpdateMatrixStuff() override;
  void FixAnimMesh() override;
};

namespace vtanim {
// The entity's animation data, made (empty) when it has none yet.
TAnimation* AnimationOf(TEntity* e);
// The first ancestor (from the parent up) that is a mesh with a surface.
TMesh* FindAnimMesh(TEntity* e);
// Samples the sequence into the tree's local poses; see Animate.
void SetFrame(TEntity* e, float frame, float blend, int sequence, int recursive, int update);
// Writes the entity's skinning slot (a bone with a mesh) and, recursively, its children's.
void UpdateAnimationMatrix(TEntity* e, int recursive);
// Appends other's sequence to e's tree, children matched by order; 0 on a
// difference of shape (the entities below it get an empty entry).
int CopyFrames(TEntity* e, TEntity* other);
}  // namespace vtanim

#include "engine/anim/commands.h"
