#pragma once
// The listener entity: carries the OpenAL listener's position and orientation.
// Every visible listener that moves sets it, so with several the last moved wins.
#include "engine/scene/entity.h"

class TListener : public TEntity {
 public:
  TListener();  // front of the world's `listeners`; becomes the current listener

  int GetClass() const override { return CLASS_LISTENER; }
  void Free() override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void ShowUpdate() override;
  void HideUpdate() override;
  void UpdateMatrix(int updateChildren) override;
  TEntity* Copy(int recursive) override;
  TList<TEntity>* KindList(TWorld* w) override;

  // The first listener of the current world's list that is not hidden, or null.
  static TListener* GetFirst();
};

// The listener last made current (null when none).
TListener* CurrentListener();

#include "engine/sound/commands.h"  // CreateListener
