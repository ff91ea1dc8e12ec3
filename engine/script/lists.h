// The list objects scripts use: a list of counted objects, the link of one
// element, and the walk over a list that ListEnum returns. Engine lists read
// from fields arrive as copies in a TScriptList. A text given where any
// object will do is kept as a TScriptText, and crosses back as the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/object.h"

class TScriptLink;

class TScriptText final : public TObject {
 public:
  explicit TScriptText(std::string t) : text(std::move(t)) {}
  const std::string text;
};

class TScriptList final : public TObject {
 public:
  struct TElement {
    TRef<TObject> value;
    uint64_t id;
  };

  void Clear() { elements_.clear(); }
  int IsEmpty() const { return elements_.empty() ? 1 : 0; }
  int Contains(const TObject* o) const;
  TScriptLink* AddFirst(TObject* o);
  TScriptLink* AddLast(TObject* o);
  TObject* First() const { return elements_.empty() ? nullptr : elements_.front().value.get(); }
  TObject* Last() const { return elements_.empty() ? nullptr : elements_.back().value.get(); }
  // Takes out the element of a link; false when it is no longer there.
  bool Remove(uint64_t id);
  // The objects in order, each kept alive by the returned references.
  std::vector<TRef<TObject>> Values() const;
  int Count() const { return static_cast<int>(elements_.size()); }

  // A copy of any container of object pointers (nulls are skipped).
  template <class C>
  static TScriptList* Of(const C& container) {
    auto* list = new TScriptList;
    for (auto* o : container)
      if (o) list->AddValue(o);
    return list;
  }

 private:
  void AddValue(TObject* o) { elements_.push_back({TRef<TObject>(o), nextId_++}); }
  std::list<TElement> elements_;
  uint64_t nextId_ = 1;
};

class TScriptLink final : public TObject {
 public:
  TScriptLink() = default;
  TScriptLink(TScriptList* list, uint64_t id) : list_(list), id_(id) {}
  void Remove();

 private:
  TRef<TScriptList> list_;
  uint64_t id_ = 0;
};

// Walks a list as it was when the walk started, so a script may change the
// list while it walks.
class TListEnumWrapper final : public TObject {
 public:
  void Init(TScriptList* list);
  TObject* NextObject();
  int HasNext() const { return next_ < values_.size() ? 1 : 0; }

 private:
  std::vector<TRef<TObject>> values_;
  size_t next_ = 0;
};
