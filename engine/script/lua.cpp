#include "engine/script/lua.h"

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/script/api.h"

namespace {

TLuaError lastError;
TLuaInitHook initHook = nullptr;

int Now() { return static_cast<int>(MilliSecs()); }

}  // namespace

// What the states of one family share: the states made by a program and
// every state its scripts make from it.
struct TLuaFamily {
  TLuaLimits limits;
  size_t used = 0;  // bytes held by the family's states
  int running = 0;  // protected calls going on in the family's states
  int relaxed = 0;  // native frames on the way: the cap is held off
};

// One state's own part; the allocator's user data.
struct TLuaCore {
  std::shared_ptr<TLuaFamily> family;
  TScriptPathRules* paths = nullptr;
  int depth = 0;            // 0 for a state a program made
  long long stepsLeft = 0;  // of the running call's instruction budget
  lua_State* main = nullptr;
};

namespace {

// The states' allocator. Scripts make and drop small blocks at a high rate
// (every vector a command returns is a userdata), so blocks of up to 128
// bytes are kept in free lists by size class instead of going back to the
// heap; larger ones use realloc as Lua's own allocator does.
class TSmallBlocks {
 public:
  static constexpr size_t kGranule = 16, kClasses = 8, kKeep = 8192;

  static void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* core = static_cast<TLuaCore*>(ud);
    TLuaFamily& family = *core->family;
    const size_t had = block ? oldSize : 0;
    if (newSize == 0) {
      Free(block, oldSize);
      family.used -= had;
      return nullptr;
    }
    // The cap holds only while a script runs and no native code is on the
    // way: elsewhere a refusal would end in the panic handler or unwind over
    // C++ frames.
    if (newSize > had && family.limits.memory && family.running > 0 && family.relaxed == 0 &&
        family.used + (newSize - had) > family.limits.memory)
      return nullptr;  // Lua raises its memory error; the old block stays
    void* result = Resize(block, oldSize, newSize);
    if (result) family.used = family.used - had + newSize;
    return result;
  }

 private:
  static void* Resize(void* block, size_t oldSize, size_t newSize) {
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
  // newproxy is the one way a script could give a userdata a finaliser of
  // its own, which may raise during any allocation, inside native code too.
  for (const char* name : {"dofile", "loadfile", "require", "module", "newproxy"}) {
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

TLuaCore* CoreOf(lua_State* L) {
  void* ud = nullptr;
  return lua_getallocf(L, &ud) == TSmallBlocks::Allocate ? static_cast<TLuaCore*>(ud) : nullptr;
}

void CountHook(lua_State* L, lua_Debug*);

// The hook of a state's main thread (coroutines made later take it over):
// every kLuaHookStep instructions while the budget lasts, every instruction
// once it is spent.
void SetCountHook(TLuaCore& core) {
  lua_sethook(core.main, CountHook, LUA_MASKCOUNT, core.stepsLeft < 0 ? 1 : kLuaHookStep);
}

// Ends a call that has used its budget. Once spent, every instruction of the
// state raises again, so a script that catches the error cannot go on. The
// hook runs in Lua code only, never inside native frames.
void CountHook(lua_State* L, lua_Debug*) {
  TLuaCore* core = CoreOf(L);
  if (!core || core->family->limits.instructions <= 0) return;
  if (core->stepsLeft >= 0) {
    core->stepsLeft -= kLuaHookStep;
    if (core->stepsLeft >= 0) return;
    SetCountHook(*core);
    if (L != core->main) lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  }
  luaL_error(L, "the script ran past its budget of %f instructions in one call",
             double(core->family->limits.instructions));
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

TLua::TLua(TChild) : core_(std::make_unique<TLuaCore>()) {}

TLua::TLua() : core_(std::make_unique<TLuaCore>()) {
  core_->family = std::make_shared<TLuaFamily>();
  Open();
  if (initHook) initHook(*this);
}

void TLua::Open() {
  core_->paths = &paths;
  L = lua_newstate(TSmallBlocks::Allocate, core_.get());
  lua_atpanic(L, Panic);
  core_->main = L;
  core_->stepsLeft = core_->family->limits.instructions;
  SetCountHook(*core_);
  {
    TNativeFrame frame(L);
    OpenSafeLibraries(L);
    InstallScriptApi(L);
  }
  lastcollectgarbagetime = Now();
}

TLua* TLua::NewFromScript(lua_State* maker, std::string& error) {
  TLuaCore* makerCore = CoreOf(maker);
  const int depth = makerCore ? makerCore->depth + 1 : 1;
  if (makerCore && depth > makerCore->family->limits.nesting) {
    error = "States made by scripts are nested " + std::to_string(makerCore->family->limits.nesting) +
            " deep; no further one is made.";
    return nullptr;
  }
  // The family is shared before the state opens: its memory counts at once.
  auto* lua = new TLua(TLua::TChild{});
  lua->core_->depth = depth;
  lua->core_->family = makerCore ? makerCore->family : std::make_shared<TLuaFamily>();
  if (makerCore && makerCore->paths) lua->paths = *makerCore->paths;
  lua->Open();
  if (initHook) initHook(*lua);
  return lua;
}

TLua::~TLua() {
  if (L) lua_close(L);
}

const TLuaLimits& TLua::Limits() const { return core_->family->limits; }
void TLua::SetLimits(const TLuaLimits& limits) { core_->family->limits = limits; }
size_t TLua::MemoryUsed() const { return core_->family->used; }

const TScriptPathRules* ScriptPathRulesOf(lua_State* L) {
  TLuaCore* core = CoreOf(L);
  return core ? core->paths : nullptr;
}

void RestartScriptBudget(lua_State* L) {
  if (TLuaCore* core = CoreOf(L)) {
    core->stepsLeft = core->family->limits.instructions;
    SetCountHook(*core);
  }
}

TNativeFrame::TNativeFrame(lua_State* L) {
  TLuaCore* core = CoreOf(L);
  family_ = core ? core->family.get() : nullptr;
  if (family_) ++family_->relaxed;
}
TNativeFrame::~TNativeFrame() {
  if (family_) --family_->relaxed;
}

void RaiseIfOverMemory(lua_State* L) {
  TLuaCore* core = CoreOf(L);
  if (!core) return;
  const TLuaFamily& f = *core->family;
  if (f.limits.memory && f.running > 0 && f.relaxed == 0 && f.used > f.limits.memory)
    luaL_error(L, "not enough memory: the scripts hold more than their cap of %f bytes", double(f.limits.memory));
}

int TLua::ProtectedCall(int nargs, int nresults) {
  TLuaFamily& family = *core_->family;
  if (family.limits.nesting > 0 && family.running >= 4 * family.limits.nesting) {
    lua_pop(L, nargs + 1);
    lua_pushfstring(L, "scripts run inside scripts %d deep; no deeper run is started", family.running);
    return LUA_ERRRUN;
  }
  // A nested call (a script driving another state) gets its own budget and
  // the cap in force even when native code of the caller is on the way.
  const long long steps = core_->stepsLeft;
  const int relaxed = std::exchange(family.relaxed, 0);
  core_->stepsLeft = family.limits.instructions;
  SetCountHook(*core_);
  ++family.running;
  const int status = lua_pcall(L, nargs, nresults, 0);
  --family.running;
  family.relaxed = relaxed;
  core_->stepsLeft = steps;
  SetCountHook(*core_);
  return status;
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
  TNativeFrame frame(L);
  PushInt(value);
  SetGlobalRaw(L, name);
}
void TLua::SetFloat(const std::string& name, double value) {
  TNativeFrame frame(L);
  PushFloat(value);
  SetGlobalRaw(L, name);
}
void TLua::SetString(const std::string& name, const std::string& value) {
  TNativeFrame frame(L);
  PushString(value);
  SetGlobalRaw(L, name);
}
void TLua::SetObject(const std::string& name, TObject* value) {
  TNativeFrame frame(L);
  PushObject(value);
  SetGlobalRaw(L, name);
}
int TLua::GetInt(const std::string& name) {
  TNativeFrame frame(L);
  GetGlobalRaw(L, name);
  return PopInt();
}
double TLua::GetFloat(const std::string& name) {
  TNativeFrame frame(L);
  GetGlobalRaw(L, name);
  return PopFloat();
}
std::string TLua::GetString(const std::string& name) {
  TNativeFrame frame(L);
  GetGlobalRaw(L, name);
  return PopString();
}
TObject* TLua::GetObject(const std::string& name) {
  TNativeFrame frame(L);
  GetGlobalRaw(L, name);
  return PopObject();
}
int TLua::SetFunction(const std::string& name) {
  TNativeFrame frame(L);
  GetGlobalRaw(L, name);
  if (lua_isfunction(L, -1)) return 1;
  lua_pop(L, 1);
  return 0;
}

// Every push makes room first: a script driving another state can push as
// many values as it likes.
void TLua::PushInt(int value) {
  TNativeFrame frame(L);
  lua_checkstack(L, 2);
  lua_pushinteger(L, value);
}
void TLua::PushFloat(double value) {
  TNativeFrame frame(L);
  lua_checkstack(L, 2);
  lua_pushnumber(L, value);
}
void TLua::PushString(const std::string& value) {
  TNativeFrame frame(L);
  lua_checkstack(L, 2);
  lua_pushlstring(L, value.data(), value.size());
}
void TLua::PushObject(TObject* value) {
  TNativeFrame frame(L);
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
  TNativeFrame frame(L);
  if (lua_gettop(L) == 0) return "";
  size_t size = 0;
  const char* s = lua_isstring(L, -1) ? lua_tolstring(L, -1, &size) : "";
  std::string v(s, size);
  lua_pop(L, 1);
  return v;
}
TObject* TLua::PopObject() {
  TNativeFrame frame(L);
  if (lua_gettop(L) == 0) return nullptr;
  TObject* v = ScriptObjectAt(L, -1);
  lua_pop(L, 1);
  return v;
}

int TLua::DoString(const std::string& code) {
  TNativeFrame frame(L);
  if (LoadLuaChunk(L, code.data(), code.size(), code.c_str()) != 0 || ProtectedCall(0, LUA_MULTRET) != 0) {
    HandleError();
    return 0;
  }
  return 1;
}

int TLua::DoFile(const std::string& path) {
  // Through the file layer: a FIFO or a device is refused, not waited on.
  std::string code;
  if (!ReadFileText(path, code)) {
    TNativeFrame frame(L);
    lua_checkstack(L, 2);
    lua_pushfstring(L, "cannot open %s", path.c_str());
    HandleError();
    return 0;
  }
  return DoChunk(code, "@" + path);
}

int TLua::DoChunk(const std::string& code, const std::string& chunkname) {
  TNativeFrame frame(L);
  if (LoadLuaChunk(L, code.data(), code.size(), chunkname.c_str()) != 0 || ProtectedCall(0, LUA_MULTRET) != 0) {
    HandleError();
    return 0;
  }
  return 1;
}

int TLua::Invoke(int nargs, int nresults) {
  TNativeFrame frame(L);
  // The function and its arguments must be on the stack; anything else would
  // call past its bottom.
  if (nargs < 0 || nargs >= lua_gettop(L) || nresults < LUA_MULTRET || !lua_checkstack(L, nresults + 2)) {
    lua_checkstack(L, 2);
    lua_pushfstring(L, "Invoke: no function below %d arguments, or no room for %d results", nargs, nresults);
    HandleError();
    return 0;
  }
  if (ProtectedCall(nargs, nresults) != 0) {
    HandleError();
    return 0;
  }
  if (autogc && Now() - lastcollectgarbagetime > kLuaGCInterval) {
    lastcollectgarbagetime = Now();
    CollectGarbage();
  }
  return 1;
}

void TLua::CollectGarbage() {
  TNativeFrame frame(L);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

void TLua::HandleError() {
  const char* message = lua_tostring(L, -1);
  lastError = TLuaError::Create(message ? message : "(error object is not a string)");
  lua_pop(L, 1);
  if (lastError.file.empty()) lastError.file = file;
  Print("Lua error: " + lastError.fulltext);
  corrupt = 1;
}
