#include "engine/anim/animation.h"

#include <cmath>

#include "engine/assets/mesh.h"

namespace vtanim {

TAnimation* AnimationOf(TEntity* e) {
  if (auto* a = dynamic_cast<TAnimation*>(e->animation)) return a;
  auto* a = new TAnimation;
  a->AddRef();
  if (e->animation) e->animation->Release();
  e->animation = a;
  return a;
}

TMesh* FindAnimMesh(TEntity* e) {
  for (TEntity* p = e->parent; p; p = p->parent)
    if (auto* m = dynamic_cast<TMesh*>(p); m && m->CountSurfaces() > 0) return m;
  return nullptr;
}

void SetFrame(TEntity* e, float frame, float blend, int sequence, int recursive, int update) {
  // The key index is the floor of the frame: a negative or NaN frame has none.
  if (!(frame >= 0) || std::isinf(frame) || std::isnan(blend)) return;
  auto* a = dynamic_cast<TAnimation*>(e->animation);
  const TSequence* s =
      a && sequence >= 0 && sequence < int(a->sequences.size()) ? a->sequences[size_t(sequence)].get() : nullptr;
  const int frames = s ? s->CountFrames() : 0;
  if (frames > 0) {
    int i0 = 0, i1 = 0;
    float t = 0;
    if (frames > 1) {
      // F frames loop with a period of F - 1: the last key closes the last
      // interval and the loop starts again at key 0.
      frame = std::fmod(frame, float(frames - 1));
      i0 = int(std::floor(frame)) % frames;
      i1 = int(std::ceil(frame)) % frames;
      t = frame - std::floor(frame);
    }
    const float* k0 = &s->animkeys[size_t(i0) * 7];
    const float* k1 = &s->animkeys[size_t(i1) * 7];
    TVec3 p{k0[0] * (1 - t) + k1[0] * t, k0[1] * (1 - t) + k1[1] * t, k0[2] * (1 - t) + k1[2] * t};
    TQuat q = TQuat{k0[3], k0[4], k0[5], k0[6]}.Slerp(TQuat{k1[3], k1[4], k1[5], k1[6]}, t);
    if (blend < 1) {
      p = p * blend + e->position * (1 - blend);
      q = e->quaternion.Slerp(q, blend);
    }
    e->position = p;
    e->quaternion = q;
  }
  if (recursive)
    for (TEntity* kid : e->kids)
      if (!kid->_hidden) SetFrame(kid, frame, blend, sequence, 1, 0);
  if (update) {
    e->UpdateMatrix(1);
    UpdateAnimationMatrix(e, 1);
  }
}

void UpdateAnimationMatrix(TEntity* e, int recursive) {
  auto* m = static_cast<TMesh*>(e->animMesh);
  if (m && m->bonecount > 0) {
    if (m->animMatrix.empty()) m->animMatrix.assign(size_t(m->bonecount) * 16, 0.0f);
    const size_t at = size_t(e->animMatrixIndex) * 16;
    if (e->animMatrixIndex >= 0 && at + 16 <= m->animMatrix.size()) {
      // The bind pose's inverse first, then the bone's current matrix.
      const TMat4 skin = e->originalmatinverse ? e->mat.Times(*e->originalmatinverse) : e->mat;
      const float* src = skin.Pointer();
      float* dst = &m->animMatrix[at];
      for (int r = 0; r < 4; ++r) {
        dst[r * 4 + 0] = src[r * 4 + 0];
        dst[r * 4 + 1] = src[r * 4 + 1];
        dst[r * 4 + 2] = src[r * 4 + 2];
      }
      dst[15] = 1;
    }
    if (m->castShadows) {
      m->AddToUpdateList();
      delete m->lastRenderMatrix;
      m->lastRenderMatrix = nullptr;
    }
  }
  if (recursive)
    for (TEntity* kid : e->kids) UpdateAnimationMatrix(kid, 1);
}

namespace {
// One empty sequence more for every entity of the tree.
void PadTree(TEntity* e) {
  TAnimation* a = AnimationOf(e);
  a->Align();
  a->sequences.push_back(nullptr);
  a->sequencelength.push_back(0);
  a->sequenceiterator++;
  for (TEntity* kid : e->kids) PadTree(kid);
}
}  // namespace

int CopyFrames(TEntity* e, TEntity* other) {
  TAnimation* a = AnimationOf(e);
  a->Align();
  auto* o = dynamic_cast<TAnimation*>(other->animation);
  a->sequences.push_back(o && !o->sequences.empty() ? o->sequences[0] : nullptr);
  a->sequencelength.push_back(o ? o->sequencelength[0] : 0);
  a->sequenceiterator++;
  TSnapshot<TEntity> mine = e->kids.Snapshot(), theirs = other->kids.Snapshot();
  // Below a difference of shape the entities get an empty sequence, so that
  // each index still means one animation throughout the tree.
  if (mine.size() != theirs.size()) {
    for (TEntity* kid : mine) PadTree(kid);
    return 0;
  }
  for (size_t k = 0; k < mine.size(); ++k)
    if (!CopyFrames(mine[k], theirs[k])) {
      for (size_t j = k + 1; j < mine.size(); ++j) PadTree(mine[j]);
      return 0;
    }
  return 1;
}

}  // namespace vtanim

void TAnimation::Align() {
  if (sequenceiterator < 1) sequenceiterator = 1;
  sequences.resize(size_t(sequenceiterator));
  sequencelength.resize(size_t(sequenceiterator), 0);
}
