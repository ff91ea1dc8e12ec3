// Drives the script binding as a hostile script would: the input bytes pick
// calls of every global function, method and field the binding offers, with
// arguments from a pool of awkward values (nil, NaN, infinities, huge
// numbers, texts with NUL, tables, live and freed objects, objects of other
// classes, value boxes) and the results of earlier calls. Every call must end
// in a result or a Lua error. Needs an X display for the GL context (tools/
// fuzz.sh starts a virtual one).
#include <GL/glew.h>

#include <lua5.1/lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/render/commands.h"
#include "engine/scene/commands.h"
#include "engine/scene/world.h"
#include "engine/script/api.h"
#include "engine/script/lua.h"

namespace {

// Globals left out, each for a reason of the harness, not of the binding:
// they reopen the window, show a dialog, write to the terminal or end the run.
const char* const kSkipped[] = {"Graphics", "Notify", "Print", "AppLog", "MakeFPSGame", "ClearAbstractPaths"};

// The driver: reads the input as (operation, member, arguments...) records.
// Operations: 0 a global call, 1 a method call on any value, 2 a field read,
// 3 a field write. A value byte 0 is nil, any other picks from the pool;
// results join the pool.
const char* const kDriver = R"lua(
local input, members, skipped = ...
local base = {}
for _, k in ipairs({"assert", "collectgarbage", "error", "gcinfo", "getfenv", "getmetatable", "ipairs", "load",
    "loadstring", "next", "newproxy", "pairs", "pcall", "print", "rawequal", "rawget", "rawset", "select",
    "setfenv", "setmetatable", "tonumber", "tostring", "type", "unpack", "xpcall"}) do base[k] = true end
for _, k in ipairs(skipped) do base[k] = true end
local globals = {}
for k, v in pairs(_G) do
  if type(v) == "function" and not base[k] then globals[#globals + 1] = k end
end
table.sort(globals)
-- Objects of every kind; one a script cannot make (a changed API) is false.
local function make(name, ...)
  local ok, r = pcall(_G[name], ...)
  if ok and r ~= nil then return r end
  return false
end
local freed = make("CreatePivot")
pcall(FreeEntity, freed)
local released = make("CreateBuffer", 4, 4, 1)
pcall(FreeBuffer, released)
local pool = {
  0, 1, -1, 2.5, 0 / 0, 1 / 0, -1 / 0, 1e308, -1e308, 2 ^ 31, -2 ^ 31 - 1, 2 ^ 53, 1e-300, true, false,
  "", "a\0b", "x", "7", "fuzz.png", "abstract::fuzz.gmf", "/etc/passwd", "../up", string.rep("z", 300),
  {}, {1, 2, 3}, {"a", "b"}, {true}, {{}}, {make("Vec3", 1, 2, 3)},
  setmetatable({}, {__index = function() error("proxy") end}), print, coroutine.create(function() end), freed, released,
  make("CreatePivot"), make("CreateCamera"), make("CreateMesh"), make("CreateCube"), make("CreatePointLight"),
  make("CreateSpotLight"), make("CreateDirectionalLight"), make("CreateBodyBox", 1, 1, 1),
  make("CreateController"), make("CreateEmitter"), make("CreateTerrain", 8), make("CreateSurface", make("CreateMesh")),
  make("CreateMaterial"), make("CreateList"), make("CurrentWorld"), make("CreateBuffer", 8, 8, 1),
  make("Vec2", 1, 2), make("Vec3", 1, 2, 3), make("Vec4", 1, 2, 3, 4), make("Quat", make("Vec3", 10, 20, 30)),
}
for _, name in ipairs(globals) do
  -- Every constructor's object as it comes.
  if name:sub(1, 3) == "New" then pool[#pool + 1] = make(name) end
end
local fixed = #pool
local pos, n = 0, #input
local function byte()
  pos = pos + 1
  return input:byte(pos) or 0
end
local function value()
  local b = byte()
  if b == 0 then return nil end
  return pool[(b - 1) % #pool + 1]
end
local function keep(r)
  if r == nil then return end
  if #pool < fixed + 64 then pool[#pool + 1] = r else pool[fixed + 1 + byte() % 64] = r end
end
local functions = {}
local function method(m)
  if functions[m] == nil then
    functions[m] = false
    for _, o in ipairs(pool) do
      local ok, f = pcall(function() return o[m[2]] end)
      if ok and type(f) == "function" then functions[m] = f break end
    end
  end
  return functions[m]
end
local function call(f, count)
  local a = {}
  for i = 1, count do a[i] = value() end
  local ok, r = pcall(f, unpack(a, 1, count))
  if ok then keep(r) end
end
while pos < n do
  local op, pick = byte() % 4, byte() * 256 + byte()
  if op == 0 then
    call(_G[globals[pick % #globals + 1]], byte() % 7)
  else
    local m = members[pick % #members + 1]
    if op == 1 and not m[3] then
      local f = method(m)
      if f then call(f, 1 + byte() % 7) end
    elseif op == 2 or (op == 1 and m[3]) then
      local o = value()
      local ok, r = pcall(function() return o[m[2]] end)
      if ok then keep(r) end
    else
      local o, v = value(), value()
      pcall(function() o[m[2]] = v end)
    end
  end
end
)lua";

void Setup() {
  setenv("VT_NO_DIALOGS", "1", 1);
  if (!OpenWindow(64, 64, 0, 60, kWindowHidden)) {
    std::fprintf(stderr, "fuzz_script needs an X display for its GL context\n");
    std::exit(1);
  }
  // The renderer stops the program when its own shaders cannot be found.
  RegisterAbstractPath(VT_SHADER_DIR);
  std::fprintf(stderr, "fuzz_script: not called:");
  for (const char* name : kSkipped) std::fprintf(stderr, " %s", name);
  std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  TWorld* world = CreateWorld();
  if (!world) return 0;
  world->AddRef();
  {
    TLua lua;
    lua.autogc = 0;
    lua_State* L = lua.L;
    if (LoadLuaChunk(L, kDriver, std::char_traits<char>::length(kDriver), "=driver") != 0) std::abort();
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    lua_newtable(L);
    int n = 0;
    for (const TScriptMember& m : ScriptApiMembers()) {
      if (m.className.empty()) continue;
      lua_newtable(L);
      lua_pushstring(L, m.className.c_str());
      lua_rawseti(L, -2, 1);
      lua_pushstring(L, m.name.c_str());
      lua_rawseti(L, -2, 2);
      lua_pushboolean(L, m.field);
      lua_rawseti(L, -2, 3);
      lua_rawseti(L, -2, ++n);
    }
    lua_newtable(L);
    n = 0;
    for (const char* name : kSkipped) {
      lua_pushstring(L, name);
      lua_rawseti(L, -2, ++n);
    }
    // Only the driver's own faults escape its protected calls.
    if (lua_pcall(L, 3, 0, 0) != 0) {
      std::fprintf(stderr, "driver: %s\n", lua_tostring(L, -1));
      std::abort();
    }
  }
  // Whatever the script made current goes back to the harness's own.
  if (world->valid) FreeWorld(world);
  world->Release();
  SetBuffer(BackBuffer());
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}
