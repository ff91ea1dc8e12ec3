/*
 * Tracks which listener is current and keeps the OpenAL listener's matrix in step with listener
 * entities. A new listener joins the front of its world's `listeners` list and the world's root
 * group, becomes current and pushes its matrix at once; showing it does the same, and each matrix
 * update pushes it while visible. Freeing or hiding the current listener hands the role to the
 * first visible listener of the current world, or to null when there is none.
 */
#include "engine/sound/listener.h"

#include "engine/audio/audio.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {
// Set by construction and ShowUpdate; on Free or HideUpdate it falls back to GetFirst, which
// searches the current world rather than the listener's own.
TListener* gCurrent = nullptr;

TListener* FirstVisible(TWorld* w) {
  if (!w) return nullptr;
  for (auto n = w->listeners.FirstLink(); n; n = n->next)
    if (!n->value->Hidden()) return static_cast<TListener*>(n->value);
  return nullptr;
}
}  // namespace

TListener* CurrentListener() { return gCurrent; }

TListener* TListener::GetFirst() { return FirstVisible(CurrentWorld()); }

TListener::TListener() {
  SetClassKey("Listener");
  if (world) kindlink = world->listeners.AddFirst(this);
  if (world && world->root) SetGroup(world->root, 0);
  gCurrent = this;
  SetListenerMatrix(mat);
}

TList<TEntity>* TListener::KindList(TWorld* w) { return &w->listeners; }

TList<TEntity>::Link TListener::AddToGroup(TGroup* g) { return g->listeners.AddFirst(this); }

void TListener::Free() {
  if (!valid) return;
  TList<TEntity>::Remove(kindlink);
  if (gCurrent == this) gCurrent = GetFirst();
  TEntity::Free();
}

void TListener::ShowUpdate() {
  TEntity::ShowUpdate();
  SetListenerMatrix(mat);
  gCurrent = this;
}

void TListener::HideUpdate() {
  TEntity::HideUpdate();
  // The OpenAL listener moves to the first visible listener left in this listener's own world;
  // with none, it keeps the hidden listener's last matrix.
  if (TListener* first = FirstVisible(world)) SetListenerMatrix(first->mat);
  if (gCurrent == this) gCurrent = GetFirst();
}

void TListener::UpdateMatrix(int updateChildren) {
  TEntity::UpdateMatrix(updateChildren);
  if (!Hidden()) SetListenerMatrix(mat);
}

TEntity* TListener::Copy(int recursive) {
  auto* copy = new TListener();
  CopyTo(copy, recursive);
  return copy;
}

TListener* CreateListener(TEntity* parent) {
  auto* listener = new TListener();
  if (parent) listener->SetParent(parent, 0);
  return listener;
}
