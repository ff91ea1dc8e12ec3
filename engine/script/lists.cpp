/*
 * Each list element holds a counted reference and a numeric id. A link removes its element by that
 * id, so removing an element that is already gone changes nothing. A walk copies the values when
 * it starts, so later changes to the list leave it alone.
 */
#include "engine/script/lists.h"

int TScriptList::Contains(const TObject* o) const {
  for (const TElement& e : elements_)
    if (e.value.get() == o) return 1;
  return 0;
}

TScriptLink* TScriptList::AddFirst(TObject* o) {
  // The element and its link share the id. Ids only grow, so an id that was removed never matches
  // a later element.
  elements_.push_front({TRef<TObject>(o), nextId_});
  return new TScriptLink(this, nextId_++);
}

TScriptLink* TScriptList::AddLast(TObject* o) {
  elements_.push_back({TRef<TObject>(o), nextId_});
  return new TScriptLink(this, nextId_++);
}

bool TScriptList::Remove(uint64_t id) {
  for (auto it = elements_.begin(); it != elements_.end(); ++it)
    if (it->id == id) {
      elements_.erase(it);
      return true;
    }
  return false;
}

std::vector<TRef<TObject>> TScriptList::Values() const {
  std::vector<TRef<TObject>> values;
  values.reserve(elements_.size());
  for (const TElement& e : elements_) values.push_back(e.value);
  return values;
}

void TScriptLink::Remove() {
  if (list_) list_->Remove(id_);
  list_.reset();
}

void TListEnumWrapper::Init(TScriptList* list) {
  values_ = list ? list->Values() : std::vector<TRef<TObject>>{};
  next_ = 0;
}

TObject* TListEnumWrapper::NextObject() { return next_ < values_.size() ? values_[next_++].get() : nullptr; }
