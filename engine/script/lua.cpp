#include "engine/script/lua.h"

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/script/api.h"

namespace {

TLuaError lastError;
TLuaInitHook initHook = nullptr;

int Now() { return static_cast<int>(MilliSecs()); }

// The states' allocator. Scripts make and drop small blocks at a high rate
// (every vector a command returns is a userdata), so blocks of up to 128
// bytes are kept in free lists by size class instead of going back to the
// heap; larger ones use realloc as Lua's own allocator does.
class TSmallBlocks {
 public:
  static constexpr size_t kGranule = 16, kClasses = 8, kKeep = 8192;

  static void* Allocate(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
      Free(block, oldSize);
      return nullptr;
    }
    const size_t oldClass = block ? ClassOf(oldSize) : kClasses, newClass = ClassOf(newSize);
    if (block && oldClass == newClass && newClass < kClasses) return block;
    if (block && oldClass >= kClasses && newClass >= kClasses) return std::realloc(block, newSize);
    void* fresh = newClass < kClasses ? Take(newClass) : std::malloc(newSize);
    if (!fresh) return nullptr;  // Lua raises its memory error; the old block stays
    if (block) {
      std::memcpy(fresh, block, std::min(oldSize, newSize));
      Free(block, oldSize);
    }
    return fresh;
  }

 private:
  struct TFree {
    TFree* next;
  };
  static size_t ClassOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }
  static TFree*& Head(size_t c) {
    static TFree* heads[kClasses] = {};
    return heads[c];
  }
  static size_t& Count(size_t c) {
    static size_t counts[kClasses] = {};
    return counts[c];
  }
  static void* Take(size_t c) {
    if (TFree* f = Head(c)) {
      Head(c) = f->next;
      --Count(c);
      return f;
    }
    return std::malloc((c + 1) * kGranule);
  }
  static void Free(void* block, size_t size) {
    if (!block) return;
    const size_t c = ClassOf(size);
    if (c >= kClasses || Count(c) >= kKeep) {
      std::free(block);
      return;
    }
    auto* f = static_cast<TFree*>(block);
    f->next = Head(c);
    Head(c) = f;
    ++Count(c);
  }
};

int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  Print(std::string("Lua error: unprotected error: ") + (message ? message : "(not a string)"));
  return 0;
}

// loadstring and load run through LoadLuaChunk so no chunk arrives in binary.
int SafeLoadString(lua_State* L) {
  size_t size;
  const char* code = luaL_checklstring(L, 1, &size);
  const char* name = luaL_optstring(L, 2, code);
  if (LoadLuaChunk(L, code, size, name) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int SafeLoad(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* name = luaL_optstring(L, 2, "=(load)");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "reader function must return a string");
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  size_t size;
  const char* code = lua_tolstring(L, -1, &size);
  if (LoadLuaChunk(L, code, size, name) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

void OpenSafeLibraries(lua_State* L) {
  const lua_CFunction libs[] = {luaopen_base, luaopen_string, luaopen_table, luaopen_math};
  for (lua_CFunction open : libs) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  // The base library reaches files and loads binary chunks; take that away.
  for (const char* name : {"dofile", "loadfile", "require", "module"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_pushcfunction(L, SafeLoadString);
  lua_setglobal(L, "loadstring");
  lua_pushcfunction(L, SafeLoad);
  lua_setglobal(L, "load");
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
}

}  // namespace

int LoadLuaChunk(lua_State* L, const char* data, size_t size, const char* chunkname) {
  if (size > 0 && data[0] == LUA_SIGNATURE[0]) {
    lua_pushfstring(L, "%s: binary chunks are refused", chunkname);
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbuffer(L, data, size, chunkname);
}

TLuaError TLuaError::Create(const std::string& message) {
  TLuaError e;
  e.fulltext = e.text = message;
  std::string copy = message;
  bool quoted = false;
  for (char& c : copy) {
    if (c == '"' || c == '\'')
      quoted = !quoted;
    else if (c == ':' && quoted)
      c = '|';
  }
  std::vector<std::string> parts(1);
  for (char c : copy) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (message.empty() || message[0] != '[') {
    for (char c : parts[0])
      if (c != '"') e.file += c;
  }
  if (parts.size() >= 2) e.linenumber = std::atoi(parts[1].c_str());
  // The message proper is taken from the original text, so quoted colons stay.
  if (parts.size() >= 3) {
    size_t at = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) at += parts[i].size() + 1;
    e.text = message.substr(at);
  }
  return e;
}

const TLuaError& LastLuaError() { return lastError; }
TLuaInitHook SetLuaInitHook(TLuaInitHook hook) {
  TLuaInitHook old = initHook;
  initHook = hook;
  return old;
}

TLua::TLua() {
  L = lua_newstate(TSmallBlocks::Allocate, nullptr);
  lua_atpanic(L, Panic);
  OpenSafeLibraries(L);
  InstallScriptApi(L);
  if (initHook) initHook(*this);
  lastcollectgarbagetime = Now();
}

TLua::~TLua() {
  if (L) lua_close(L);
}

int TLua::StackSize() const { return lua_gettop(L); }
void TLua::SetStackSize(int n) {
  if (n >= 0 && n < lua_gettop(L)) lua_settop(L, n);
}
void TLua::Pop(int n) {
  if (n > 0) lua_pop(L, std::min(n, lua_gettop(L)));
}

// Globals are read and written raw: these run outside any protected call, where
// a metamethod that a script put on _G could raise an error nothing catches.
namespace {
void SetGlobalRaw(lua_State* L, const std::string& name) {
  lua_pushlstring(L, name.data(), name.size());
  lua_insert(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
}
void GetGlobalRaw(lua_State* L, const std::string& name) {
  lua_checkstack(L, 2);
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, LUA_GLOBALSINDEX);
}
}  // namespace

void TLua::SetInt(const std::string& name, int value) {
  PushInt(value);
  SetGlobalRaw(L, name);
}
void TLua::SetFloat(const std::string& name, double value) {
  PushFloat(value);
  SetGlobalRaw(L, name);
}
void TLua::SetString(const std::string& name, const std::string& value) {
  PushString(value);
  SetGlobalRaw(L, name);
}
void TLua::SetObject(const std::string& name, TObject* value) {
  PushObject(value);
  SetGlobalRaw(L, name);
}
int TLua::GetInt(const std::string& name) {
  GetGlobalRaw(L, name);
  return PopInt();
}
double TLua::GetFloat(const std::string& name) {
  GetGlobalRaw(L, name);
  return PopFloat();
}
std::string TLua::GetString(const std::string& name) {
  GetGlobalRaw(L, name);
  return PopString();
}
TObject* TLua::GetObject(const std::string& name) {
  GetGlobalRaw(L, name);
  return PopObject();
}
int TLua::SetFunction(const std::string& name) {
  GetGlobalRaw(L, name);
  if (lua_isfunction(L, -1)) return 1;
  lua_pop(L, 1);
  return 0;
}

// Every push makes room first: a script driving another state can push as
// many values as it likes.
void TLua::PushInt(int value) {
  lua_checkstack(L, 2);
  lua_pushinteger(L, value);
}
void TLua::PushFloat(double value) {
  lua_checkstack(L, 2);
  lua_pushnumber(L, value);
}
void TLua::PushString(const std::string& value) {
  lua_checkstack(L, 2);
  lua_pushlstring(L, value.data(), value.size());
}
void TLua::PushObject(TObject* value) {
  lua_checkstack(L, 4);
  PushScriptObject(L, value);
}
int TLua::PopInt() {
  if (lua_gettop(L) == 0) return 0;
  int v = ScriptInteger(L, -1);
  lua_pop(L, 1);
  return v;
}
double TLua::PopFloat() {
  if (lua_gettop(L) == 0) return 0;
  double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}
std::string TLua::PopString() {
  if (lua_gettop(L) == 0) return "";
  size_t size = 0;
  const char* s = lua_isstring(L, -1) ? lua_tolstring(L, -1, &size) : "";
  std::string v(s, size);
  lua_pop(L, 1);
  return v;
}
TObject* TLua::PopObject() {
  if (lua_gettop(L) == 0) return nullptr;
  TObject* v = ScriptObjectAt(L, -1);
  lua_pop(L, 1);
  return v;
}

int TLua::DoString(const std::string& code) {
  if (LoadLuaChunk(L, code.data(), code.size(), code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    HandleError();
    return 0;
  }
  return 1;
}

int TLua::DoFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lua_pushfstring(L, "cannot open %s", path.c_str());
    HandleError();
    return 0;
  }
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DoChunk(code, "@" + path);
}

int TLua::DoChunk(const std::string& code, const std::string& chunkname) {
  if (LoadLuaChunk(L, code.data(), code.size(), chunkname.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    HandleError();
    return 0;
  }
  return 1;
}

int TLua::Invoke(int nargs, int nresults) {
  // The function and its arguments must be on the stack; anything else would
  // call past its bottom.
  if (nargs < 0 || nargs >= lua_gettop(L) || nresults < LUA_MULTRET || !lua_checkstack(L, nresults + 2)) {
    lua_checkstack(L, 2);
    lua_pushfstring(L, "Invoke: no function below %d arguments, or no room for %d results", nargs, nresults);
    HandleError();
    return 0;
  }
  if (lua_pcall(L, nargs, nresults, 0) != 0) {
    HandleError();
    return 0;
  }
  if (autogc && Now() - lastcollectgarbagetime > kLuaGCInterval) {
    lastcollectgarbagetime = Now();
    CollectGarbage();
  }
  return 1;
}

void TLua::CollectGarbage() { lua_gc(L, LUA_GCCOLLECT, 0); }

void TLua::HandleError() {
  const char* message = lua_tostring(L, -1);
  lastError = TLuaError::Create(message ? message : "(error object is not a string)");
  lua_pop(L, 1);
  if (lastError.file.empty()) lastError.file = file;
  Print("Lua error: " + lastError.fulltext);
  corrupt = 1;
}
