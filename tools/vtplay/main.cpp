// vtplay: runs a program written in Lua alone.
//
//   vtplay [--headless] [--frames N] [--live-reload] [--screenshot FILE.png] script.lua [args...]
//
// Opens the window, starts the engine and runs the script with the whole
// script API plus the player's own functions:
//   Graphics(w, h, depth, hertz, flags)  the window (reopened at another size)
//   Exit(code)                           ends the run with that status
//   GetPixel(x, y)                       r, g, b (0..255) of the back buffer, y down
// `arg` holds the arguments after the script. Scripts reach files only
// through the search paths, so the directory of each argument that names an
// existing file is registered (after the player's own, so its files win): the
// script loads such a file as "abstract::" plus its bare name. With --frames N, AppTerminate()
// turns true after N calls of Flip, as if the window had been closed, and a
// Flip after that ends the run with status 0. A script error ends it with
// status 1 and "file:line: message" on stderr. --live-reload reads shader,
// material and texture files again when they change on disk (LiveReload(1));
// --screenshot writes the last frame shown to a PNG file at the end of the run.
#include <GL/glew.h>

#include <lua5.1/lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/core/commands.h"
#include "engine/core/paths.h"
#include "engine/core/platform/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/script/api.h"
#include "engine/script/lua.h"

namespace {

struct TPlayer {
  bool headless = false;
  long frameLimit = -1;  // -1: none
  long frames = 0;
  int exitCode = 0;
  std::string screenshot;  // "" for none
  TPixmap lastFrame;
};
TPlayer player;

// The error object of Exit and of a run past the frame limit: not a message.
char exitSentinel;

int PlayerExit(lua_State* L) {
  player.exitCode = ScriptInteger(L, 1);
  lua_pushlightuserdata(L, &exitSentinel);
  return lua_error(L);
}

int PlayerGraphics(lua_State* L) {
  const int w = ScriptInteger(L, 1) > 0 ? ScriptInteger(L, 1) : 640;
  const int h = ScriptInteger(L, 2) > 0 ? ScriptInteger(L, 2) : 480;
  int flags = ScriptInteger(L, 5);
  if (player.headless) flags |= kWindowHidden;
  // Reopening drops the GL context, so a window of the asked size is kept.
  const bool ok = (WindowOpen() && WindowWidth() == w && WindowHeight() == h) ||
                  OpenWindow(w, h, ScriptInteger(L, 3), ScriptInteger(L, 4), flags);
  lua_pushnumber(L, ok ? 1 : 0);
  return 1;
}

int PlayerFlip(lua_State* L) {
  if (player.frameLimit >= 0 && player.frames >= player.frameLimit) {
    player.exitCode = 0;
    lua_pushlightuserdata(L, &exitSentinel);
    return lua_error(L);
  }
  if (!player.screenshot.empty() && WindowOpen()) {
    // Read before the swap: afterwards the back buffer's content is undefined.
    TPixmap& pm = player.lastFrame;
    pm = TPixmap::Create(WindowWidth(), WindowHeight(), TPixmap::kRGBA8888, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    std::vector<uint8_t> rows(pm.pixels.size());
    glReadPixels(0, 0, pm.width, pm.height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < pm.height; ++y)  // GL's rows are bottom first
      std::copy_n(&rows[size_t(pm.height - 1 - y) * pm.pitch], pm.pitch, pm.Row(y));
  }
  Flip(ScriptInteger(L, 1));
  ++player.frames;
  lua_pushnumber(L, 0);
  return 1;
}

int PlayerAppTerminate(lua_State* L) {
  const bool limit = player.frameLimit >= 0 && player.frames >= player.frameLimit;
  lua_pushnumber(L, (AppTerminate() || limit) ? 1 : 0);
  return 1;
}

int PlayerGetPixel(lua_State* L) {
  const int x = ScriptInteger(L, 1), y = ScriptInteger(L, 2);
  unsigned char rgba[4] = {0, 0, 0, 0};
  if (WindowOpen() && x >= 0 && y >= 0 && x < WindowWidth() && y < WindowHeight()) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(x, WindowHeight() - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  for (int i = 0; i < 3; ++i) lua_pushnumber(L, rgba[i]);
  return 3;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vtplay [--headless] [--frames N] [--live-reload] [--screenshot FILE.png] script.lua "
               "[args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--headless")) {
      player.headless = true;
    } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
      char* end = nullptr;
      player.frameLimit = std::strtol(argv[++i], &end, 10);
      if (*end || player.frameLimit < 0) return Usage();
    } else if (!std::strcmp(argv[i], "--live-reload")) {
      LiveReload(1);
    } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      player.screenshot = argv[++i];
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  const std::string script = argv[i];
  std::ifstream in(script, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open the script\n", script.c_str());
    return 1;
  }
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The engine's shaders and the script's own files are found by abstract name.
  RegisterAbstractPath(AppDir());
  if (!OpenWindow(640, 480, 0, 60, player.headless ? kWindowHidden : 0)) {
    std::fprintf(stderr, "vtplay: cannot open the window\n");
    return 1;
  }

  for (int a = i + 1; a < argc; ++a) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(argv[a], ec);
    if (!ec && std::filesystem::is_regular_file(file, ec)) RegisterAbstractPath(file.parent_path().string());
  }

  TLua lua;
  lua.file = script;
  lua_State* L = lua.L;
  AddScriptFunction(L, "Exit", PlayerExit);
  AddScriptFunction(L, "Graphics", PlayerGraphics);
  AddScriptFunction(L, "Flip", PlayerFlip);
  AddScriptFunction(L, "AppTerminate", PlayerAppTerminate);
  AddScriptFunction(L, "GetPixel", PlayerGetPixel);
  lua_newtable(L);
  for (int a = i + 1; a < argc; ++a) {
    lua_pushstring(L, argv[a]);
    lua_rawseti(L, -2, a - i);
  }
  lua_setglobal(L, "arg");

  const std::string chunkname = "@" + script;
  int status = LoadLuaChunk(L, code.data(), code.size(), chunkname.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  int result = 0;
  if (status != 0) {
    if (lua_touserdata(L, -1) == &exitSentinel) {
      result = player.exitCode;
    } else {
      const char* message = lua_tostring(L, -1);
      std::fprintf(stderr, "%s\n", message ? message : "error object is not a string");
      result = 1;
    }
  } else {
    result = player.exitCode;
  }
  if (!player.screenshot.empty() && (player.lastFrame.width == 0 || !SavePixmap(player.lastFrame, player.screenshot))) {
    std::fprintf(stderr, "vtplay: no screenshot written to %s\n", player.screenshot.c_str());
    if (result == 0) result = 1;
  }
  std::fflush(stdout);
  return result;
}
