#include "engine/anim/module.h"

#include "engine/anim/animation.h"
#include "engine/assets/gmf.h"
#include "engine/assets/mesh.h"

namespace {

// BONE chunks become bones and ANIMATIONKEYS the first sequence of their
// entity; once the tree is read every entity gets the file's frame count as
// its first sequence length, and every bone the mesh it deforms.
class TAnimGMFReader final : public TGMFAnimationReader {
 public:
  TEntity* CreateBone(TEntity* parent) override { return ::CreateBone(parent); }
  void SetKeys(TEntity* e, std::vector<float> keys) override {
    TAnimation* a = vtanim::AnimationOf(e);
    auto s = std::make_shared<TSequence>();
    s->animkeys = std::move(keys);
    a->Align();
    a->sequencelength[0] = s->CountFrames();
    a->sequences[0] = std::move(s);
  }
  void FinishEntity(TEntity* e, int frames) override {
    TAnimation* a = vtanim::AnimationOf(e);
    a->Align();
    a->sequencelength[0] = frames;
    if (e->GetClass() == CLASS_BONE) e->animMesh = vtanim::FindAnimMesh(e);
  }
};

}  // namespace

void AnimModuleInit() {
  static TAnimGMFReader reader;
  SetGMFAnimationReader(&reader);
}
