#pragma once
// Doubly linked list with stored links: an object keeps the link it got from
// AddFirst/AddLast and can leave the list in constant time.
#include <cstddef>
#include <type_traits>
#include <vector>

#include "engine/core/object.h"

// Copy of a list's members. Counted members are kept alive until the copy
// goes, so a walk may free the members it has not reached yet. The vector is
// a private base: moving a snapshot into a plain vector would keep those
// references for ever.
template <class T>
class TSnapshot : private std::vector<T*> {
  using Base = std::vector<T*>;

 public:
  using Base::back;
  using Base::begin;
  using Base::empty;
  using Base::end;
  using Base::front;
  using Base::size;
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::value_type;
  using Base::operator[];
  using Base::reserve;
  TSnapshot() = default;
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;
  TSnapshot(TSnapshot&& o) noexcept : std::vector<T*>(std::move(o)) { o.clear(); }
  ~TSnapshot() {
    if constexpr (std::is_base_of_v<TObject, T>)
      for (T* v : *this) v->Release();
  }
  void Keep(T* v) {
    if constexpr (std::is_base_of_v<TObject, T>) v->AddRef();
    this->push_back(v);
  }
};

template <class T>
class TList;

template <class T>
struct TListNode {
  T* value = nullptr;
  TListNode* prev = nullptr;
  TListNode* next = nullptr;
  TList<T>* list = nullptr;
};

template <class T>
class TList {
 public:
  using Link = TListNode<T>*;

  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() { Clear(); }

  Link AddFirst(T* v) {
    Link n = new TListNode<T>{v, nullptr, head_, this};
    if (head_)
      head_->prev = n;
    else
      tail_ = n;
    head_ = n;
    ++count_;
    return n;
  }
  Link AddLast(T* v) {
    Link n = new TListNode<T>{v, tail_, nullptr, this};
    if (tail_)
      tail_->next = n;
    else
      head_ = n;
    tail_ = n;
    ++count_;
    return n;
  }
  // Unlinks and deletes the node and nulls the caller's stored link; a null
  // link is ignored, so "remove if linked" needs no test at the call site.
  static void Remove(Link& n) {
    if (!n) return;
    TList* l = n->list;
    if (!l) {
      delete n;
      n = nullptr;
      return;
    }  // orphaned by Clear
    if (n->prev)
      n->prev->next = n->next;
    else
      l->head_ = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      l->tail_ = n->prev;
    --l->count_;
    delete n;
    n = nullptr;
  }
  // Removes the first node holding v (linear); for lists whose members keep no link.
  bool RemoveValue(T* v) {
    for (Link n = head_; n; n = n->next)
      if (n->value == v) {
        Remove(n);
        return true;
      }
    return false;
  }
  bool Contains(const T* v) const {
    for (Link n = head_; n; n = n->next)
      if (n->value == v) return true;
    return false;
  }
  // Members may still hold their links, so the nodes are orphaned rather than
  // deleted; a later Remove through such a link frees the node.
  void Clear() {
    Link n = head_;
    while (n) {
      Link next = n->next;
      n->list = nullptr;
      n->prev = n->next = nullptr;
      n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
  }
  Link FirstLink() const { return head_; }
  Link LastLink() const { return tail_; }
  T* First() const { return head_ ? head_->value : nullptr; }
  T* Last() const { return tail_ ? tail_->value : nullptr; }
  std::size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // Copy of the members, for walks whose callbacks may change the list.
  TSnapshot<T> Snapshot() const {
    TSnapshot<T> out;
    out.reserve(count_);
    for (Link n = head_; n; n = n->next) out.Keep(n->value);
    return out;
  }
  // Unlinks the node holding v but leaves it allocated: the member may still
  // hold that link, and its own later Remove frees the node.
  bool Detach(const T* v) {
    for (Link n = head_; n; n = n->next) {
      if (n->value != v) continue;
      if (n->prev)
        n->prev->next = n->next;
      else
        head_ = n->next;
      if (n->next)
        n->next->prev = n->prev;
      else
        tail_ = n->prev;
      --count_;
      n->list = nullptr;
      n->prev = n->next = nullptr;
      return true;
    }
    return false;
  }

  struct iterator {
    Link n;
    T* operator*() const { return n->value; }
    iterator& operator++() {
      n = n->next;
      return *this;
    }
    bool operator!=(const iterator& o) const { return n != o.n; }
  };
  iterator begin() const { return {head_}; }
  iterator end() const { return {nullptr}; }

 private:
  Link head_ = nullptr;
  Link tail_ = nullptr;
  std::size_t count_ = 0;
};
