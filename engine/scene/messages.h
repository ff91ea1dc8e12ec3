#pragma once
// Delayed entity messages: kept in their world's `queuedmessages` until the
// application time reaches them, then delivered by the world update.
#include <string>

#include "engine/core/object.h"
#include "engine/scene/list.h"

class TEntity;
class TWorld;

class TEntityMessage : public TObject {
 public:
  TList<TObject>::Link link = nullptr;
  TEntity* entity = nullptr;  // held
  std::string name;
  TObject* extra = nullptr;  // held; may be null
  int time = 0;              // AppTime() in ms at which it is due

  // A message at the front of the entity's world's queue; null when the
  // entity has no world.
  static TEntityMessage* Create(TEntity* entity, const std::string& name, TObject* extra, int time);
  // Delivers the due messages of the world and frees them, drops those of
  // freed entities, and leaves the rest. Messages sent meanwhile wait for the
  // next update.
  static void Update(TWorld& world);
  // Drops every queued message of the world unseen.
  static void Clear(TWorld& world);
  // Leaves the queue and lets go of the entity and the extra object.
  void Free();

 private:
  ~TEntityMessage() override;
};
