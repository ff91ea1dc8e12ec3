// The animation commands.
#include <cmath>

#include "engine/anim/animation.h"
#include "engine/assets/gmf.h"
#include "engine/assets/mesh.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

using namespace vtanim;

void Animate(TEntity* entity, float frame, float blend, int sequence, int recursive) {
  if (!entity) return;
  // update = 1 rebuilds the tree's matrices and skinning slots once the poses are set.
  SetFrame(entity, frame, blend, sequence, recursive, 1);
}

int LoadAnimation(TEntity* entity, const std::string& path) {
  if (!entity) return 0;
  // An empty result means the path could not be resolved.
  std::string resolved = AbstractPath(path);
  if (resolved.empty()) {
    AppLog("Failed to load animation " + Quote(path) + ": Path not found.", kLogWarning);
    return 0;
  }
  std::string ext = ToLower(ExtractExt(resolved));
  if (ext == "fbx") {
    // FBX and DAE are first converted to a GMF beside the source, which is loaded instead; a
    // failed conversion returns -1, unlike the 0 of the other failures.
    if (!ConvertFBXToGMF(resolved)) return -1;
    resolved = StripExt(resolved) + ".gmf";
  } else if (ext == "dae") {
    if (!ConvertDAEToGMF(resolved)) return -1;
    resolved = StripExt(resolved) + ".gmf";
  }
  TEntity* tree = LoadGMFAnimationTree(resolved);
  if (!tree) return 0;
  // A difference of shape still appends a padded sequence, so the result is not checked.
  CopyFrames(entity, tree);
  FreeEntity(tree);
  // The index of the sequence just appended: the first load returns 1, since index 0 is the
  // entity's own.
  return AnimationOf(entity)->sequenceiterator - 1;
}

int CountAnimations(TEntity* entity) {
  if (!entity) return 0;
  auto* a = dynamic_cast<TAnimation*>(entity->animation);
  // An entity without animation data still counts its empty sequence 0.
  return a ? a->sequenceiterator : 1;
}

int AnimationLength(TEntity* entity, int sequence) {
  auto* a = entity ? dynamic_cast<TAnimation*>(entity->animation) : nullptr;
  if (!a || sequence < 0 || sequence >= int(a->sequencelength.size())) return 0;
  return a->sequencelength[size_t(sequence)];
}

void ClearAnimation(TEntity* entity) {
  if (!entity) return;
  if (auto* a = dynamic_cast<TAnimation*>(entity->animation)) {
    // Every entity of the tree goes back to the single empty entry it starts with, so indices stay
    // aligned.
    a->sequenceiterator = 1;
    a->sequences.clear();
    a->sequencelength.assign(1, 0);
  }
  for (TEntity* kid : entity->kids) ClearAnimation(kid);
}

TBone* CreateBone(TEntity* parent) {
  auto* b = new TBone;
  if (parent) b->SetParent(parent, 0);
  return b;
}
