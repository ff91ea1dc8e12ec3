// Feeds arbitrary bytes to the Lua chunk loader the engine's scripts go
// through (compiled, not run): it must compile or refuse with a message,
// which the error parser then reads.
#include <cstdint>
#include <cstdlib>

#include <lua5.1/lua.hpp>

#include "engine/script/lua.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = luaL_newstate();
  if (!L) return 0;
  const int rc = LoadLuaChunk(L, reinterpret_cast<const char*>(data), size, "=fuzz");
  if (rc != 0) {
    const char* message = lua_tostring(L, -1);
    if (!message) std::abort();
    TLuaError::Create(message);
  } else if (!lua_isfunction(L, -1)) {
    std::abort();
  }
  lua_close(L);
  return 0;
}
