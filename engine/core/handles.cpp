#include "engine/core/handles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
// Two chained hash tables of 1024 buckets, bucket = (key / 8) mod 1024, where
// an object's key is its address and a handle's key is handle * 8; objects are
// at least 8-byte aligned, so both spread over the buckets.
constexpr size_t kBuckets = 1024;

struct Entry {
  TObject* object;
  int handle;
};

struct HandleTable {
  std::vector<Entry> byObject[kBuckets];
  std::vector<Entry> byHandle[kBuckets];
  int counter = 0;

  static size_t ObjectBucket(const TObject* o) { return (reinterpret_cast<uintptr_t>(o) / 8) % kBuckets; }
  static size_t HandleBucket(int h) {  // (h * 8 / 8) mod 1024
    return static_cast<uint32_t>(h) % kBuckets;
  }
};

HandleTable& Table() {
  // Never destroyed: handles keep their objects for the whole run.
  static HandleTable* table = new HandleTable;
  return *table;
}
}  // namespace

int MakeHandle(TObject* object) {
  if (!object) return 0;
  HandleTable& t = Table();
  auto& chain = t.byObject[HandleTable::ObjectBucket(object)];
  for (const Entry& e : chain)
    if (e.object == object) return e.handle;
  int h = ++t.counter;
  chain.push_back({object, h});
  t.byHandle[HandleTable::HandleBucket(h)].push_back({object, h});
  object->AddRef();
  return h;
}

TObject* HandleObject(int handle) {
  if (handle <= 0) return nullptr;
  const auto& chain = Table().byHandle[HandleTable::HandleBucket(handle)];
  for (const Entry& e : chain)
    if (e.handle == handle) return e.object;
  return nullptr;
}

void DropHandle(int handle) {
  if (handle <= 0) return;
  HandleTable& t = Table();
  auto& hchain = t.byHandle[HandleTable::HandleBucket(handle)];
  for (size_t i = 0; i < hchain.size(); ++i) {
    if (hchain[i].handle != handle) continue;
    TObject* object = hchain[i].object;
    hchain.erase(hchain.begin() + static_cast<long>(i));
    auto& ochain = t.byObject[HandleTable::ObjectBucket(object)];
    for (size_t k = 0; k < ochain.size(); ++k) {
      if (ochain[k].object == object) {
        ochain.erase(ochain.begin() + static_cast<long>(k));
        break;
      }
    }
    object->Release();
    return;
  }
}
