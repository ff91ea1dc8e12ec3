/*
 * Keeps each entity's local position, rotation quaternion and scale, and composes them with the
 * parent's matrix into the global `mat`. Every change then passes through UpdateMatrix and
 * DoUpdateMatrixStuff, which push the result to children, the physics body, the bounding box, the
 * group's bounds and the sound sources. Two flags track visibility: `_hidden` is the entity's own,
 * and `hierarchalhidestate` is inherited from a hidden ancestor. Group membership follows them:
 * hidden entities keep their group reference but leave its list until ShowUpdate. Materials, user
 * data, groups, stored objects and sound sources are reference counted, and Free releases them all
 * before dropping the engine's own reference.
 */
#include "engine/scene/entity.h"
#include "engine/scene/internal.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/platform/os.h"
#include "engine/physics/physics.h"
#include "engine/scene/group.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {

// Default contact callback that accepts every contact; HasContactProcess treats it as if no
// callback were set.
int AcceptContact(void*, TEntity*, TEntity*, float*, float*) { return 1; }

// A null entity maps to a null matrix, which the TForm functions take as world space; callers pass
// nullptr for global coordinates.
const TMat4* MatOf(const TEntity* e) { return e ? &e->mat : nullptr; }

// An entity keeps its group allocated: a hidden member of a freed group still
// points at it until it is shown again.
void HoldGroup(TGroup*& slot, TGroup* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

void Retain(TObject*& slot, TObject* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

// The object slots hold what they store.
void FreeObjects(std::map<std::string, TObject*>*& objects) {
  if (!objects) return;
  for (auto& [name, object] : *objects)
    if (object) object->Release();
  delete objects;
  objects = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- space conversion

TVec3 TFormPoint(const TVec3& p, const TEntity* source, const TEntity* dest) {
  return TFormPointMat(p, MatOf(source), MatOf(dest));
}
TVec3 TFormVector(const TVec3& v, const TEntity* source, const TEntity* dest) {
  return TFormVectorMat(v, MatOf(source), MatOf(dest));
}
TVec3 TFormNormal(const TVec3& v, const TEntity* source, const TEntity* dest) {
  return TFormNormalMat(v, MatOf(source), MatOf(dest));
}
TQuat TFormQuat(const TQuat& q, const TEntity* source, const TEntity* dest) {
  return TFormQuatMat(q, MatOf(source), MatOf(dest));
}
TPlane TFormPlane(const TPlane& plane, const TEntity* source, const TEntity* dest) {
  return TFormPlaneMat(plane, MatOf(source), MatOf(dest));
}

// True only for a callback installed by the program, not for the default AcceptContact.
bool TEntity::HasContactProcess() const { return ContactProcessCallback && ContactProcessCallback != &AcceptContact; }

// ---------------------------------------------------------------- life

TEntity::TEntity() : ContactProcessCallback(&AcceptContact) {
  // The engine's own reference, held until Free; handles and counted
  // pointers keep a freed entity allocated (valid = 0) for as long as they
  // refer to it, then the memory goes.
  AddRef();
  // With no current world, the entity starts outside every world list and `link` is left unset.
  world = CurrentWorld();
  if (world) link = world->entities.AddFirst(this);
  // No local box is set yet, so this yields a zero-size box at the matrix translation.
  UpdateAABB();
}

// After Free has run, the group and object slots are already empty, so these calls only free what
// Free does not touch.
TEntity::~TEntity() {
  HoldGroup(group, nullptr);
  delete localAABB;
  delete sources;
  FreeObjects(objects);
  delete targetingentities;
  delete lastRenderMatrix;
  delete originalmatinverse;
}

// Example: "Name" becomes "name" on the ASCII path, with each byte lower-cased in place. Any byte
// at or above 0x80 sends the whole key through UTF-8 lower-casing.
std::string TEntity::KeyName(const std::string& key) {
  bool ascii = true;
  for (unsigned char c : key) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return k;
  }
  // Full lower-casing, not per letter: some capitals lower to two code points.
  return vtplatform::LowerCaseUTF8(key);
}

// The walk starts at `this`, so an entity counts as its own descendant; SetParent relies on that
// to refuse self-parenting.
bool TEntity::IsDescendantOf(const TEntity* other) const {
  for (const TEntity* e = this; e; e = e->parent)
    if (e == other) return true;
  return false;
}

// The order matters. The free callback runs while the entity is still valid and fully linked.
// World lists, targets and children are detached afterwards, and the engine's reference is dropped
// last.
void TEntity::Free() {
  if (!valid) return;  // freeing twice changes nothing
  // Holds a reference so the Release at the end cannot destroy the object while this function is
  // still running.
  TRef<TEntity> keep(this);
  // The slot is cleared before the call, so the callback runs at most once.
  if (FreeCallback) {
    TEntityFn f = FreeCallback;
    FreeCallback = nullptr;
    f(this);
  }
  Retain(material, nullptr);
  valid = 0;
  Retain(model, nullptr);
  Retain(animation, nullptr);
  animMesh = nullptr;
  // SetGroup needs the world to compare against its root and mark the group's bounds. HoldGroup
  // then drops the reference even when there is no world.
  if (world) SetGroup(nullptr, 0);
  HoldGroup(group, nullptr);
  FreeObjects(objects);
  TList<TEntity>::Remove(updatephysicslink);
  TList<TEntity>::Remove(updatelink);
  TList<TEntity>::Remove(autogrouplink);
  TList<TEntity>::Remove(nodeupdatelink);
  FreeNewtonBody();
  UpdateMatrixCallback = nullptr;
  HideCallback = ShowCallback = nullptr;
  MessageReceiveCallback = nullptr;
  ContactProcessCallback = &AcceptContact;
  UpdateCallback = nullptr;
  UpdatePhysicsCallback = nullptr;
  Retain(userdata, nullptr);
  Retain(userdata1, nullptr);
  Retain(userdata2, nullptr);
  Retain(userdata3, nullptr);
  Stopsources();
  TList<TEntity>::Remove(emitsoundlistlink);
  if (targetingentities) {
    // Iterates over a snapshot because each RemoveTarget unlinks this entity from
    // `targetingentities` while the loop runs.
    for (TEntity* e : targetingentities->Snapshot()) e->RemoveTarget(this);
    delete targetingentities;
    targetingentities = nullptr;
  }
  if (!target.empty()) {
    // Clears every slot through ClearTarget, which also unlinks this entity from each target's
    // back-list.
    for (int i = 0; i < kMaxTargets; ++i) ClearTarget(i);
    target.clear();
    targetlink.clear();
  }
  TList<TEntity>::Remove(parentLink);
  parent = nullptr;
  TList<TEntity>::Remove(link);
  TList<TEntity>::Remove(kindlink);
  TList<TEntity>::Remove(querylink);
  world = nullptr;
  // A snapshot is used because each child's Free removes its own link from `kids`. The whole
  // subtree is freed along with the parent.
  for (TEntity* kid : kids.Snapshot()) kid->Free();
  kids.Clear();
  ClearQueries(nullptr);
  DisableQueries();
  Release();  // the engine's reference; `keep` still holds this until we return
}

// The body's back-pointer is cleared before deletion, and only when the physics library check
// passes; the stored pointer is nulled in every case.
void TEntity::FreeNewtonBody() {
  if (newtonBody && PhysicsLibraryCheck()) {
    auto* body = static_cast<TPhysicsBody*>(newtonBody);
    body->userData = nullptr;
    delete body;
  }
  newtonBody = nullptr;
}

TVec3 TEntity::GetPosition(int global) { return global ? mat.Translation() : position; }

// ---------------------------------------------------------------- transforms

void TEntity::SetPosition(const TVec3& v, int global) {
  // A global point is converted into the parent's space, because `position` is always stored
  // locally; without a parent the two spaces are the same.
  position = (global && parent) ? TFormPoint(v, nullptr, parent) : v;
  UpdateMatrix(1);
}

void TEntity::SetRotation(const TVec3& euler, int global) {
  TVec3 e = euler;
  if (global && parent) {
    // The global quaternion is converted into parent space first, and the Euler angles are then
    // derived from the result, not taken from the input.
    quaternion = TFormQuat(e.ToQuat(), nullptr, parent);
    rotation = quaternion.ToEuler();
  } else {
    rotation = e;
    quaternion = rotation.ToQuat();  // also brings `rotation` into -360..360
  }
  UpdateMatrix(1);
}

void TEntity::SetQuat(const TQuat& q, int global) {
  quaternion = (global && parent) ? TFormQuat(q, nullptr, parent) : q;
  rotation = quaternion.ToEuler();
  UpdateMatrix(1);
}

void TEntity::SetScale(const TVec3& v) {
  scale = v;
  UpdateMatrix(1);
}

void TEntity::Move(const TVec3& v, int global) {
  if (!global) {
    // A local move is expressed in the entity's own axes, scale included, then converted into the
    // parent's space. With scale 2, a move of (0,0,1) travels 2 world units.
    position += TFormVector(v, this, parent);
  } else {
    // The step keeps the length of v in world units whatever the scale.
    float length = v.Length();
    // Only the direction is transformed; the world-space length is reapplied afterwards. With
    // scale 2, a global move of (0,0,1) travels 1 world unit along the entity's own direction.
    TVec3 dir = TFormNormal(v.Normalize(), this, nullptr);
    TVec3 t = mat.Translation() + dir * length;
    position = TFormPoint(t, nullptr, parent);
  }
  UpdateMatrix(1);
}

void TEntity::Translate(const TVec3& v, int global) {
  // A local translate adds v directly in parent space. A global one offsets the world translation
  // and converts the result back.
  if (!global)
    position += v;
  else
    position = TFormPoint(mat.Translation() + v, nullptr, parent);
  UpdateMatrix(1);
}

void TEntity::Turn(const TVec3& euler, int global) {
  TVec3 e = euler;
  TQuat t = e.ToQuat();
  if (!global) {
    TQuat w = mat.Rotation().Normalize();
    quaternion = t.Times(w).Normalize();
  } else {
    TMat4 m = TMat4::FromRotation(t).Times(mat);
    // Extracted from normalised axes: read from the raw scaled axes, a
    // scale-2 entity would turn by 106 degrees for a 90-degree turn.
    quaternion = m.Rotation().Normalize();
  }
  if (parent) quaternion = TFormQuat(quaternion, nullptr, parent);
  rotation = quaternion.ToEuler();
  UpdateMatrix(1);
}

void TEntity::Point(TEntity* tgt, int axis, float rate, float roll) {
  // A null target is ignored. Otherwise the direction runs from this entity's world position to
  // the target's.
  if (!tgt) return;
  AlignToVector(tgt->mat.Translation() - mat.Translation(), axis, rate, roll);
}

namespace {
// Swaps rows so that the chosen axis plays the part of Z (and back: the
// permutation is its own inverse).
void SwapAxisRows(TMat4& m, int axis) {
  TVec3 I = m.I(), J = m.J(), K = m.K();
  if (axis == 1) {
    m.kx = I.x;
    m.ky = I.y;
    m.kz = I.z;
    m.ix = K.x;
    m.iy = K.y;
    m.iz = K.z;
    m.jx = -J.x;
    m.jy = -J.y;
    m.jz = -J.z;
  } else if (axis == 2) {
    m.kx = J.x;
    m.ky = J.y;
    m.kz = J.z;
    m.jx = K.x;
    m.jy = K.y;
    m.jz = K.z;
    m.ix = -I.x;
    m.iy = -I.y;
    m.iz = -I.z;
  }
}
}  // namespace

void TEntity::AlignToVector(const TVec3& v, int axis, float rate, float roll) {
  // A zero vector (or a target in the same place) gives pitch = yaw = 0:
  // the entity turns to face +Z rather than ignoring the call.
  rate = std::min(1.0f, rate);
  float pitch = ATan2Deg(-v.y, std::sqrt(v.z * v.z + v.x * v.x));
  // Worked values: v = (1,0,0) gives yaw −90 and pitch 0; v = (0,1,0) gives pitch −90.
  float yaw = ATan2Deg(-v.x, v.z);
  // Strips scale from the axes so the rotation read for the slerp is a pure one. UpdateMatrix
  // rebuilds the scaled matrix afterwards.
  mat = mat.Normalize();
  TVec3 target{pitch, yaw, roll};
  if (axis == 1 || axis == 2) {
    // The target orientation puts Z along v; turning it back afterwards puts
    // the chosen axis there instead.
    if (rate >= 1) {
      SetRotation(target, 1);
    } else {
      // Before blending, the current matrix is permuted so that the chosen axis sits in Z,
      // matching the target orientation built for Z.
      SwapAxisRows(mat, axis);
      TQuat q = mat.Rotation().Slerp(target.ToQuat(), rate);
      SetRotation(q.ToEuler(), 1);
    }
    SwapAxisRows(mat, axis);
    // The permuted global rotation is stored back as the local quaternion and Euler angles, and
    // the matrix is then rebuilt from them.
    quaternion = TFormQuat(mat.Rotation(), nullptr, parent);
    rotation = quaternion.ToEuler();
    UpdateMatrix(1);
    return;
  }
  if (rate >= 1) {
    SetRotation(target, 1);
  } else {
    TQuat q = mat.Rotation().Slerp(target.ToQuat(), rate);
    SetRotation(q.ToEuler(), 1);
  }
}

// Values are copied as they are and nothing is recomputed, so bounds, children and the physics
// body are not refreshed here.
void TEntity::CopyOrientation(TEntity* other) {
  position = other->position;
  rotation = other->rotation;
  quaternion = other->quaternion;
  scale = other->scale;
  mat = other->mat;
}

void TEntity::AlignToTerrain(TEntity* terrain) {
  if (!terrain) return;
  TVec3 p = mat.Translation();
  float h = terrain->TerrainHeight(p.x, p.z);
  // The entity moves only when the height differs by more than 0.01. It keeps its world x and z
  // and sets only the world y.
  if (std::fabs(h - p.y) > 0.01f) SetPosition(TVec3{p.x, h, p.z}, 1);
}

void TEntity::UpdateMatrix(int updateChildren) {
  if (!parent) {
    // Without a parent, local and global coincide.
    mat = TMat4::FromTransRotScale(position, quaternion, scale);
  } else {
    mat = parent->mat.Times(TMat4::FromTransRotScale(position, quaternion, scale));
    // After the product, the w column is forced to the affine 0,0,0,1.
    mat.iw = mat.jw = mat.kw = 0;
    mat.tw = 1;
  }
  // Children are updated only after `mat` is set, because each child reads its parent's new
  // matrix.
  if (updateChildren) UpdateChildren();
  DoUpdateMatrixStuff();
}

void TEntity::UpdateChildren() {
  for (auto n = kids.FirstLink(); n; n = n->next) n->value->UpdateMatrix(1);
}

void TEntity::SetNewtonBodyMatrix() {
  // The matrix is not pushed to the body while the physics step flag is set.
  if (newtonBody && !PhysicsStepFlag()) static_cast<TPhysicsBody*>(newtonBody)->SetMatrix(mat);
}

void TEntity::DoUpdateMatrixStuff() {
  SetNewtonBodyMatrix();
  // The edge test uses the box from before the move. A member that touched the group's boundary
  // therefore marks the group altered even after moving inward.
  bool wasOnEdge = grouplink && group && group->aabb.IsOnEdge(aabb);
  UpdateAABB();
  if (grouplink && group) {
    const TAABB& g = group->aabb;
    bool outside =
        aabb.x0 < g.x0 || aabb.y0 < g.y0 || aabb.z0 < g.z0 || aabb.x1 > g.x1 || aabb.y1 > g.y1 || aabb.z1 > g.z1;
    if (wasOnEdge || outside) group->Alter();
    // Queues an entity that sits in the root with automatic grouping on; the link check keeps it
    // from being queued twice.
    if (autogroup && world && group == world->root && !autogrouplink)
      autogrouplink = world->updateentitygrouplist.AddLast(this);
  }
  if (UpdateMatrixCallback) UpdateMatrixCallback(this);
  if (sources)
    for (TEntitySource* s : *sources) s->SetPosition(mat.Translation());
}

void TEntity::UpdateAABB() {
  if (localAABB) {
    // The local box is carried into world space by `mat`. Without one, the box collapses to the
    // world position, with its centre at the same point.
    aabb = localAABB->TForm(&mat, nullptr);
  } else {
    TVec3 t = mat.Translation();
    aabb = TAABB();
    aabb.x0 = aabb.x1 = aabb.cx = t.x;
    aabb.y0 = aabb.y1 = aabb.cy = t.y;
    aabb.z0 = aabb.z1 = aabb.cz = t.z;
  }
}

void TEntity::UpdateLocalOrientation() {
  // Rebuilds the local fields from the global matrix; with no parent they equal the global values.
  position = TFormPoint(mat.Translation(), nullptr, parent);
  quaternion = TFormQuat(mat.Rotation(), nullptr, parent);
  rotation = quaternion.ToEuler();
  if (parent) {
    // The local scale is the one left after the parent's own scale; taking
    // the global axis lengths would scale twice under a scaled parent.
    scale = parent->mat.Inverse().Times(mat).Scale();
  } else {
    scale = mat.Scale();
  }
  localOrientationChanged = 0;
}

void TEntity::SetMatrix(const TMat4& m) {
  mat = m;
  // The flag is raised here and cleared again by UpdateLocalOrientation on the next line.
  localOrientationChanged = 1;
  UpdateLocalOrientation();
  DoUpdateMatrixStuff();
  UpdateChildren();
  // The scene-graph node is refreshed only for a visible entity in a world using the scene graph.
  if (world && world->usescenegraph && useSceneGraph && !Hidden()) RefreshNode(0);
}

// ---------------------------------------------------------------- hierarchy

int TEntity::SetParent(TEntity* newParent, int global) {
  // Refuses a new parent that is the entity itself or its descendant, returning 0 with nothing
  // changed.
  if (newParent && newParent->IsDescendantOf(this)) {
    AppLog("EntityParent: an entity cannot be placed under itself or its own descendant.", kLogWarning);
    return 0;
  }
  if (parent) {
    TList<TEntity>::Remove(parentLink);
    if (global) {
      // With global set, the world transform becomes the local one while no parent is attached.
      // Without it, the local values stay, and the entity keeps the same offset under the new
      // parent.
      quaternion = mat.Rotation();
      rotation = quaternion.ToEuler();
      position = mat.Translation();
      scale = mat.Scale();
    }
  }
  if (!newParent) {
    parent = nullptr;
  } else {
    if (global) {
      // The new local transform is the inverse of the new parent's matrix times the current global
      // matrix, so the world placement stays unchanged.
      TMat4 r = newParent->mat.Inverse().Times(mat);
      position = r.Translation();
      quaternion = r.Rotation();
      scale = r.Scale();
      rotation = quaternion.ToEuler();
    }
    parent = newParent;
    parentLink = newParent->kids.AddLast(this);
  }
  UpdateMatrix(1);
  // A parentless entity that is not hidden by its own flag is shown, which also clears any state
  // inherited from the old parent. An entity placed under a hidden parent inherits that state
  // once. An entity moved under a visible parent, and no longer hidden by inheritance, is shown
  // again.
  if (!parent) {
    if (_hidden == 0) ShowUpdate();
  } else if (parent->Hidden()) {
    if (hierarchalhidestate == 0) {
      hierarchalhidestate = 1;
      HideUpdate();
    }
  } else if (_hidden == 0 && hierarchalhidestate != 0) {
    // Out from under a hidden parent into a visible one: visible again.
    ShowUpdate();
  }
  return 1;
}

TEntity* TEntity::FindChild(const std::string& name) {
  // The entity itself is checked first, then its subtree depth-first; the first match wins. The
  // key name is stored lower-case, but the value comparison is exact.
  auto it = keys.find("name");
  if (it != keys.end() && it->second == name) return this;
  for (auto n = kids.FirstLink(); n; n = n->next)
    if (TEntity* hit = n->value->FindChild(name)) return hit;
  return nullptr;
}

TEntity* TEntity::GetChild(int index) const {
  // Indices run from 1 to the child count. Index 2 takes one step from the first link.
  if (index < 1 || index > int(kids.Count())) return nullptr;
  auto n = kids.FirstLink();
  for (int i = 1; i < index; ++i) n = n->next;
  return n->value;
}

// ---------------------------------------------------------------- hiding

void TEntity::Hide() {
  if (_hidden) return;
  _hidden = 1;
  // When an ancestor already hides the entity, only its own flag changes.
  if (hierarchalhidestate == 0) HideUpdate();
}

void TEntity::Show() {
  if (!_hidden) return;
  _hidden = 0;
  // Under a hidden parent the entity stays hidden by inheritance.
  if (parent && parent->Hidden()) return;
  ShowUpdate();
}

bool TEntity::Hidden() const { return _hidden == 1 || hierarchalhidestate != 0; }

// Marks the entity and every descendant, including those already hidden by their own flag. The
// group pointer is kept so that ShowUpdate can rejoin the group.
void TEntity::HideUpdate() {
  if (HideCallback) HideCallback(this);
  hierarchalhidestate = 1;
  for (auto n = kids.FirstLink(); n; n = n->next) n->value->HideUpdate();
  if (grouplink && group) {
    if (group->aabb.IsOnEdge(aabb)) group->Alter();
    RemoveFromGroup();
  }
}

void TEntity::ShowUpdate() {
  if (ShowCallback) ShowCallback(this);
  hierarchalhidestate = 0;
  RefreshNode(0);
  // Children hidden by their own flag keep their inherited state; they are shown later by their
  // own Show.
  for (auto n = kids.FirstLink(); n; n = n->next)
    if (n->value->_hidden == 0) n->value->ShowUpdate();
  ClearQueries(nullptr);
  // A group freed while this entity was hidden handed its members back to
  // the root; this entity was not linked then, so it goes there now.
  if (group && !group->valid) {
    HoldGroup(group, world ? world->root : nullptr);
    autogroup = 0;  // handed back on purpose: it stays in the root
  }
  // Rejoins the group's list if not already linked, and marks the group altered when its bounds no
  // longer contain the entity's box.
  if (group && valid) {
    if (!grouplink) grouplink = AddToGroup(group);
    if (!group->aabb.Contains(aabb)) group->Alter();
  }
}

// ---------------------------------------------------------------- groups

void TEntity::RemoveFromGroup() { TList<TEntity>::Remove(grouplink); }

void TEntity::SetGroup(TGroup* g, int recursive) {
  // Null leaves the group list and the auto-group queue and drops the reference. A non-root
  // group's bounds are marked altered when the entity touched their edge.
  if (!g) {
    RemoveFromGroup();
    TList<TEntity>::Remove(autogrouplink);
    if (group && world && group != world->root && group->aabb.IsOnEdge(aabb)) group->Alter();
    HoldGroup(group, nullptr);
  } else if (g != group) {
    RemoveFromGroup();
    if (group && world && group != world->root && group->aabb.IsOnEdge(aabb)) group->Alter();
    HoldGroup(group, g);
    // A hidden entity holds the new group without joining its list; ShowUpdate links it later.
    if (!Hidden()) {
      grouplink = AddToGroup(g);
      if (!g->aabb.Contains(aabb)) g->Alter();
    }
    if (world && g == world->root && autogroup && !autogrouplink)
      autogrouplink = world->updateentitygrouplist.AddLast(this);
  }
  // Descendants are visited even when this entity's group did not change.
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetGroup(g, 1);
}

// ---------------------------------------------------------------- copies and worlds

void TEntity::CopyTo(TEntity* copy, int recursive) {
  copy->CopyOrientation(this);
  // The copy is hidden only when the source has its own flag set, not when it is hidden by
  // inheritance alone.
  if (_hidden && !copy->_hidden) {
    // Hidden the proper way, so the copy also leaves its group's list.
    copy->_hidden = 1;
    if (copy->hierarchalhidestate == 0) copy->HideUpdate();
  }
  copy->bonecount = bonecount;
  if (queriesenabled) copy->EnableQueries();
  Retain(copy->material, material);
  copy->viewDistance1 = viewDistance1;
  copy->viewDistance2 = viewDistance2;
  copy->keys = keys;
  copy->color = color;
  if (localAABB) {
    delete copy->localAABB;
    copy->localAABB = new TAABB(*localAABB);
  }
  copy->aabb = aabb;
  Retain(copy->animation, animation);
  if (originalmatinverse) {
    delete copy->originalmatinverse;
    copy->originalmatinverse = new TMat4(*originalmatinverse);
  }
  copy->animMatrixIndex = animMatrixIndex;
  copy->collisiontype = collisiontype;
  if (recursive)
    for (TEntity* kid : kids.Snapshot()) {
      TEntity* k = kid->Copy(1);
      if (k) k->SetParent(copy, 0);
    }
  copy->FixAnimMesh();
  // The group carries over only within the same world.
  if (copy->world == world) copy->SetGroup(group, 0);
  copy->CollisionCallback = CollisionCallback;
  copy->FreeCallback = FreeCallback;
  copy->UpdateMatrixCallback = UpdateMatrixCallback;
  copy->HideCallback = HideCallback;
  copy->ShowCallback = ShowCallback;
  copy->MessageReceiveCallback = MessageReceiveCallback;
  copy->UpdateCallback = UpdateCallback;
  copy->UpdatePhysicsCallback = UpdatePhysicsCallback;
  // The copied update callbacks take effect only once the copy is linked on its world's update
  // lists.
  if (copy->world) {
    if (UpdateCallback && !copy->updatelink) copy->updatelink = copy->world->updateentities.AddFirst(copy);
    if (UpdatePhysicsCallback && !copy->updatephysicslink)
      copy->updatephysicslink = copy->world->updatephysicsentities.AddFirst(copy);
  }
}

void TEntity::SetWorld(TWorld* w) {
  // Ignored for a null world, for the current world, and for a freed entity. Only this entity
  // moves; its children are not visited here.
  if (!w || w == world || !valid) return;
  TList<TEntity>::Remove(link);
  TList<TEntity>::Remove(autogrouplink);
  world = w;
  link = w->entities.AddFirst(this);
  // A kind list is rejoined only if the entity was on one before. A null list from KindList leaves
  // it off.
  if (kindlink) {
    TList<TEntity>::Remove(kindlink);
    if (TList<TEntity>* kind = KindList(w)) kindlink = kind->AddFirst(this);
  }
  // The entity takes its parent's group when the parent is in the same new world, and otherwise
  // the new world's root.
  TGroup* g = (parent && parent->world == w) ? parent->group : w->root;
  SetGroup(g, 0);
}

// ---------------------------------------------------------------- subtree settings

void TEntity::SetOrder(int o, int recursive) {
  order = o;
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetOrder(o, 1);
}

void TEntity::SetShadowRange(float range, int recursive) {
  shadowdistance = range;
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetShadowRange(range, 1);
}

void TEntity::Paint(TObject* m, int recursive) {
  Retain(material, m);
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->Paint(m, 1);
}

void TEntity::SetShadowMode(int mode, int recursive) {
  castShadows = mode;
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetShadowMode(mode, 1);
}

void TEntity::SetColor(const TVec4& c, int recursive) {
  color = c;
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetColor(c, 1);
}

void TEntity::SetCollisionType(int type, int recursive) {
  // Stored as a float, and read back through an int cast in GetEntityType.
  collisiontype = float(type);
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetCollisionType(type, 1);
}

void TEntity::SetViewDistance(float nearValue, float farValue, int recursive) {
  viewDistance1 = nearValue;
  viewDistance2 = farValue;
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetViewDistance(nearValue, farValue, 1);
}

void TEntity::SetOcclusionMode(int mode, int recursive) {
  // Any non-zero mode enables occlusion queries.
  if (mode)
    EnableQueries();
  else
    DisableQueries();
  if (recursive)
    for (auto n = kids.FirstLink(); n; n = n->next) n->value->SetOcclusionMode(mode, 1);
}

// ---------------------------------------------------------------- keys and objects

// A key never holds "": setting one removes the key.
void TEntity::SetKey(const std::string& key, const std::string& value) {
  if (value.empty())
    keys.erase(KeyName(key));
  else
    keys[KeyName(key)] = value;
}

// An empty stored value counts as missing, so defaultValue is returned.
std::string TEntity::GetKey(const std::string& key, const std::string& defaultValue) const {
  auto it = keys.find(KeyName(key));
  return it == keys.end() || it->second.empty() ? defaultValue : it->second;
}

// The destination keeps its own "class" value; the source's class is never carried over. If the
// destination had none, or an empty one, the key is removed.
void TEntity::CopyKeysTo(TEntity* dest) const {
  auto own = dest->keys.find("class");
  const std::string cls = own == dest->keys.end() ? "" : own->second;
  dest->keys = keys;
  if (cls.empty())
    dest->keys.erase("class");
  else
    dest->keys["class"] = cls;
}

void TEntity::SetObject(const std::string& name, TObject* object) {
  // A null object removes the entry and releases what it held. Removing from an absent map or a
  // missing name does nothing.
  if (!object) {
    if (!objects) return;
    auto it = objects->find(KeyName(name));
    if (it == objects->end()) return;
    TObject* old = it->second;
    objects->erase(it);
    if (old) old->Release();
    return;
  }
  if (!objects) objects = new std::map<std::string, TObject*>();
  // A new entry starts as nullptr, so Retain only adds the reference; an existing one is replaced
  // and its old object released.
  Retain((*objects)[KeyName(name)], object);
}

TObject* TEntity::GetObject(const std::string& name, TObject* fallback) const {
  if (!objects) return fallback;
  auto it = objects->find(KeyName(name));
  // Both a missing name and a stored null yield the fallback.
  return it == objects->end() || !it->second ? fallback : it->second;
}

// ---------------------------------------------------------------- targets

void TEntity::SetTarget(TEntity* t, int index) {
  if (index < 0 || index >= kMaxTargets) {
    AppLog("SetEntityTarget: target slot " + std::to_string(index) + " is outside 0..15.", kLogWarning);
    return;
  }
  // The slot is cleared first, which unlinks this entity from the previous target's back-list. A
  // null target then leaves the slot empty.
  ClearTarget(index);
  if (!t) return;
  if (target.empty()) {
    target.assign(kMaxTargets, nullptr);
    targetlink.assign(kMaxTargets, nullptr);
  }
  target[index] = t;
  if (!t->targetingentities) t->targetingentities = new TList<TEntity>();
  // The back-link in the target's list lets the target's Free clear this slot.
  targetlink[index] = t->targetingentities->AddLast(this);
}

void TEntity::ClearTarget(int index) {
  // Does nothing when no slots were allocated or the index is out of range.
  if (target.empty() || index < 0 || index >= kMaxTargets) return;
  target[index] = nullptr;
  TList<TEntity>::Remove(targetlink[index]);
}

TEntity* TEntity::GetTarget(int index) const {
  if (target.empty() || index < 0 || index >= kMaxTargets) return nullptr;
  return target[index];
}

void TEntity::RemoveTarget(TEntity* e) {
  // Clears every slot holding e, so duplicates are all removed.
  for (int i = 0; i < int(target.size()); ++i)
    if (target[i] == e) ClearTarget(i);
}

// ---------------------------------------------------------------- callbacks

void TEntity::SetCallback(void* function, int id) {
  switch (id) {
    case CALLBACK_FREE:
      FreeCallback = reinterpret_cast<TEntityFn>(function);
      break;
    case CALLBACK_UPDATEMATRIX:
      UpdateMatrixCallback = reinterpret_cast<TEntityFn>(function);
      break;
    case CALLBACK_COLLISION:
      CollisionCallback = reinterpret_cast<TCollisionFn>(function);
      break;
    case CALLBACK_UPDATE:
      UpdateCallback = reinterpret_cast<TEntityFn>(function);
      // The entity is unlinked first and relinked only for a non-null function in a world, so it
      // is never listed twice.
      TList<TEntity>::Remove(updatelink);
      if (function && world) updatelink = world->updateentities.AddFirst(this);
      break;
    case CALLBACK_MESSAGE:
      MessageReceiveCallback = reinterpret_cast<TMessageReceiveFn>(function);
      break;
    case CALLBACK_UPDATEPHYSICS:
      UpdatePhysicsCallback = reinterpret_cast<TEntityFn>(function);
      TList<TEntity>::Remove(updatephysicslink);
      if (function && world) updatephysicslink = world->updatephysicsentities.AddFirst(this);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- sound sources

TEntitySource* TEntity::EmitSound(TObject* sound, float range, float volume, int loop) {
  TSoundService* service = SoundService();
  if (!service) {
    AppLog("EmitSound: sound sources are not implemented.", kLogWarning);
    return nullptr;
  }
  // The arguments are passed to the service in the order loop, range, volume, which differs from
  // this method's parameter order.
  TEntitySource* s = service->MakeSource(sound, loop, range, volume);
  if (!s) return nullptr;
  s->AddRef();  // the entity's reference, dropped when the source is retired
  s->SetPosition(mat.Translation());
  if (!sources) sources = new std::vector<TEntitySource*>();
  sources->push_back(s);
  // Puts the entity on the world's sound list once, so Updatesources can be run for it.
  if (world && !emitsoundlistlink) emitsoundlistlink = world->emitsoundlist.AddFirst(this);
  return s;
}

void TEntity::Updatesources() {
  if (sources) {
    auto& v = *sources;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](TEntitySource* s) {
                             // Sources whose state is 0 are released and dropped; the rest stay.
                             if (s->State() != 0) return false;
                             s->Release();
                             return true;
                           }),
            v.end());
    // When no sources remain, the vector is deleted and the entity leaves the world's sound list.
    if (!v.empty()) return;
    delete sources;
    sources = nullptr;
  }
  TList<TEntity>::Remove(emitsoundlistlink);
}

void TEntity::Stopsources() {
  if (!sources) return;
  // Stops and releases every source regardless of its state.
  for (TEntitySource* s : *sources) {
    s->Stop();
    s->Release();
  }
  delete sources;
  sources = nullptr;
}

// ---------------------------------------------------------------- pivot

TPivot::TPivot() { SetClassKey("Pivot"); }

// Pivots join the group's pivot list.
TList<TEntity>::Link TPivot::AddToGroup(TGroup* g) { return g->pivots.AddFirst(this); }

TEntity* TPivot::Copy(int recursive) {
  // The new pivot is created in the current world, which can differ from the source's world;
  // CopyTo then copies the group only when the worlds match.
  auto* p = new TPivot();
  CopyTo(p, recursive);
  return p;
}

// A null tester never culls; returns 1 or 0.
int TEntity::Culled(TVisibilityTester* camera) { return camera && camera->CullsEntity(this) ? 1 : 0; }

int TEntity::OcclusionCulled(TVisibilityTester* camera) { return camera && camera->OcclusionCullsEntity(this) ? 1 : 0; }
