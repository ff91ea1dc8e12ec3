// Base of every engine object: an intrusive reference count, so that handles,
// the global value store and shared resources can keep an object alive.
#pragma once

#include <utility>

// A new object has a count of 0. Whoever keeps the object calls AddRef; the
// Release that brings the count back to 0 deletes it. TRef does both.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  void AddRef() { ++refs_; }
  // Returns the remaining count; the object is gone when it returns 0.
  int Release() {
    int left = --refs_;
    if (left <= 0) delete this;
    return left;
  }
  int RefCount() const { return refs_; }

 private:
  int refs_ = 0;
};

// Counted pointer to a TObject (or derived) class.
template <class T>
class TRef {
 public:
  TRef() = default;
  TRef(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }  // NOLINT: implicit by design
  TRef(const TRef& o) : TRef(o.p_) {}
  TRef(TRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  TRef(const TRef<U>& o) : TRef(o.get()) {}  // NOLINT
  ~TRef() {
    if (p_) p_->Release();
  }
  TRef& operator=(TRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset(T* p = nullptr) { *this = TRef(p); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const TRef& o) const { return p_ == o.p_; }
  bool operator==(const T* o) const { return p_ == o; }

 private:
  T* p_ = nullptr;
};
