#include "engine/anim/animation.h"
#include "engine/assets/mesh.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

TBone::TBone() {
  SetClassKey("Bone");
  if (world) SetGroup(world->root, 0);
}

TList<TEntity>::Link TBone::AddToGroup(TGroup* g) { return g->bones.AddFirst(this); }

TEntity* TBone::Copy(int recursive) {
  auto* b = new TBone;
  CopyTo(b, recursive);
  return b;
}

void TBone::DoUpdateMatrixStuff() { vtanim::UpdateAnimationMatrix(this, 0); }

// A copied bone writes into the copied mesh. Every bone is an influence of
// the mesh it deforms, keyed or not, so that a bone without keys still holds
// its slot at its bind pose instead of leaving it all zero.
void TBone::FixAnimMesh() {
  animMesh = vtanim::FindAnimMesh(this);
  UpdateMatrix(0);
  TEntity::FixAnimMesh();
}
