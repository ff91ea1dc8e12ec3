#include "engine/scene/messages.h"

#include <utility>

#include "engine/core/clock.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"

TEntityMessage* TEntityMessage::Create(TEntity* entity, const std::string& name, TObject* extra, int time) {
  if (!entity || !entity->world) return nullptr;
  auto* m = new TEntityMessage();
  m->AddRef();  // the queue's reference, dropped by Free
  m->entity = entity;
  entity->AddRef();
  m->name = name;
  m->extra = extra;
  if (extra) extra->AddRef();
  m->time = time;
  m->link = entity->world->queuedmessages.AddFirst(m);
  return m;
}

TEntityMessage::~TEntityMessage() = default;

void TEntityMessage::Free() {
  if (!link && !entity) return;
  TList<TObject>::Remove(link);
  if (TEntity* e = std::exchange(entity, nullptr)) e->Release();
  if (TObject* x = std::exchange(extra, nullptr)) x->Release();
  Release();
}

void TEntityMessage::Update(TWorld& world) {
  // The snapshot is taken before any delivery, so a message sent by a
  // callback (at the front of the list) is not seen until the next update.
  const double now = AppTime();
  for (TObject* o : world.queuedmessages.Snapshot()) {
    auto* m = static_cast<TEntityMessage*>(o);
    if (!m->link) continue;  // freed by an earlier delivery (the world was cleared)
    if (!m->entity || !m->entity->valid) {
      m->Free();
    } else if (now >= double(m->time)) {
      TRef<TEntity> receiver(m->entity);
      TRef<TObject> extra(m->extra);
      const std::string text = m->name;
      m->Free();
      receiver->SendMessage(text, extra.get(), 0);
    }
  }
}

void TEntityMessage::Clear(TWorld& world) {
  for (TObject* o : world.queuedmessages.Snapshot()) static_cast<TEntityMessage*>(o)->Free();
}

void TEntity::SendMessage(const std::string& text, TObject* extra, int delay) {
  if (!valid) return;
  if (delay == 0) {
    if (MessageReceiveCallback) MessageReceiveCallback(this, text.c_str(), extra);
    return;
  }
  TEntityMessage::Create(this, text, extra, int(AppTime()) + delay);
}

void SendEntityMessage(TEntity* entity, const std::string& message, TObject* extra, int delay) {
  if (entity) entity->SendMessage(message, extra, delay);
}

void CopyEntityKeys(TEntity* source, TEntity* dest) {
  if (source && dest) source->CopyKeysTo(dest);
}
