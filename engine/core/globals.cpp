/*
 * Keeps every global in one name-keyed map whose records hold a number, a string and an object
 * side by side; each setter writes one field through Set, and getters read through Find, giving 0,
 * "" or null for an absent name.
 */
#include "engine/core/globals.h"

#include <map>

namespace {
struct TGlobalVar {
  float i = 0;
  std::string s;
  TRef<TObject> o;
  bool Empty() const { return i == 0 && s.empty() && !o; }
};

std::map<std::string, TGlobalVar>& Store() {
  // Heap-allocated and never destroyed, so it stays usable however late a call comes.
  static auto* store = new std::map<std::string, TGlobalVar>;
  return *store;
}

template <class Write>
void Set(const std::string& name, Write write) {
  auto& store = Store();
  // A new name gets an empty record; if the write leaves all three fields empty it is erased
  // again, so SetGlobalNumber("a", 0) on a name with no string or object makes HasGlobal("a")
  // false.
  auto it = store.try_emplace(name).first;
  write(it->second);
  if (it->second.Empty()) store.erase(it);
}

const TGlobalVar* Find(const std::string& name) {
  auto& store = Store();
  auto it = store.find(name);
  return it == store.end() ? nullptr : &it->second;
}
}  // namespace

void SetGlobalNumber(const std::string& name, float value) {
  Set(name, [&](TGlobalVar& v) { v.i = value; });
}
float GetGlobalNumber(const std::string& name) {
  const TGlobalVar* v = Find(name);
  return v ? v->i : 0.0f;
}
void SetGlobalString(const std::string& name, const std::string& value) {
  Set(name, [&](TGlobalVar& v) { v.s = value; });
}
std::string GetGlobalString(const std::string& name) {
  const TGlobalVar* v = Find(name);
  return v ? v->s : std::string();
}
void SetGlobalObject(const std::string& name, TObject* value) {
  // TRef takes the new reference before it lets the old one go.
  Set(name, [&](TGlobalVar& v) { v.o = TRef<TObject>(value); });
}
TObject* GetGlobalObject(const std::string& name) {
  const TGlobalVar* v = Find(name);
  return v ? v->o.get() : nullptr;
}
bool HasGlobal(const std::string& name) { return Find(name) != nullptr; }
