#include "engine/script/api.h"

#include <lua5.1/lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/command_list.h"
#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/platform/platform.h"
#include "engine/pick/pick.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"
#include "engine/script/lua.h"

namespace {

// A binding error; turned into a Lua error once no C++ object is left on the
// way (lua_error unwinds with longjmp).
struct TScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class... A>
[[noreturn]] void Fail(const char* format, A... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  throw TScriptError(text);
}

// Value types cross as objects of their own, so a script can keep and change them.
template <class T>
struct TBox final : TObject {
  T value{};
};

template <class T>
inline constexpr bool kIsValue = std::is_same_v<T, TVec2> || std::is_same_v<T, TVec3> || std::is_same_v<T, TVec4> ||
                                 std::is_same_v<T, TQuat> || std::is_same_v<T, TMat3> || std::is_same_v<T, TMat4> ||
                                 std::is_same_v<T, TPlane> || std::is_same_v<T, TLine> || std::is_same_v<T, TAABB>;

// ---- classes ------------------------------------------------------------

struct TScriptClass {
  std::string name;
  int base;  // -1 for the root
  bool (*is)(TObject*);
};

std::vector<TScriptClass>& Classes() {
  static std::vector<TScriptClass> classes{{"Object", -1, [](TObject*) { return true; }}};
  return classes;
}

int ClassIndex(const std::string& name) {
  const auto& classes = Classes();
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i].name == name) return static_cast<int>(i);
  return -1;
}

template <class T>
void AddClass(const char* name, const char* base) {
  if (ClassIndex(name) >= 0) return;
  Classes().push_back({name, ClassIndex(base), [](TObject* o) {
                         if constexpr (kIsValue<T>)
                           return dynamic_cast<TBox<T>*>(o) != nullptr;
                         else
                           return dynamic_cast<T*>(o) != nullptr;
                       }});
}

int Depth(int c) {
  int d = 0;
  for (; c > 0; c = Classes()[c].base) ++d;
  return d;
}

// The nearest exposed class of an object, cached by its dynamic type.
int ClassOf(TObject* o) {
  static std::unordered_map<std::type_index, int> cache;
  auto it = cache.find(typeid(*o));
  if (it != cache.end()) return it->second;
  int best = 0;
  for (size_t i = 1; i < Classes().size(); ++i)
    if (Classes()[i].is(o) && Depth(static_cast<int>(i)) > Depth(best)) best = static_cast<int>(i);
  cache.emplace(typeid(*o), best);
  return best;
}

// ---- script values of objects ----------------------------------------

const char kObjectMeta[] = "vt.object";
const char kObjectCache[] = "vt.cache";
const char kMembers[] = "vt.members";

struct TUserdata {
  TObject* object;
};

TUserdata* UserdataAt(lua_State* L, int index) {
  void* p = lua_touserdata(L, index);
  if (!p || !lua_getmetatable(L, index)) return nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, kObjectMeta);
  bool ours = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return ours ? static_cast<TUserdata*>(p) : nullptr;
}

void PushNewUserdata(lua_State* L, TObject* object);

// A value is a new object no script has seen: it bypasses the cache.
template <class T>
void PushValue(lua_State* L, const T& v) {
  auto* box = new TBox<T>;
  box->value = v;
  PushNewUserdata(L, box);
}

// ---- argument conversions --------------------------------------------

// A declared default as a value a script argument can stand for.
struct TDefault {
  bool present = false;
  double number = 0;
  std::string text;
};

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

// A script path stays inside what the engine's search paths can reach: no
// absolute paths, no way up with "..", no archive or protocol prefixes.
void CheckScriptPath(const std::string& path, int index) {
  bool ok = path.rfind("abstract::", 0) == 0 ? path.find("..") == std::string::npos : true;
  if (path.rfind("abstract::", 0) != 0) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) ok = false;
    if (path.find("::") != std::string::npos || path.find(':') != std::string::npos) ok = false;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/' || path[i] == '\\') {
        if (part == "..") ok = false;
        part.clear();
      } else {
        part += path[i];
      }
    }
  }
  if (!ok) Fail("Path at index (%d) is outside the registered paths.", index);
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
         IsObjectPointer<P>();
}

template <class R>
constexpr bool ReturnBindable() {
  if constexpr (std::is_void_v<R>) {
    return true;
  } else {
    using P = TPlain<R>;
    if constexpr (requires(P r) { r.get(); }) {
      return IsObjectPointer<decltype(std::declval<P>().get())>();
    } else {
      return Bindable<R>();
    }
  }
}

template <class T>
const char* ClassName();

template <class T>
TPlain<T> ReadArg(lua_State* L, int i, const TDefault& def, bool isPath) {
  using P = TPlain<T>;
  const bool missing = i > lua_gettop(L);
  if constexpr (std::is_same_v<P, int> || std::is_same_v<P, bool>) {
    if (missing) return static_cast<P>(RoundToInt(def.number));
    return static_cast<P>(ScriptInteger(L, i));
  } else if constexpr (std::is_floating_point_v<P>) {
    if (missing) return static_cast<P>(def.number);
    return static_cast<P>(lua_tonumber(L, i));
  } else if constexpr (std::is_same_v<P, std::string>) {
    std::string s = def.text;
    if (!missing) {
      size_t n = 0;
      const char* c = lua_isstring(L, i) ? lua_tolstring(L, i, &n) : "";
      s.assign(c, n);
    }
    if (isPath) CheckScriptPath(s, i);
    return s;
  } else if constexpr (IsCallback<P>()) {
    return nullptr;
  } else if constexpr (IsValuePointer<P>()) {
    using V = std::remove_cv_t<std::remove_pointer_t<P>>;
    if (missing || lua_isnil(L, i)) return nullptr;
    TUserdata* u = UserdataAt(L, i);
    if (!u) Fail("Value at index (%d) is not an object.", i);
    auto* box = dynamic_cast<TBox<V>*>(u->object);
    if (!box) Fail("Value at index (%d) is not a %s.", i, ClassName<V>());
    return &box->value;  // the userdata keeps the box alive during the call
  } else if constexpr (kIsValue<P>) {
    if (missing) return P{};
    TUserdata* u = UserdataAt(L, i);
    if (!u) Fail("Value at index (%d) is not an object.", i);
    auto* box = dynamic_cast<TBox<P>*>(u->object);
    if (!box) Fail("Value at index (%d) is not a %s.", i, ClassName<P>());
    return box->value;
  } else {
    static_assert(IsObjectPointer<P>());
    using O = std::remove_cv_t<std::remove_pointer_t<P>>;
    if (missing && !def.present) Fail("Invalid index (%d)", i);
    if (missing || lua_isnil(L, i)) {
      // Only a parameter that declares null as its default takes nil.
      if (!def.present) Fail("Value at index (%d) is nil, not an object.", i);
      return nullptr;
    }
    TUserdata* u = UserdataAt(L, i);
    if (!u) Fail("Value at index (%d) is not an object.", i);
    if (!u->object) Fail("Object at index (%d) was released.", i);
    O* o = dynamic_cast<O*>(u->object);
    if (!o) Fail("Object at index (%d) is of the wrong class.", i);
    if constexpr (std::is_base_of_v<TEntity, O>) {
      if (!o->valid) Fail("Entity at index (%d) was freed.", i);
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
  else if constexpr (kIsValue<P>)
    PushValue(L, r);
  else if constexpr (requires(P p) { p.get(); })
    PushScriptObject(L, r.get());
  else
    PushScriptObject(L, const_cast<TObject*>(static_cast<const TObject*>(r)));
}

// ---- entries -----------------------------------------------------------

// One entry of the registration list: a global function (className empty) or
// a method, with the native function that performs the call.
struct TEntry {
  std::string className;
  std::string name;
  virtual ~TEntry() = default;
  virtual void Run(lua_State* L) = 0;  // pushes exactly one result
};

int EntryFunction(lua_State* L) {
  auto* entry = static_cast<TEntry*>(lua_touserdata(L, lua_upvalueindex(1)));
  char error[320];
  error[0] = 0;
  try {
    entry->Run(L);
  } catch (const std::exception& e) {
    std::snprintf(error, sizeof error, "%s", e.what());
  }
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
  bool isPath[sizeof...(A) + 1] = {};

  void Run(lua_State* L) override { Call(L, std::index_sequence_for<A...>{}); }

  template <size_t... I>
  void Call(lua_State* L, std::index_sequence<I...>) {
    // Braces read the arguments left to right.
    std::tuple<TPlain<A>...> values{ReadArg<A>(L, static_cast<int>(I) + 1, defaults[I], isPath[I])...};
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, values);
      lua_pushnumber(L, 0);
    } else {
      PushResult(L, std::apply(fn, values));
    }
  }
};

std::vector<std::unique_ptr<TEntry>>& Entries() {
  static std::vector<std::unique_ptr<TEntry>> entries;
  return entries;
}

// Commands that run outside programs; a script must never start them.
bool Withheld(const std::string& name) { return name == "ConvertFBXToGMF" || name == "ConvertDAEToGMF"; }

bool IsPathArgument(const TCommandArg& a) {
  const std::string n = a.name;
  return std::string(a.type) == "const std::string&" && (n == "path" || n == "directory" || n == "file");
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
    if (args)
      for (size_t i = 0; i < args->size() && i < sizeof...(A); ++i) {
        entry->defaults[i] = ParseDefault((*args)[i].defaultValue);
        entry->isPath[i] = IsPathArgument((*args)[i]);
        // A parent, or a space given as a const entity, may be none.
        const std::string type = (*args)[i].type;
        if (std::string((*args)[i].name) == "parent" || (type.rfind("const ", 0) == 0 && type.back() == '*'))
          entry->defaults[i].present = true;
      }
    Entries().push_back(std::move(entry));
  }
}

// A method: the object is argument 1 and must be of the class.
template <class F>
void Method(const char* className, const char* name, F f) {
  AddEntry(className, name, +f, nullptr);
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

template <class T>
T& Self(TObject* o) {
  if constexpr (kIsValue<T>)
    return static_cast<TBox<T>*>(o)->value;
  else
    return *static_cast<T*>(o);
}

// Component fields of the value types, writable.
#define VT_FLOAT_FIELD(T, f)                \
  Field(#T, #f,                             \
        {[](lua_State* L, TObject* o) {     \
           lua_pushnumber(L, Self<T>(o).f); \
           return 1;                        \
         },                                 \
         [](lua_State* L, TObject* o, int i) { Self<T>(o).f = static_cast<float>(lua_tonumber(L, i)); }})
// Entity fields are read-only: writing one would bypass the matrix and the
// scene's bookkeeping, which the methods keep.
#define VT_READ_FIELD(T, f, expr)                 \
  Field(#T, #f,                                   \
        {[](lua_State* L, TObject* o) {           \
           [[maybe_unused]] T& self = Self<T>(o); \
           PushResult(L, expr);                   \
           return 1;                              \
         },                                       \
         nullptr})

template <class T>
const char* ClassName() {
  if constexpr (std::is_same_v<T, TVec2>) return "TVec2";
  if constexpr (std::is_same_v<T, TVec3>) return "TVec3";
  if constexpr (std::is_same_v<T, TVec4>) return "TVec4";
  if constexpr (std::is_same_v<T, TQuat>) return "TQuat";
  if constexpr (std::is_same_v<T, TMat3>) return "TMat3";
  if constexpr (std::is_same_v<T, TMat4>) return "TMat4";
  if constexpr (std::is_same_v<T, TPlane>) return "TPlane";
  if constexpr (std::is_same_v<T, TLine>) return "TLine";
  if constexpr (std::is_same_v<T, TAABB>) return "TAABB";
  return "object";
}

void RegisterClasses() {
  AddClass<TEntity>("TEntity", "Object");
  AddClass<TPivot>("TPivot", "TEntity");
  AddClass<TMesh>("TMesh", "TEntity");
  AddClass<TCamera>("TCamera", "TEntity");
  AddClass<TLight>("TLight", "TCamera");
  AddClass<TPointLight>("TPointLight", "TLight");
  AddClass<TSpotLight>("TSpotLight", "TLight");
  AddClass<TDirectionalLight>("TDirectionalLight", "TLight");
  AddClass<TWorld>("TWorld", "Object");
  AddClass<TSurface>("TSurface", "Object");
  AddClass<TMaterial>("TMaterial", "Object");
  AddClass<TTexture>("TTexture", "Object");
  AddClass<TBuffer>("TBuffer", "Object");
  AddClass<TPick>("TPick", "Object");
  AddClass<TLua>("TLua", "Object");
  AddClass<TVec2>("TVec2", "Object");
  AddClass<TVec3>("TVec3", "Object");
  AddClass<TVec4>("TVec4", "Object");
  AddClass<TQuat>("TQuat", "Object");
  AddClass<TMat3>("TMat3", "Object");
  AddClass<TMat4>("TMat4", "Object");
  AddClass<TPlane>("TPlane", "Object");
  AddClass<TAABB>("TAABB", "Object");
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

int ObjectIndex(lua_State* L) {
  auto* u = static_cast<TUserdata*>(lua_touserdata(L, 1));
  if (lua_type(L, 2) == LUA_TSTRING && u->object) {
    FindMember(L, lua_upvalueindex(1), ClassOf(u->object), 2, false);
    if (lua_isfunction(L, -1)) return 1;
    if (lua_islightuserdata(L, -1)) {
      auto* f = static_cast<TField*>(lua_touserdata(L, -1));
      lua_pop(L, 1);
      return f->get(L, u->object);
    }
  }
  return luaL_error(L, "Index for object is not a valid field or method.");
}

int ObjectNewIndex(lua_State* L) {
  auto* u = static_cast<TUserdata*>(lua_touserdata(L, 1));
  if (lua_type(L, 2) == LUA_TSTRING && u->object) {
    FindMember(L, lua_upvalueindex(1), ClassOf(u->object), 2, true);
    if (lua_islightuserdata(L, -1)) {
      auto* f = static_cast<TField*>(lua_touserdata(L, -1));
      if (!f->set) return luaL_error(L, "Field \"%s\" is read-only.", lua_tostring(L, 2));
      f->set(L, u->object, 3);
      return 0;
    }
  }
  return luaL_error(L, "Index for object is not a valid field or method.");
}

int ObjectGC(lua_State* L) {
  auto* u = static_cast<TUserdata*>(lua_touserdata(L, 1));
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
  auto* u = static_cast<TUserdata*>(lua_touserdata(L, 1));
  const std::string text = u->object ? TextOf(u->object) : "released object";
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Constructors: a new object of the class as its default construction leaves it.
template <class T>
int Construct(lua_State* L) {
  if constexpr (kIsValue<T>) {
    PushValue(L, T{});
  } else {
    PushScriptObject(L, new T);
  }
  return 1;
}

// ---- application functions -------------------------------------------------

int ScriptGraphics(lua_State* L) {
  const int w = ScriptInteger(L, 1), h = ScriptInteger(L, 2);
  const int flags = ScriptInteger(L, 5);
  lua_pushnumber(L,
                 OpenWindow(w > 0 ? w : 640, h > 0 ? h : 480, ScriptInteger(L, 3), ScriptInteger(L, 4), flags) ? 1 : 0);
  return 1;
}

int ScriptChr(lua_State* L) {
  const char c = static_cast<char>(ScriptInteger(L, 1) & 0xFF);
  lua_pushlstring(L, &c, 1);
  return 1;
}

int ScriptGCCollect(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_pushnumber(L, 0);
  return 1;
}

}  // namespace

// ---- members of the exposed classes ------------------------------------------

namespace {

void RegisterMembers() {
  // TEntity
  Method("TEntity", "GetPosition", [](TEntity* e, int global) { return e->GetPosition(global); });
  Method("TEntity", "Free", [](TEntity* e) { e->Free(); });
  Method("TEntity", "GetClass", [](TEntity* e) { return e->GetClass(); });
  Method("TEntity", "SetPositionf", [](TEntity* e, float x, float y, float z, int global) {
    e->SetPosition(TVec3{x, y, z}, global);
  });
  Method("TEntity", "SetPosition", [](TEntity* e, const TVec3& v, int global) { e->SetPosition(v, global); });
  Method("TEntity", "SetRotationf", [](TEntity* e, float x, float y, float z, int global) {
    e->SetRotation(TVec3{x, y, z}, global);
  });
  Method("TEntity", "SetRotation", [](TEntity* e, const TVec3& v, int global) { e->SetRotation(v, global); });
  Method("TEntity", "SetScalef", [](TEntity* e, float x, float y, float z) { e->SetScalef(x, y, z); });
  Method("TEntity", "SetScale", [](TEntity* e, const TVec3& v) { e->SetScale(v); });
  Method("TEntity", "Movef", [](TEntity* e, float x, float y, float z, int global) {
    e->Move(TVec3{x, y, z}, global);
  });
  Method("TEntity", "Move", [](TEntity* e, const TVec3& v, int global) { e->Move(v, global); });
  Method("TEntity", "Turnf", [](TEntity* e, float p, float y, float r, int global) { e->Turnf(p, y, r, global); });
  Method("TEntity", "SetOrder", [](TEntity* e, int order, int recursive) { e->SetOrder(order, recursive); });
  Method("TEntity", "Turn", [](TEntity* e, const TVec3& v, int global) { e->Turn(v, global); });
  Method("TEntity", "Point",
         [](TEntity* e, TEntity* target, int axis, float rate, float roll) { e->Point(target, axis, rate, roll); });
  Method("TEntity", "AlignToVector",
         [](TEntity* e, const TVec3& v, int axis, float rate, float roll) { e->AlignToVector(v, axis, rate, roll); });
  Method("TEntity", "Hide", [](TEntity* e) { e->Hide(); });
  Method("TEntity", "Show", [](TEntity* e) { e->Show(); });
  Method("TEntity", "Hidden", [](TEntity* e) { return e->Hidden(); });
  Method("TEntity", "SetMatrix", [](TEntity* e, const TMat4& m) { e->SetMatrix(m); });
  Method("TEntity", "SetKey",
         [](TEntity* e, const std::string& key, const std::string& value) { e->SetKey(key, value); });
  Method("TEntity", "GetKey", [](TEntity* e, const std::string& key, const std::string& defaultValue) {
    return e->GetKey(key, defaultValue);
  });
  Method("TEntity", "SetParent", [](TEntity* e, TEntity* parent, int global) {
    // nil detaches; the object reader lets nil through only with a default
    return e->SetParent(parent, global);
  });
  Method("TEntity", "FindChild", [](TEntity* e, const std::string& name) { return e->FindChild(name); });
  Method("TEntity", "CountChildren", [](TEntity* e) { return e->CountChildren(); });
  Method("TEntity", "GetChild", [](TEntity* e, int index) { return e->GetChild(index); });
  Method("TEntity", "Copy", [](TEntity* e, int recursive) { return e->Copy(recursive); });
  Method("TEntity", "SetShadowMode", [](TEntity* e, int mode, int recursive) { e->SetShadowMode(mode, recursive); });
  Method("TEntity", "SetColorf",
         [](TEntity* e, float r, float g, float b, float a, int recursive) { e->SetColorf(r, g, b, a, recursive); });
  Method("TEntity", "SetColor", [](TEntity* e, const TVec4& c, int recursive) { e->SetColor(c, recursive); });
  VT_READ_FIELD(TEntity, collisiontype, self.collisiontype);
  VT_READ_FIELD(TEntity, usegravity, self.usegravity);
  VT_READ_FIELD(TEntity, mass, self.mass);
  VT_READ_FIELD(TEntity, world, static_cast<TObject*>(self.world));
  VT_READ_FIELD(TEntity, position, self.position);
  VT_READ_FIELD(TEntity, rotation, self.rotation);
  VT_READ_FIELD(TEntity, scale, self.scale);
  VT_READ_FIELD(TEntity, mat, self.mat);
  VT_READ_FIELD(TEntity, parent, static_cast<TObject*>(self.parent));
  VT_READ_FIELD(TEntity, order, self.order);
  VT_READ_FIELD(TEntity, castShadows, self.castShadows);
  VT_READ_FIELD(TEntity, groupindex, self.groupindex);
  VT_READ_FIELD(TEntity, aabb, self.aabb);
  VT_READ_FIELD(TEntity, color, self.color);
  VT_READ_FIELD(TEntity, material, self.material);
  VT_READ_FIELD(TEntity, userdata, self.userdata);

  // TVec2, TVec3, TVec4, TQuat
  Method("TVec2", "Length", [](const TVec2& v) { return v.Length(); });
  Method("TVec2", "Normalize", [](const TVec2& v) { return v.Normalize(); });
  VT_FLOAT_FIELD(TVec2, x);
  VT_FLOAT_FIELD(TVec2, y);
  Method("TVec3", "Copy", [](const TVec3& v) { return v; });
  Method("TVec3", "xy", [](const TVec3& v) { return v.xy(); });
  Method("TVec3", "xz", [](const TVec3& v) { return TVec2{v.x, v.z}; });
  Method("TVec3", "ToMat4", [](const TVec3& v) { return v.ToMat4(); });
  Method("TVec3", "zy", [](const TVec3& v) { return TVec2{v.z, v.y}; });
  Method("TVec3", "ToVec4", [](const TVec3& v) { return v.ToVec4(); });
  Method("TVec3", "Length", [](const TVec3& v) { return v.Length(); });
  Method("TVec3", "Dot", [](const TVec3& v, const TVec3& b) { return v.Dot(b); });
  Method("TVec3", "Inverse", [](const TVec3& v) { return v.Inverse(); });
  Method("TVec3", "Normalize", [](const TVec3& v) { return v.Normalize(); });
  Method("TVec3", "Scale", [](const TVec3& v, float f) { return v.Scale(f); });
  VT_FLOAT_FIELD(TVec3, x);
  VT_FLOAT_FIELD(TVec3, y);
  VT_FLOAT_FIELD(TVec3, z);
  Method("TVec4", "xyz", [](const TVec4& v) { return v.xyz(); });
  VT_FLOAT_FIELD(TVec4, x);
  VT_FLOAT_FIELD(TVec4, y);
  VT_FLOAT_FIELD(TVec4, z);
  VT_FLOAT_FIELD(TVec4, w);
  Method("TQuat", "Cross", [](const TQuat& q, const TQuat& b) { return q.Cross(b); });
  Method("TQuat", "Dot", [](const TQuat& q, const TQuat& b) { return q.Dot(b); });
  Method("TQuat", "Copy", [](const TQuat& q) { return q; });
  Method("TQuat", "Inverse", [](const TQuat& q) { return q.Inverse(); });
  Method("TQuat", "Yaw", [](const TQuat& q) { return q.Yaw(); });
  Method("TQuat", "Pitch", [](const TQuat& q) { return q.Pitch(); });
  Method("TQuat", "Roll", [](const TQuat& q) { return q.Roll(); });
  Method("TQuat", "ToEuler", [](const TQuat& q) { return q.ToEuler(); });
  Method("TQuat", "Slerp", [](const TQuat& q, const TQuat& b, float t) { return q.Slerp(b, t); });
  Method("TQuat", "Normalize", [](const TQuat& q) { return q.Normalize(); });
  VT_FLOAT_FIELD(TQuat, x);
  VT_FLOAT_FIELD(TQuat, y);
  VT_FLOAT_FIELD(TQuat, z);
  VT_FLOAT_FIELD(TQuat, w);
  VT_READ_FIELD(TPick, entity, static_cast<TObject*>(self.entity));
  VT_READ_FIELD(TPick, surface, static_cast<TObject*>(self.surface));
  VT_READ_FIELD(TPick, triangle, self.triangle);
  VT_READ_FIELD(TPick, position, self.position);
  VT_READ_FIELD(TPick, normal, self.normal);
  VT_FLOAT_FIELD(TPlane, nx);
  VT_FLOAT_FIELD(TPlane, ny);
  VT_FLOAT_FIELD(TPlane, nz);
  VT_FLOAT_FIELD(TPlane, d);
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

}  // namespace

int ScriptInteger(lua_State* L, int index) {
  if (lua_isboolean(L, index)) return lua_toboolean(L, index) ? 1 : 0;
  return RoundToInt(lua_tonumber(L, index));  // numeric texts convert; other values give 0
}

TObject* ScriptObjectAt(lua_State* L, int index) {
  TUserdata* u = UserdataAt(L, index);
  return u ? u->object : nullptr;
}

std::string ScriptClassName(TObject* object) {
  if (!object) return "";
  const int c = ClassOf(object);
  return c > 0 ? Classes()[c].name : "";
}

namespace {
void PushNewUserdata(lua_State* L, TObject* object) {
  auto* u = static_cast<TUserdata*>(lua_newuserdata(L, sizeof(TUserdata)));
  u->object = object;
  object->AddRef();
  lua_getfield(L, LUA_REGISTRYINDEX, kObjectMeta);
  lua_setmetatable(L, -2);
}
}  // namespace

void PushScriptObject(lua_State* L, TObject* object) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kObjectCache);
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
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kObjectCache);

  // Member tables by class index + 1; fields as light userdata descriptors.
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
  lua_pushvalue(L, members);
  lua_setfield(L, LUA_REGISTRYINDEX, kMembers);

  // The one metatable of all engine objects.
  lua_newtable(L);
  lua_pushvalue(L, members);
  lua_pushcclosure(L, ObjectIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, members);
  lua_pushcclosure(L, ObjectNewIndex, 1);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, ObjectGC);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, ObjectLess);
  lua_setfield(L, -2, "__lt");
  lua_pushcfunction(L, ObjectLessEqual);
  lua_setfield(L, -2, "__le");
  lua_pushcfunction(L, ObjectToStringMeta);
  lua_setfield(L, -2, "__tostring");
  lua_setfield(L, LUA_REGISTRYINDEX, kObjectMeta);
  lua_pop(L, 1);

  const std::pair<const char*, lua_CFunction> constructors[] = {
      {"NewTVec2", Construct<TVec2>}, {"NewVec3", Construct<TVec3>},    {"NewTVec4", Construct<TVec4>},
      {"NewTQuat", Construct<TQuat>}, {"NewTPlane", Construct<TPlane>}, {"NewTMat3", Construct<TMat3>},
      {"NewTMat4", Construct<TMat4>}, {"NewTAABB", Construct<TAABB>},   {"NewTPivot", Construct<TPivot>},
  };
  for (const auto& [name, fn] : constructors) AddScriptFunction(L, name, fn);
  AddScriptFunction(L, "Graphics", ScriptGraphics);
  AddScriptFunction(L, "Chr", ScriptChr);
  AddScriptFunction(L, "GCCollect", ScriptGCCollect);
}

std::vector<TScriptMember> ScriptApiMembers() {
  BuildRegistrationList();
  std::vector<TScriptMember> list;
  for (const auto& e : Entries()) list.push_back({e->className, e->name, false});
  for (const auto& [className, name, field] : Fields()) list.push_back({className, name, true});
  return list;
}
