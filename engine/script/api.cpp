#include "engine/script/api.h"

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/anim/commands.h"
#include "engine/assets/commands.h"
#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/audio/sound.h"
#include "engine/bodies/body.h"
#include "engine/bodies/commands.h"
#include "engine/command_list.h"
#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/platform/platform.h"
#include "engine/dynamics/controller.h"
#include "engine/dynamics/joint.h"
#include "engine/dynamics/vehicle.h"
#include "engine/effects/emitter.h"
#include "engine/models/model.h"
#include "engine/pick/pick.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/commands.h"
#include "engine/render/light.h"
#include "engine/scene/commands.h"
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"
#include "engine/script/commands.h"
#include "engine/script/lists.h"
#include "engine/script/lua.h"
#include "engine/script/member_calls.h"
#include "engine/sound/commands.h"
#include "engine/sound/source.h"
#include "engine/terrain/terrain.h"

namespace {

using vtscript::Fail;

// Value types cross as objects of their own, so a script can keep and change
// them. Scripts make and drop them at a high rate (every vector result), so
// they come from a free list rather than the general heap.
struct TValueBox : TObject {
  // A heap copy, for a value that something outside the script keeps.
  virtual TObject* Clone() const = 0;
  // Takes the value of another box of the same type (others are ignored).
  virtual void Assign(const TObject* other) = 0;
};

template <class T>
struct TBox final : TValueBox {
  T value{};
  TObject* Clone() const override {
    auto* copy = new TBox;
    copy->value = value;
    return copy;
  }
  void Assign(const TObject* other) override {
    if (auto* box = dynamic_cast<const TBox*>(other)) value = box->value;
  }
  static void* operator new(size_t size) {
    auto& pool = Pool();
    if (!pool.empty()) {
      void* p = pool.back();
      pool.pop_back();
      return p;
    }
    return ::operator new(size);
  }
  static void operator delete(void* p) {
    auto& pool = Pool();
    if (pool.size() < 4096)
      pool.push_back(p);
    else
      ::operator delete(p);
  }
  // Never destroyed: a box may be freed during static destruction, and the
  // pooled blocks stay reachable rather than read as lost at exit.
  static std::vector<void*>& Pool() {
    static auto* pool = new std::vector<void*>;
    return *pool;
  }
};

template <class T>
inline constexpr bool kIsValue = std::is_same_v<T, TVec2> || std::is_same_v<T, TVec3> || std::is_same_v<T, TVec4> ||
                                 std::is_same_v<T, TQuat> || std::is_same_v<T, TMat3> || std::is_same_v<T, TMat4> ||
                                 std::is_same_v<T, TPlane> || std::is_same_v<T, TLine> || std::is_same_v<T, TAABB>;

// The C++ type that stands for a class in the engine: the box of a value.
template <class T>
using TStored = std::conditional_t<kIsValue<T>, TBox<T>, T>;

// dynamic_cast with a one-entry cache per target type: a script calls the
// same kind of object over and over, and an object of one dynamic type always
// sits at the same offset in its base.
template <class C>
C* CastTo(TObject* o) {
  static const std::type_info* hitType = nullptr;
  static std::ptrdiff_t hitOffset = 0;
  const std::type_info* type = &typeid(*o);
  if (type == hitType) return reinterpret_cast<C*>(reinterpret_cast<char*>(o) + hitOffset);
  C* c = dynamic_cast<C*>(o);
  if (c) {
    hitType = type;
    hitOffset = reinterpret_cast<char*>(c) - reinterpret_cast<char*>(o);
  }
  return c;
}

// ---- classes ------------------------------------------------------------

struct Object {};  // the root class of the class rows

struct TScriptClass {
  std::string name;
  int base;  // -1 for the root
  bool (*is)(TObject*);
  std::type_index type;
};

std::vector<TScriptClass>& Classes() {
  static std::vector<TScriptClass> classes{{"Object", -1, [](TObject*) { return true; }, typeid(Object)}};
  return classes;
}

int ClassIndex(const std::string& name) {
  const auto& classes = Classes();
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i].name == name) return static_cast<int>(i);
  return -1;
}

int ClassIndex(std::type_index type) {
  const auto& classes = Classes();
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i].type == type) return static_cast<int>(i);
  return -1;
}

template <class T, class Base>
void AddClass(const char* name) {
  if (ClassIndex(name) >= 0) return;
  Classes().push_back(
      {name, ClassIndex(typeid(Base)), [](TObject* o) { return CastTo<TStored<T>>(o) != nullptr; }, typeid(T)});
}

int Depth(int c) {
  int d = 0;
  for (; c > 0; c = Classes()[c].base) ++d;
  return d;
}

// The nearest exposed class of an object, cached by its dynamic type.
int ClassOf(TObject* o) {
  static const std::type_info* lastType = nullptr;
  static int lastClass = 0;
  const std::type_info* type = &typeid(*o);
  if (type == lastType) return lastClass;
  static std::unordered_map<std::type_index, int> cache;
  auto it = cache.find(*type);
  int best = 0;
  if (it != cache.end()) {
    best = it->second;
  } else {
    for (size_t i = 1; i < Classes().size(); ++i)
      if (Classes()[i].is(o) && Depth(static_cast<int>(i)) > Depth(best)) best = static_cast<int>(i);
    cache.emplace(*type, best);
  }
  lastType = type;
  lastClass = best;
  return best;
}

template <class T>
const char* ClassName() {
  const int c = ClassIndex(typeid(T));
  return c >= 0 ? Classes()[c].name.c_str() : "object";
}

// ---- script values of objects ----------------------------------------

// Registry keys: addresses, so a lookup hashes no string.
// Per class (index + 1): the metatable of counted objects.
char kObjectMetas;
char kObjectCache;
char kMembers;

void PushRegistry(lua_State* L, char* key) {
  lua_pushlightuserdata(L, key);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// The userdata of an engine object. Scripts can make no userdata with these
// marks (newproxy makes empty ones), so the marks identify ours without a
// metatable lookup.
constexpr uint32_t kObjectMark = 0x56544f42;
constexpr uint32_t kValueMark = 0x56544f56;
struct TUserdata {
  TObject* object;
  uint32_t mark;
  // The class index whose metatable the userdata carries: a metamethod
  // handed a userdata of another class (or of no class) refuses it by one
  // compare.
  int32_t cls;
  // For a value read from a writable field of an object: that field (a
  // TField); the object is the first entry of the value's environment.
  const void* link;
};

// A value the script made or received holds its box in place, with no
// reference count to drop: its metatable has no finaliser, which is most of
// what a vector result costs. Such a box never leaves the script: whatever
// keeps an object gets a heap copy (PromoteValue).
template <class T>
struct TValueUserdata {
  TUserdata head;
  TBox<T> box;
};

TUserdata* UserdataAt(lua_State* L, int index) {
  // A light userdata has no length, so it fails the size test too.
  auto* u = static_cast<TUserdata*>(lua_touserdata(L, index));
  if (!u || lua_objlen(L, index) < sizeof(TUserdata)) return nullptr;
  return u->mark == kObjectMark || u->mark == kValueMark ? u : nullptr;
}

void PushNewUserdata(lua_State* L, TObject* object);

// The registry key of a value class's metatable (without finaliser): the
// address of its class row, so a push costs one lookup. Types without a row
// answer the root members.
void* ValueMetaKey(int c) { return &Classes()[c]; }
template <class T>
int ValueClass() {
  static const int c = std::max(ClassIndex(typeid(T)), 0);
  return c;
}
template <class T>
void* ValueMetaKey() {
  static void* const key = ValueMetaKey(ValueClass<T>());
  return key;
}

// A value is a new object no script has seen: it bypasses the cache.
template <class T>
void PushValue(lua_State* L, const T& v) {
  auto* u = static_cast<TValueUserdata<T>*>(lua_newuserdata(L, sizeof(TValueUserdata<T>)));
  ::new (static_cast<void*>(&u->box)) TBox<T>;
  u->box.value = v;
  u->head.object = &u->box;
  u->head.mark = kValueMark;
  u->head.cls = ValueClass<T>();
  u->head.link = nullptr;
  lua_pushlightuserdata(L, ValueMetaKey<T>());
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, -2);
}

// Replaces an in-place value at the index by a counted heap copy, so that the
// engine may keep the object it reads there.
TUserdata* PromoteValue(lua_State* L, int index, TUserdata* u) {
  if (!u || u->mark != kValueMark) return u;
  if (index < 0) index = lua_gettop(L) + index + 1;
  PushNewUserdata(L, static_cast<TValueBox*>(u->object)->Clone());
  lua_replace(L, index);
  return static_cast<TUserdata*>(lua_touserdata(L, index));
}

// ---- argument conversions --------------------------------------------

// How a parameter reads a missing or nil argument. A missing number or text
// is zero or ""; the declared default stands only where the script rules keep
// it (engine/script/rules.def).
struct TDefault {
  bool present = false;  // the command declares a default
  double number = 0;
  std::string text;
  int integer = 0;               // number rounded once, for integer parameters
  bool keep = false;             // a missing argument takes the declared default
  bool nullable = false;         // nil or a missing object is null
  bool freed = false;            // a freed entity is passed on rather than refused
  bool emptyCallRaises = false;  // a call with no arguments at all refuses a missing object here
};

int RoundToInt(double v);

TDefault ParseDefault(const char* text) {
  TDefault d;
  if (!text) return d;
  d.present = true;
  std::string t = text;
  if (t == "kNaN") {
    d.number = std::nan("");
  } else if (t == "true") {
    d.number = 1;
  } else if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    d.text = t.substr(1, t.size() - 2);
  } else {
    char* end = nullptr;
    d.number = std::strtod(t.c_str(), &end);
    // nullptr, false and expressions the binder cannot read stand for zero.
    if (end == t.c_str()) d.number = 0;
  }
  d.integer = RoundToInt(d.number);
  return d;
}

// Numbers round to the nearest integer, halves to the even neighbour.
int RoundToInt(double v) {
  if (!(v == v)) return 0;
  double r = std::nearbyint(v);
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}

// Arguments typed TFilePath or TSavePath name a file: what a script names is
// checked against its state's path rules and handed on resolved.
enum class TPathKind : unsigned char { None, Read, Save };

TPathKind PathKindOf(const TCommandArg& a) {
  const std::string type = a.type;
  return type == "TFilePath" ? TPathKind::Read : type == "TSavePath" ? TPathKind::Save : TPathKind::None;
}

std::string ScriptPath(lua_State* L, const std::string& path, TPathKind kind, int index) {
  static const TScriptPathRules none;
  const TScriptPathRules* rules = ScriptPathRulesOf(L);
  std::string error;
  std::string resolved = kind == TPathKind::Save ? ScriptSavePath(path, rules ? *rules : none, error)
                                                 : ScriptReadPath(path, rules ? *rules : none, error);
  if (!error.empty()) Fail("Path at index (%d) %s", index, error.c_str());
  if (kind == TPathKind::Read) {
    // Such files are converted by outside programs, which a script may not start.
    const std::string found = path.rfind("abstract::", 0) == 0 ? AbstractPath(path) : resolved;
    for (const std::string& ext : {ToLower(ExtractExt(path)), ToLower(ExtractExt(found))})
      if (ext == "fbx" || ext == "dae")
        Fail(
            "Path at index (%d) names a \".%s\" file, whose conversion starts an outside program; a script "
            "starts none.",
            index, ext.c_str());
  }
  return resolved;
}

template <class T>
using TPlain = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
constexpr bool IsObjectPointer() {
  if constexpr (std::is_pointer_v<T>)
    return std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;
  else
    return false;
}

// A callback parameter cannot come from a script: it is always null.
template <class T>
constexpr bool IsCallback() {
  if constexpr (std::is_pointer_v<T>)
    return std::is_function_v<std::remove_pointer_t<T>>;
  else
    return false;
}

// A pointer to a value type is an optional value: nil gives null.
template <class T>
constexpr bool IsValuePointer() {
  if constexpr (std::is_pointer_v<T>)
    return kIsValue<std::remove_cv_t<std::remove_pointer_t<T>>>;
  else
    return false;
}

template <class T>
constexpr bool Bindable() {
  using P = TPlain<T>;
  return IsCallback<P>() || IsValuePointer<P>() || std::is_same_v<P, int> || std::is_same_v<P, bool> ||
         std::is_same_v<P, float> || std::is_same_v<P, double> || std::is_same_v<P, std::string> || kIsValue<P> ||
         IsObjectPointer<P>() || std::is_same_v<P, std::vector<int>>;
}

template <class R>
constexpr bool ReturnBindable() {
  if constexpr (std::is_void_v<R>) {
    return true;
  } else {
    using P = TPlain<R>;
    if constexpr (requires(P r) { r.get(); }) {
      return IsObjectPointer<decltype(std::declval<P>().get())>();
    } else if constexpr (requires(P r) { r.has_value(); }) {
      return kIsValue<TPlain<decltype(*std::declval<P>())>>;
    } else {
      return Bindable<R>();
    }
  }
}

template <class T>
TPlain<T> ReadArg(lua_State* L, int i, const TDefault& def, TPathKind pathKind) {
  using P = TPlain<T>;
  const bool missing = i > lua_gettop(L);
  if constexpr (std::is_same_v<P, int> || std::is_same_v<P, bool>) {
    if (missing) return static_cast<P>(def.keep ? def.integer : 0);
    return static_cast<P>(ScriptInteger(L, i));
  } else if constexpr (std::is_floating_point_v<P>) {
    if (missing) return static_cast<P>(def.keep ? def.number : 0);
    return static_cast<P>(lua_tonumber(L, i));
  } else if constexpr (std::is_same_v<P, std::string>) {
    std::string s = def.keep ? def.text : std::string();
    if (!missing) {
      size_t n = 0;
      const char* c = lua_isstring(L, i) ? lua_tolstring(L, i, &n) : "";
      s.assign(c, n);
    }
    if (pathKind != TPathKind::None) s = ScriptPath(L, s, pathKind, i);
    return s;
  } else if constexpr (IsCallback<P>()) {
    return nullptr;
  } else if constexpr (std::is_same_v<P, std::vector<int>>) {
    // A table read as an array of integers; nil or nothing is an empty one.
    P out;
    if (missing || lua_isnil(L, i)) return out;
    if (!lua_istable(L, i)) Fail("Value at index (%d) is not a table.", i);
    const size_t n = lua_objlen(L, i);
    out.reserve(n);
    for (size_t k = 1; k <= n; ++k) {
      lua_rawgeti(L, i, static_cast<int>(k));
      out.push_back(ScriptInteger(L, -1));
      lua_pop(L, 1);
    }
    return out;
  } else if constexpr (IsValuePointer<P>()) {
    using V = std::remove_cv_t<std::remove_pointer_t<P>>;
    if (missing || lua_isnil(L, i)) return nullptr;
    TUserdata* u = UserdataAt(L, i);
    if (!u) Fail("Value at index (%d) is not an object.", i);
    auto* box = u->object ? CastTo<TBox<V>>(u->object) : nullptr;
    if (!box) Fail("Value at index (%d) is not a %s.", i, ClassName<V>());
    return &box->value;  // the userdata keeps the box alive during the call
  } else if constexpr (kIsValue<P>) {
    // A value the command reads cannot be null.
    if (missing) Fail("Invalid index (%d)", i);
    TUserdata* u = UserdataAt(L, i);
    if (!u) Fail("Value at index (%d) is not an object.", i);
    auto* box = u->object ? CastTo<TBox<P>>(u->object) : nullptr;
    if (!box) Fail("Value at index (%d) is not a %s.", i, ClassName<P>());
    return box->value;
  } else {
    static_assert(IsObjectPointer<P>());
    using O = std::remove_cv_t<std::remove_pointer_t<P>>;
    if (missing) {
      // Called with nothing at all, a command of several parameters refuses
      // its first object that has no declared default.
      if (!def.nullable || (def.emptyCallRaises && !def.present && lua_gettop(L) == 0)) Fail("Invalid index (%d)", i);
      return nullptr;
    }
    if (lua_isnil(L, i)) {
      // Only a parameter the command can do without takes nil.
      if (!def.nullable) Fail("Value at index (%d) is nil, not an object.", i);
      return nullptr;
    }
    if constexpr (std::is_same_v<O, TObject>) {
      // A text where any object will do becomes a text object; the
      // userdata standing in the string's place keeps it during the call.
      if (lua_type(L, i) == LUA_TSTRING) {
        size_t n = 0;
        const char* c = lua_tolstring(L, i, &n);
        PushNewUserdata(L, new TScriptText(std::string(c, n)));
        lua_replace(L, i);
        return static_cast<TUserdata*>(lua_touserdata(L, i))->object;
      }
    }
    TUserdata* u = UserdataAt(L, i);
    if (!u) Fail("Value at index (%d) is not an object.", i);
    if (!u->object) Fail("Object at index (%d) was released.", i);
    u = PromoteValue(L, i, u);
    O* o = CastTo<O>(u->object);
    if (!o) Fail("Object at index (%d) is of the wrong class.", i);
    if constexpr (std::is_base_of_v<TEntity, O>) {
      if (!o->valid && !def.freed) Fail("Entity at index (%d) was freed.", i);
    } else if constexpr (requires { o->valid; }) {
      if (!o->valid) Fail("Object at index (%d) was freed.", i);
    }
    return o;
  }
}

template <class R>
void PushResult(lua_State* L, R&& r) {
  using P = TPlain<R>;
  if constexpr (std::is_same_v<P, bool>)
    lua_pushnumber(L, r ? 1 : 0);
  else if constexpr (std::is_arithmetic_v<P>)
    lua_pushnumber(L, static_cast<lua_Number>(r));
  else if constexpr (std::is_same_v<P, std::string>)
    lua_pushlstring(L, r.data(), r.size());
  else if constexpr (std::is_same_v<P, std::vector<int>>) {
    lua_createtable(L, static_cast<int>(r.size()), 0);
    for (size_t k = 0; k < r.size(); ++k) {
      lua_pushnumber(L, r[k]);
      lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
  } else if constexpr (kIsValue<P>)
    PushValue(L, r);
  else if constexpr (requires(P p) { p.has_value(); }) {
    if (r)
      PushValue(L, *r);
    else
      lua_pushnil(L);
  } else if constexpr (requires(P p) { p.get(); }) {
    PushScriptObject(L, r.get());
  } else if constexpr (std::is_same_v<P, TObject*> || std::is_same_v<P, const TObject*>) {
    // A text object crosses back as the text.
    if (const TScriptText* t = r ? CastTo<TScriptText>(const_cast<TObject*>(r)) : nullptr)
      lua_pushlstring(L, t->text.data(), t->text.size());
    else
      PushScriptObject(L, const_cast<TObject*>(r));
  } else {
    PushScriptObject(L, const_cast<TObject*>(static_cast<const TObject*>(r)));
  }
}

// ---- entries -----------------------------------------------------------

// One entry of the registration list: a global function (className empty) or
// a method, with the native function that performs the call.
struct TEntry {
  std::string className;
  std::string name;
  bool ownsResult = false;  // the result arrives with the caller's reference
  virtual ~TEntry() = default;
  virtual void Run(lua_State* L) = 0;  // pushes exactly one result
};

int EntryFunction(lua_State* L) {
  auto* entry = static_cast<TEntry*>(lua_touserdata(L, lua_upvalueindex(1)));
  char error[320];
  error[0] = 0;
  {
    TNativeFrame frame(L);
    try {
      entry->Run(L);
    } catch (const std::exception& e) {
      std::snprintf(error, sizeof error, "%s", e.what());
    }
  }
  if (!error[0]) RaiseIfOverMemory(L);
  if (error[0]) {
    luaL_where(L, 1);
    lua_pushstring(L, error);
    lua_concat(L, 2);
    return lua_error(L);
  }
  return 1;
}

template <class R, class... A>
struct TFunctionEntry final : TEntry {
  R (*fn)(A...);
  TDefault defaults[sizeof...(A) + 1];
  TPathKind pathKind[sizeof...(A) + 1] = {};

  void Run(lua_State* L) override { Call(L, std::index_sequence_for<A...>{}); }

  template <size_t... I>
  void Call(lua_State* L, std::index_sequence<I...>) {
    // Braces read the arguments left to right.
    std::tuple<TPlain<A>...> values{ReadArg<A>(L, static_cast<int>(I) + 1, defaults[I], pathKind[I])...};
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, values);
      lua_pushnumber(L, 0);
    } else if constexpr (IsObjectPointer<R>()) {
      R result = std::apply(fn, values);
      if (!ownsResult || !result) {
        PushResult(L, result);
        return;
      }
      // The script value holds its own reference; the creator's goes now.
      PushResult(L, result);
      result->Release();
    } else {
      PushResult(L, std::apply(fn, values));
    }
  }
};

// The commands of owned.def; naming each one also checks that it exists.
bool OwnsResult(const std::string& name) {
  static const std::set<std::string> owned{
#define VT_SCRIPT_OWNED_RESULT(command) (static_cast<void>(&command), #command),
#include "engine/script/owned.def"
#undef VT_SCRIPT_OWNED_RESULT
  };
  return owned.count(name) > 0;
}

std::vector<std::unique_ptr<TEntry>>& Entries() {
  static std::vector<std::unique_ptr<TEntry>> entries;
  return entries;
}

// Commands that run outside programs; a script must never start them.
// In their place a script finds a function that raises an error saying so.
bool Withheld(const std::string& name) {
  return name == "ConvertFBXToGMF" || name == "ConvertDAEToGMF" || name == "MakeFPSGame";
}

// The script rules of one parameter of a global function, from rules.def.
struct TArgumentRule {
  const char* command;
  const char* parameter;
  const char* kind;  // "nil" or "default"
  const char* reason;
};

const std::vector<TArgumentRule>& ArgumentRules() {
  static const std::vector<TArgumentRule> rules{
#define VT_SCRIPT_TAKES_NIL(command, parameter, reason) {#command, #parameter, "nil", reason},
#define VT_SCRIPT_KEEPS_DEFAULT(command, parameter, reason) {#command, #parameter, "default", reason},
#include "engine/script/rules.def"
#undef VT_SCRIPT_TAKES_NIL
#undef VT_SCRIPT_KEEPS_DEFAULT
  };
  return rules;
}

bool HasRule(const char* command, const char* parameter, const char* kind) {
  for (const TArgumentRule& r : ArgumentRules())
    if (std::strcmp(r.command, command) == 0 && std::strcmp(r.parameter, parameter) == 0 &&
        std::strcmp(r.kind, kind) == 0)
      return true;
  return false;
}

template <class R, class... A>
void AddEntry(const char* className, const char* name, R (*fn)(A...), const std::vector<TCommandArg>* args) {
  if constexpr ((Bindable<A>() && ...) && ReturnBindable<R>()) {
    for (const auto& e : Entries())
      if (e->className == className && e->name == name) return;  // the first one stays
    auto entry = std::make_unique<TFunctionEntry<R, A...>>();
    entry->className = className;
    entry->name = name;
    entry->fn = fn;
    entry->ownsResult = OwnsResult(name);
    if (args)
      for (size_t i = 0; i < args->size() && i < sizeof...(A); ++i) {
        const TCommandArg& a = (*args)[i];
        TDefault& d = entry->defaults[i];
        d = ParseDefault(a.defaultValue);
        entry->pathKind[i] = PathKindOf(a);
        // A trailing parent is optional, as if it declared null.
        if (std::string(a.name) == "parent" && i + 1 == args->size()) d.present = true;
        // A parent, a space given as a const entity, or an object the
        // command declares null for may be none.
        const std::string type = a.type;
        d.nullable = d.present || std::string(a.name) == "parent" ||
                     (type.rfind("const ", 0) == 0 && type.back() == '*') || HasRule(name, a.name, "nil");
        d.keep = HasRule(name, a.name, "default");
        // The one question a script must be able to ask of a freed entity.
        d.freed = std::string(name) == "EntityExists";
        d.emptyCallRaises = sizeof...(A) >= 2;
      }
    Entries().push_back(std::move(entry));
  }
}

// ---- methods ------------------------------------------------------------

// The object a method runs on: argument 1, of the method's class. Anything
// else is refused: nothing runs on null or on a freed entity.
template <class C>
C& SelfAt(lua_State* L) {
  if (lua_gettop(L) < 1) Fail("Invalid index (%d)", 1);
  TUserdata* u = UserdataAt(L, 1);
  if (!u)
    Fail(lua_isnil(L, 1) ? "Value at index (%d) is nil, not an object." : "Value at index (%d) is not an object.", 1);
  if (!u->object) Fail("Object at index (%d) was released.", 1);
  auto* stored = CastTo<TStored<C>>(u->object);
  if (!stored) Fail("Object at index (%d) is of the wrong class.", 1);
  if constexpr (kIsValue<C>) {
    return stored->value;
  } else {
    if constexpr (std::is_base_of_v<TEntity, C>) {
      if (!stored->valid) Fail("Entity at index (%d) was freed.", 1);
    } else if constexpr (requires { stored->valid; }) {
      if (!stored->valid) Fail("Object at index (%d) was freed.", 1);
    }
    // A resource handle made by its constructor holds nothing to work on.
    if constexpr (requires { stored->reference; } && !std::is_base_of_v<TEntity, C>) {
      if (!stored->reference) Fail("Object at index (%d) holds no resource.", 1);
    }
    return *stored;
  }
}

template <class C, class R, class... A>
struct TMethodEntry final : TEntry {
  R (*fn)(C&, A...);
  TDefault defaults[sizeof...(A) + 1];
  TPathKind pathKind[sizeof...(A) + 1] = {};

  void Run(lua_State* L) override { Call(L, std::index_sequence_for<A...>{}); }

  template <size_t... I>
  void Call(lua_State* L, std::index_sequence<I...>) {
    C& self = SelfAt<C>(L);
    std::tuple<C&, TPlain<A>...> values{self, ReadArg<A>(L, static_cast<int>(I) + 2, defaults[I], pathKind[I])...};
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, values);
      lua_pushnumber(L, 0);
    } else {
      PushResult(L, std::apply(fn, values));
    }
  }
};

template <class C, class R, class... A>
void AddMethod(const char* className, const char* name, R (*fn)(C&, A...), const std::vector<TCommandArg>& args) {
  static_assert((Bindable<A>() && ...) && ReturnBindable<R>(), "a member row a script cannot call");
  for (const auto& e : Entries())
    if (e->className == className && e->name == name) return;  // the first one stays
  auto entry = std::make_unique<TMethodEntry<C, R, A...>>();
  entry->className = className;
  entry->name = name;
  entry->fn = fn;
  for (size_t i = 0; i < args.size() && i < sizeof...(A); ++i) {
    TDefault& d = entry->defaults[i];
    d = ParseDefault(args[i].defaultValue);
    entry->pathKind[i] = PathKindOf(args[i]);
    const std::string type = args[i].type;
    d.nullable = d.present || (type.rfind("const ", 0) == 0 && type.back() == '*');
    // A member row declares a number only where zero would be useless (and
    // notes it): that default stands.
    d.keep = d.present;
  }
  Entries().push_back(std::move(entry));
}

// ---- fields ------------------------------------------------------------

struct TField {
  int (*get)(lua_State*, TObject*);              // pushes the value
  void (*set)(lua_State*, TObject*, int value);  // null: read-only
};

std::vector<std::tuple<std::string, std::string, TField>>& Fields() {
  static std::vector<std::tuple<std::string, std::string, TField>> fields;
  return fields;
}

void Field(const char* className, const char* name, TField f) {
  for (const auto& [c, n, _] : Fields())
    if (c == className && n == name) return;
  Fields().emplace_back(className, name, f);
}

// The object of a field's class; the member lookup has checked the class.
template <class T>
T& Self(TObject* o) {
  if constexpr (kIsValue<T>)
    return static_cast<TBox<T>*>(o)->value;
  else
    return *static_cast<T*>(o);
}

template <class T>
struct TIsArray : std::false_type {};
template <class T, size_t N>
struct TIsArray<T[N]> : std::true_type {};
template <class T, size_t N>
struct TIsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct TIsArray<std::vector<T>> : std::true_type {};

// A smart pointer to a value type (an optional value).
template <class P>
constexpr bool IsValueHolder() {
  if constexpr (requires(const P& p) { p.get(); })
    return kIsValue<std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const P&>().get())>>>;
  else
    return false;
}

// A field's value as a script value: arrays become tables (one dimension
// only), engine lists and sets become script lists (copies).
template <class T>
void PushField(lua_State* L, const T& v) {
  using P = TPlain<T>;
  if constexpr (TIsArray<P>::value) {
    using E = TPlain<decltype(v[0])>;
    if constexpr (TIsArray<E>::value) {
      Fail("UNSUPPORTED: Attempt to push multidimension array");
    } else {
      lua_createtable(L, static_cast<int>(std::size(v)), 0);
      int n = 0;
      for (const auto& e : v) {
        PushField(L, e);
        lua_rawseti(L, -2, ++n);
      }
    }
  } else if constexpr (
      requires { v.Snapshot(); } || requires { v.count(nullptr); }) {
    PushScriptObject(L, TScriptList::Of(v));
  } else if constexpr (std::is_pointer_v<P> && kIsValue<std::remove_cv_t<std::remove_pointer_t<P>>>) {
    if (v)
      PushValue(L, *v);
    else
      lua_pushnil(L);
  } else if constexpr (IsValueHolder<P>()) {
    if (v)
      PushValue(L, *v);
    else
      lua_pushnil(L);
  } else {
    PushResult(L, v);
  }
}

// The engine's list copies, for rows that want a list rather than an array.
template <class C>
TScriptList* ScriptListOf(const C& container) {
  return TScriptList::Of(container);
}

// Assigns a script value to a plain field.
template <class T>
void AssignField(lua_State* L, int i, T& field) {
  static const TDefault none;
  field = ReadArg<T>(L, i, none, TPathKind::None);
}

// ---- the generated classes and members --------------------------------------

void RegisterClasses() {
#define VT_SCRIPT_CLASS(cls, base, scriptName, constructor, description) AddClass<cls, base>(#scriptName);
#define VT_SCRIPT_METHOD(...)
#define VT_SCRIPT_FIELD(...)
#define VT_SCRIPT_FIELD_RW(...)
#define VT_SCRIPT_FIELD_SET(...)
#define VT_SCRIPT_NOTE(...)
#include "engine/script/members.def"
#undef VT_SCRIPT_CLASS
#undef VT_SCRIPT_METHOD
#undef VT_SCRIPT_FIELD
#undef VT_SCRIPT_FIELD_RW
#undef VT_SCRIPT_FIELD_SET
#undef VT_SCRIPT_NOTE
}

// Each row becomes a method entry (a function of the object and the row's
// parameters running its call) or a field (a getter, and a setter when the
// row is writable).
#define VT_SCRIPT_PARAM(type, name, ...) type name
#define VT_SCRIPT_FIELD_GET(cls, expr)         \
  [](lua_State* L, TObject* o) {               \
    [[maybe_unused]] cls& self = Self<cls>(o); \
    PushField(L, expr);                        \
    return 1;                                  \
  }
#define VT_SCRIPT_FIELD_VALUE(type, name)                                    \
  static const TDefault nullable{true, 0, "", 0, false, true, false, false}; \
  type name = ReadArg<type>(L, i, nullable, TPathKind::None)

void RegisterMembers() {
#define VT_SCRIPT_CLASS(...)
#define VT_SCRIPT_METHOD(cls, ret, name, description, call, ...)                                                      \
  AddMethod<cls>(                                                                                                     \
      ClassName<cls>(), #name,                                                                                        \
      +[]([[maybe_unused]] cls& self __VA_OPT__(, VT_CMD_MAP(VT_SCRIPT_PARAM, __VA_ARGS__))) -> ret { return call; }, \
      {VT_CMD_MAP(VT_CMD_ARG_INFO, __VA_ARGS__)});
#define VT_SCRIPT_FIELD(cls, name, description, expr) \
  Field(ClassName<cls>(), #name, {VT_SCRIPT_FIELD_GET(cls, expr), nullptr});
#define VT_SCRIPT_FIELD_RW(cls, name, description, expr)                                                \
  Field(ClassName<cls>(), #name, {VT_SCRIPT_FIELD_GET(cls, expr), [](lua_State* L, TObject* o, int i) { \
                                    cls& self = Self<cls>(o);                                           \
                                    AssignField(L, i, expr);                                            \
                                  }});
#define VT_SCRIPT_FIELD_SET(cls, name, description, expr, param, call)                                  \
  Field(ClassName<cls>(), #name, {VT_SCRIPT_FIELD_GET(cls, expr), [](lua_State* L, TObject* o, int i) { \
                                    cls& self = Self<cls>(o);                                           \
                                    VT_SCRIPT_FIELD_VALUE param;                                        \
                                    call;                                                               \
                                  }});
#define VT_SCRIPT_NOTE(...)
#include "engine/script/members.def"
#undef VT_SCRIPT_CLASS
#undef VT_SCRIPT_METHOD
#undef VT_SCRIPT_FIELD
#undef VT_SCRIPT_FIELD_RW
#undef VT_SCRIPT_FIELD_SET
#undef VT_SCRIPT_NOTE
}

// ---- the object metatable ----------------------------------------------

// Pushes the member `key` of class c or its bases; nil when none has it.
// With fieldsOnly, methods are passed over.
void FindMember(lua_State* L, int membersIndex, int c, int key, bool fieldsOnly) {
  for (; c >= 0; c = Classes()[c].base) {
    lua_rawgeti(L, membersIndex, c + 1);
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, key);
      lua_rawget(L, -2);
      lua_remove(L, -2);
      if (!lua_isnil(L, -1) && (!fieldsOnly || lua_islightuserdata(L, -1))) return;
      lua_pop(L, 1);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_pushnil(L);
}

// Raises a binding error as a Lua error with the caller's place; the text is
// copied first, since lua_error leaves C++ frames without unwinding them.
int RaiseError(lua_State* L, const char* text) {
  luaL_where(L, 1);
  lua_pushstring(L, text);
  lua_concat(L, 2);
  return lua_error(L);
}

// The userdata a metamethod of a class's metatable runs on: one of ours
// that carries that metatable (its class index is upvalue `classUpvalue`).
// Anything else, a table, an empty proxy, an object or value of another
// class, was handed over by hand and is refused.
TUserdata* MetaSelf(lua_State* L, int classUpvalue, const char* what) {
  TUserdata* u = UserdataAt(L, 1);
  if (!u || u->cls != static_cast<int32_t>(lua_tointeger(L, lua_upvalueindex(classUpvalue)))) {
    char text[96];
    std::snprintf(text, sizeof text, "Value at index (1) is not an object of this class for %s.", what);
    RaiseError(L, text);
  }
  return u;
}

// A value read from a writable field of the object at 1 (on top of the
// stack) stays tied to that field: the value's environment holds the object
// (one table per object, kept as the object's own environment), the value
// the field, so that a component write reaches the object.
void TieValue(lua_State* L, const TField* f) {
  TUserdata* v = UserdataAt(L, -1);
  if (!v || v->mark != kValueMark) return;
  v->link = f;
  lua_getfenv(L, 1);
  lua_rawgeti(L, -1, 1);
  const bool own = lua_rawequal(L, -1, 1);
  lua_pop(L, 1);
  if (!own) {
    lua_pop(L, 1);
    lua_createtable(L, 1, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, 1);
    lua_pushvalue(L, -1);
    lua_setfenv(L, 1);
  }
  lua_setfenv(L, -2);
}

// Nothing is written into a freed entity.
bool FreedEntity(TObject* o) {
  const TEntity* e = CastTo<TEntity>(o);
  return e && !e->valid;
}

int ObjectIndex(lua_State* L) {
  TUserdata* u = MetaSelf(L, 2, "__index");
  if (lua_type(L, 2) == LUA_TSTRING && u->object) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (lua_isfunction(L, -1)) return 1;
    if (lua_islightuserdata(L, -1)) {
      auto* f = static_cast<TField*>(lua_touserdata(L, -1));
      lua_pop(L, 1);
      char error[320] = "";
      int pushed = -1;
      {
        TNativeFrame frame(L);
        try {
          pushed = f->get(L, u->object);
        } catch (const std::exception& e) {
          std::snprintf(error, sizeof error, "%s", e.what());
        }
      }
      if (pushed >= 0) {
        RaiseIfOverMemory(L);
      }
      if (pushed < 0) return RaiseError(L, error);
      if (f->set && u->mark == kObjectMark) TieValue(L, f);
      return pushed;
    }
  }
  return RaiseError(L, "Index for object is not a valid field or method.");
}

int ObjectNewIndex(lua_State* L) {
  TUserdata* u = MetaSelf(L, 2, "__newindex");
  if (lua_type(L, 2) == LUA_TSTRING && u->object) {
    FindMember(L, lua_upvalueindex(1), ClassOf(u->object), 2, true);
    if (lua_islightuserdata(L, -1)) {
      auto* f = static_cast<TField*>(lua_touserdata(L, -1));
      lua_pop(L, 1);
      // A value tied to a field of an object: the object, kept alive by the
      // value's environment while the value is on the stack.
      TObject* owner = nullptr;
      if (u->link) {
        lua_getfenv(L, 1);
        lua_rawgeti(L, -1, 1);
        const TUserdata* o = UserdataAt(L, -1);
        if (o && o->mark == kObjectMark) owner = o->object;
        lua_pop(L, 2);
        if (!owner) return RaiseError(L, "The object this value was read from was released.");
      }
      const auto* tie = static_cast<const TField*>(u->link);
      char error[320] = "";
      if (!f->set) {
        std::snprintf(error, sizeof error, "Field \"%s\" is read-only.", lua_tostring(L, 2));
      } else if (FreedEntity(owner ? owner : u->object)) {
        std::snprintf(error, sizeof error, "Entity at index (1) was freed.");
      } else {
        {
          TNativeFrame frame(L);
          try {
            if (owner) {
              // The field may have changed since the value was read: the
              // other components come from it as it is now.
              tie->get(L, owner);
              if (const TUserdata* now = UserdataAt(L, -1); now && now->mark == kValueMark)
                static_cast<TValueBox*>(u->object)->Assign(now->object);
              lua_pop(L, 1);
            }
            f->set(L, u->object, 3);
            if (owner) tie->set(L, owner, 1);
          } catch (const std::exception& e) {
            std::snprintf(error, sizeof error, "%s", e.what());
          }
        }
        if (!error[0]) {
          RaiseIfOverMemory(L);
          return 0;
        }
      }
      return RaiseError(L, error);
    }
  }
  return RaiseError(L, "Index for object is not a valid field or method.");
}

int ObjectGC(lua_State* L) {
  // Only a counted object's own userdata holds a reference to drop; a value
  // box lives inside its userdata and goes with it. Checked before the native
  // frame opens, since a refusal leaves by a Lua error.
  TUserdata* u = MetaSelf(L, 1, "__gc");
  if (u->mark != kObjectMark) return RaiseError(L, "Value at index (1) is not an object of this class for __gc.");
  // The release may run engine code that calls scripts (a model's "Kill").
  TNativeFrame frame(L);
  if (TObject* o = std::exchange(u->object, nullptr)) o->Release();
  return 0;
}

std::string TextOf(TObject* o) {
  const int c = ClassOf(o);
  const std::string& name = Classes()[c].name;
  if (name == "TVec2") return Self<TVec2>(o).ToString();
  if (name == "TVec3") return Self<TVec3>(o).ToString();
  if (name == "TVec4") return Self<TVec4>(o).ToString();
  if (name == "TQuat") return Self<TQuat>(o).ToString();
  if (name == "TMat3") return Self<TMat3>(o).ToString();
  if (name == "TMat4") return Self<TMat4>(o).ToString();
  if (name == "TPlane") return Self<TPlane>(o).ToString();
  if (name == "TAABB") return Self<TAABB>(o).ToString();
  char text[64];
  std::snprintf(text, sizeof text, "%s %p", c > 0 ? name.c_str() : "Object", static_cast<void*>(o));
  return text;
}

// Objects have no order of their own beyond identity; compare addresses.
int CompareObjects(TObject* a, TObject* b) { return a < b ? -1 : a > b ? 1 : 0; }

int ObjectToString(lua_State* L) {
  const int n = lua_gettop(L);
  if (n == 0) return luaL_error(L, "No instance for call to Object#ToString");
  if (n > 1) return luaL_error(L, "Too many arguments (%d for 0) to Object#ToString", n - 1);
  TUserdata* u = UserdataAt(L, 1);
  if (!u || !u->object) return luaL_error(L, "Value at index (1) is not an object.");
  TNativeFrame frame(L);
  const std::string text = TextOf(u->object);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int ObjectCompare(lua_State* L) {
  const int n = lua_gettop(L);
  if (n == 0) return luaL_error(L, "No instance for call to Object#Compare");
  if (n == 1) return luaL_error(L, "Too few arguments (%d for 1) for Object#Compare", 0);
  if (n > 2) return luaL_error(L, "Too many arguments (%d for 1) for Object#Compare", n - 1);
  TUserdata* a = UserdataAt(L, 1);
  if (!a || !a->object) return luaL_error(L, "Value at index (1) is not an object.");
  if (!lua_isnil(L, 2) && !UserdataAt(L, 2)) return luaL_error(L, "Value at index (2) is not an object.");
  TUserdata* b = UserdataAt(L, 2);
  lua_pushnumber(L, CompareObjects(a->object, b ? b->object : nullptr));
  return 1;
}

// Every object answers SendMessage; the entity classes have their own, which
// deliver the message. For other objects it checks its arguments and does
// nothing.
int ObjectSendMessage(lua_State* L) {
  TUserdata* u = UserdataAt(L, 1);
  if (!u || !u->object) return RaiseError(L, "Value at index (1) is not an object.");
  if (lua_gettop(L) > 4) return RaiseError(L, "Too many arguments for Object#SendMessage");
  if (!lua_isnoneornil(L, 3) && !UserdataAt(L, 3)) return RaiseError(L, "Value at index (3) is not an object.");
  lua_pushnumber(L, 0);
  return 1;
}

int ObjectLess(lua_State* L) {
  TUserdata *a = UserdataAt(L, 1), *b = UserdataAt(L, 2);
  if (!a || !b) return luaL_error(L, "attempt to compare an object with a non-object");
  lua_pushboolean(L, CompareObjects(a->object, b->object) < 0);
  return 1;
}

int ObjectLessEqual(lua_State* L) {
  TUserdata *a = UserdataAt(L, 1), *b = UserdataAt(L, 2);
  if (!a || !b) return luaL_error(L, "attempt to compare an object with a non-object");
  lua_pushboolean(L, CompareObjects(a->object, b->object) <= 0);
  return 1;
}

int ObjectToStringMeta(lua_State* L) {
  TUserdata* u = MetaSelf(L, 1, "__tostring");
  TNativeFrame frame(L);
  const std::string text = u->object ? TextOf(u->object) : "released object";
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Constructors: a new object of the class as its default construction leaves it.
template <class T>
int Construct(lua_State* L) {
  if constexpr (kIsValue<T>) {
    PushValue(L, T{});
  } else if constexpr (std::is_same_v<T, TLua>) {
    // A state made by a script belongs to its maker's family (limits, paths).
    char error[160] = "";
    {
      TNativeFrame frame(L);
      std::string why;
      if (TLua* lua = TLua::NewFromScript(L, why))
        PushScriptObject(L, lua);
      else
        std::snprintf(error, sizeof error, "%s", why.c_str());
    }
    if (error[0]) return RaiseError(L, error);
    RaiseIfOverMemory(L);
  } else {
    PushScriptObject(L, new T);
  }
  return 1;
}

struct TConstructor {
  const char* name;
  lua_CFunction function;
};

template <class T>
void AddConstructor(std::vector<TConstructor>& list, const char* name) {
  if constexpr (kIsValue<T> || requires { new T; })
    if (std::string(name) != "None") list.push_back({name, Construct<T>});
}

std::vector<TConstructor> Constructors() {
  std::vector<TConstructor> list;
#define VT_SCRIPT_CLASS(cls, base, scriptName, constructor, description) AddConstructor<cls>(list, #constructor);
#define VT_SCRIPT_METHOD(...)
#define VT_SCRIPT_FIELD(...)
#define VT_SCRIPT_FIELD_RW(...)
#define VT_SCRIPT_FIELD_SET(...)
#define VT_SCRIPT_NOTE(...)
#include "engine/script/members.def"
#undef VT_SCRIPT_CLASS
#undef VT_SCRIPT_METHOD
#undef VT_SCRIPT_FIELD
#undef VT_SCRIPT_FIELD_RW
#undef VT_SCRIPT_FIELD_SET
#undef VT_SCRIPT_NOTE
  return list;
}

// ---- application functions -------------------------------------------------

// Commands that start another program: a script gets an error instead.
int RefuseProcess(lua_State* L) {
  return luaL_error(L, "%s starts an outside program, which a script may not do.",
                    lua_tostring(L, lua_upvalueindex(1)));
}

// Collects the calling state's garbage, so that engine objects only scripts
// held are released now.
int ScriptGCCollect(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_pushnumber(L, 0);
  return 1;
}

// Lets go of a buffer now rather than at the next collection; the script
// value answers "released" from then on.
int ScriptFreeBuffer(lua_State* L) {
  TUserdata* u = UserdataAt(L, 1);
  if (!u) return RaiseError(L, "Value at index (1) is not an object.");
  if (!u->object) return RaiseError(L, "Object at index (1) was released.");
  if (!CastTo<TBuffer>(u->object)) return RaiseError(L, "Object at index (1) is of the wrong class.");
  TObject* object = std::exchange(u->object, nullptr);
  PushRegistry(L, &kObjectCache);
  lua_pushlightuserdata(L, object);
  lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  object->Release();
  lua_pushnumber(L, 0);
  return 1;
}

void BuildRegistrationList() {
  static bool built = false;
  if (built) return;
  built = true;
  RegisterClasses();
  VisitCommands([](const TCommandInfo& info, auto command) {
    if (info.kind == TCommandKind::Script && !Withheld(info.name)) AddEntry("", info.name, command, &info.args);
  });
  RegisterMembers();
}

void PushNewUserdata(lua_State* L, TObject* object) {
  auto* u = static_cast<TUserdata*>(lua_newuserdata(L, sizeof(TUserdata)));
  u->object = object;
  u->mark = kObjectMark;
  u->cls = ClassOf(object);
  u->link = nullptr;
  object->AddRef();
  PushRegistry(L, &kObjectMetas);
  lua_rawgeti(L, -1, u->cls + 1);
  lua_remove(L, -2);
  lua_setmetatable(L, -2);
}

}  // namespace

int ScriptInteger(lua_State* L, int index) {
  if (lua_isboolean(L, index)) return lua_toboolean(L, index) ? 1 : 0;
  return RoundToInt(lua_tonumber(L, index));  // numeric texts convert; other values give 0
}

void PushScriptValue(lua_State* L, const TVec3& value) { PushValue(L, value); }

TObject* ScriptObjectAt(lua_State* L, int index) {
  TUserdata* u = PromoteValue(L, index, UserdataAt(L, index));
  return u ? u->object : nullptr;
}

std::string ScriptClassName(TObject* object) {
  if (!object) return "";
  const int c = ClassOf(object);
  return c > 0 ? Classes()[c].name : "";
}

void PushScriptObject(lua_State* L, TObject* object) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  PushRegistry(L, &kObjectCache);
  lua_pushlightuserdata(L, object);
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1)) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  PushNewUserdata(L, object);
  lua_pushlightuserdata(L, object);
  lua_pushvalue(L, -2);
  lua_rawset(L, -4);
  lua_remove(L, -2);
}

void AddScriptFunction(lua_State* L, const char* name, int (*function)(lua_State*)) {
  lua_pushcfunction(L, function);
  lua_setglobal(L, name);
}

void InstallScriptApi(lua_State* L) {
  BuildRegistrationList();
  // The object cache, with weak values.
  lua_pushlightuserdata(L, &kObjectCache);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);

  // Each class's own members, by class index + 1; fields as light userdata
  // descriptors.
  lua_newtable(L);
  const int members = lua_gettop(L);
  auto classTable = [&](const std::string& className) {
    const int c = className.empty() ? 0 : ClassIndex(className);
    lua_rawgeti(L, members, c + 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_rawseti(L, members, c + 1);
    }
  };
  classTable("Object");
  lua_pushcfunction(L, ObjectToString);
  lua_setfield(L, -2, "ToString");
  lua_pushcfunction(L, ObjectCompare);
  lua_setfield(L, -2, "Compare");
  lua_pushcfunction(L, ObjectSendMessage);
  lua_setfield(L, -2, "SendMessage");
  lua_pop(L, 1);
  for (const auto& entry : Entries()) {
    lua_pushlightuserdata(L, entry.get());
    lua_pushcclosure(L, EntryFunction, 1);
    if (entry->className.empty()) {
      lua_setglobal(L, entry->name.c_str());
    } else {
      classTable(entry->className);
      lua_insert(L, -2);
      lua_setfield(L, -2, entry->name.c_str());
      lua_pop(L, 1);
    }
  }
  for (auto& [className, name, field] : Fields()) {
    classTable(className);
    lua_getfield(L, -1, name.c_str());
    const bool taken = !lua_isnil(L, -1);  // a method of that name came first
    lua_pop(L, 1);
    if (!taken) {
      lua_pushlightuserdata(L, &field);
      lua_setfield(L, -2, name.c_str());
    }
    lua_pop(L, 1);
  }
  // What a class answers, its own members and its bases' (the nearest wins),
  // in one table per class: a lookup is one table access.
  lua_newtable(L);
  const int answers = lua_gettop(L);
  for (size_t c = 0; c < Classes().size(); ++c) {
    lua_newtable(L);
    for (int k = static_cast<int>(c); k >= 0; k = Classes()[k].base) {
      lua_rawgeti(L, members, k + 1);
      if (lua_istable(L, -1)) {
        for (lua_pushnil(L); lua_next(L, -2);) {
          lua_pushvalue(L, -2);
          lua_rawget(L, -5);
          const bool nearer = !lua_isnil(L, -1);
          lua_pop(L, 1);
          if (nearer) {
            lua_pop(L, 1);
          } else {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -5);
          }
        }
      }
      lua_pop(L, 1);
    }
    lua_rawseti(L, answers, static_cast<int>(c) + 1);
  }
  lua_pushlightuserdata(L, &kMembers);
  lua_pushvalue(L, members);
  lua_rawset(L, LUA_REGISTRYINDEX);

  // One metatable per class, so that a lookup needs no class of its own: its
  // __index holds what the class answers. Counted objects have a finaliser;
  // values held in place have none.
  // The order operators are one function each for every class: Lua orders
  // two userdata only when both carry the same one.
  lua_pushcfunction(L, ObjectLess);
  const int less = lua_gettop(L);
  lua_pushcfunction(L, ObjectLessEqual);
  const int lessEqual = lua_gettop(L);
  lua_pushlightuserdata(L, &kObjectMetas);
  lua_newtable(L);
  for (bool counted : {true, false}) {
    for (size_t c = 0; c < Classes().size(); ++c) {
      if (!counted) lua_pushlightuserdata(L, ValueMetaKey(static_cast<int>(c)));
      lua_newtable(L);
      lua_rawgeti(L, answers, static_cast<int>(c) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(c));
      lua_pushcclosure(L, ObjectIndex, 2);
      lua_setfield(L, -2, "__index");
      lua_pushvalue(L, members);
      lua_pushinteger(L, static_cast<lua_Integer>(c));
      lua_pushcclosure(L, ObjectNewIndex, 2);
      lua_setfield(L, -2, "__newindex");
      if (counted) {
        lua_pushinteger(L, static_cast<lua_Integer>(c));
        lua_pushcclosure(L, ObjectGC, 1);
        lua_setfield(L, -2, "__gc");
      }
      lua_pushvalue(L, less);
      lua_setfield(L, -2, "__lt");
      lua_pushvalue(L, lessEqual);
      lua_setfield(L, -2, "__le");
      lua_pushinteger(L, static_cast<lua_Integer>(c));
      lua_pushcclosure(L, ObjectToStringMeta, 1);
      lua_setfield(L, -2, "__tostring");
      // Scripts get neither the metatable nor a way to replace it: its
      // metamethods are the binding's own business.
      lua_pushboolean(L, 0);
      lua_setfield(L, -2, "__metatable");
      if (counted)
        lua_rawseti(L, -2, static_cast<int>(c) + 1);
      else
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
  }
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pop(L, 4);

  for (const TConstructor& c : Constructors()) AddScriptFunction(L, c.name, c.function);
  AddScriptFunction(L, "GCCollect", ScriptGCCollect);
  for (const char* name : {"ConvertFBXToGMF", "ConvertDAEToGMF", "MakeFPSGame"}) {
    lua_pushstring(L, name);
    lua_pushcclosure(L, RefuseProcess, 1);
    lua_setglobal(L, name);
  }
  AddScriptFunction(L, "FreeBuffer", ScriptFreeBuffer);
}

std::vector<TScriptMember> ScriptApiMembers() {
  BuildRegistrationList();
  std::vector<TScriptMember> list;
  for (const auto& e : Entries()) list.push_back({e->className, e->name, false});
  for (const auto& [className, name, field] : Fields()) list.push_back({className, name, true});
  return list;
}
