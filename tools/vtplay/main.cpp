// vtplay: runs a program written in Lua alone.
//
//   vtplay [options] GAME [args...]
//
// GAME is a script file, or a folder holding "main.lua". Opens the window,
// starts the engine and runs the script with the whole script API plus the
// player's own functions:
//   Graphics(w, h, depth, hertz, flags)  the window (reopened at another size)
//   Exit(code)                           ends the run with that status
//   GetPixel(x, y)                       r, g, b (0..255) of the back buffer, y down
// `arg` holds the arguments after GAME. The script's folder is registered for
// "abstract::" names (after the player's own directory, so its files win), is
// where relative paths start, and is the one folder the script may write
// below; the directory of each argument that names an existing file is
// registered as well. The options are listed by --help (kOptions). A script
// error ends the run with status 1 and "file:line: message" on stderr;
// SIGINT and SIGTERM end it cleanly with status 130 and 143.
#include <GL/glew.h>

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  lua_State* volatile L = nullptr;  // for the signal handler
};
TPlayer player;
volatile std::sig_atomic_t stopSignal = 0;

// The error object of Exit and of a run past the frame limit: not a message.
char exitSentinel;

// Set from the signal handler, which may do no more (lua_sethook is safe
// there): the script stops at its next instruction, and the run unwinds as
// after Exit, so everything is released and the log is complete.
// The hook stays: a script that catches the error meets it again at once.
void StopHook(lua_State* L, lua_Debug*) {
  player.exitCode = 128 + int(stopSignal);
  lua_pushlightuserdata(L, &exitSentinel);
  lua_error(L);
}

void OnStopSignal(int signal) {
  stopSignal = signal;
  if (player.L) lua_sethook(player.L, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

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

// The GL entry points are loaded when the renderer starts (the first world);
// a script that draws nothing has none to read pixels with.
bool GLEntryPointsLoaded() { return WindowOpen() && glBindFramebuffer != nullptr; }

int PlayerFlip(lua_State* L) {
  // Each frame sets the budget's hook anew, over the stop hook: so a signal
  // is also looked at here.
  if (stopSignal) StopHook(L, nullptr);
  if (player.frameLimit >= 0 && player.frames >= player.frameLimit) {
    player.exitCode = 0;
    lua_pushlightuserdata(L, &exitSentinel);
    return lua_error(L);
  }
  if (!player.screenshot.empty() && GLEntryPointsLoaded()) {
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
  // A frame is one call as far as the instruction budget goes.
  RestartScriptBudget(L);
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
  if (GLEntryPointsLoaded() && x >= 0 && y >= 0 && x < WindowWidth() && y < WindowHeight()) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(x, WindowHeight() - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  for (int i = 0; i < 3; ++i) lua_pushnumber(L, rgba[i]);
  return 3;
}

struct TOption {
  const char* name;
  const char* value;  // null for a flag
  const char* help;
};
constexpr TOption kOptions[] = {
    {"--headless", nullptr, "hide the window (for tests and servers)"},
    {"--frames", "N", "AppTerminate() turns true after N frames, and a Flip after that ends the run (status 0)"},
    {"--live-reload", nullptr, "read shader, material and texture files again when they change on disk"},
    {"--screenshot", "FILE.png", "write the last frame shown to FILE.png at the end of the run"},
    {"--max-memory", "MB", "the memory the script's states may hold (0: no cap)"},
    {"--max-instructions", "N",
     "Lua instructions between two frames (Flip) before the script is stopped (0: no limit)"},
    {"--help", nullptr, "show this text"},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: vtplay [options] GAME [args...]\n"
               "GAME is a script file, or a folder holding main.lua. The script's folder is searched for\n"
               "\"abstract::\" names and relative paths, and is the one folder the script may write to.\n"
               "options:\n");
  for (const TOption& o : kOptions) {
    std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
    std::fprintf(to, "  %-24s %s\n", left.c_str(), o.help);
  }
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

bool ReadCount(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return end != text && !*end && errno == 0 && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  TLuaLimits limits;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    const bool hasValue = i + 1 < argc;
    long long n = 0;
    if (!std::strcmp(argv[i], "--help")) {
      PrintUsage(stdout);
      return 0;
    } else if (!std::strcmp(argv[i], "--headless")) {
      player.headless = true;
    } else if (!std::strcmp(argv[i], "--frames") && hasValue) {
      if (!ReadCount(argv[++i], n)) return Usage();
      player.frameLimit = long(n);
    } else if (!std::strcmp(argv[i], "--live-reload")) {
      LiveReload(1);
    } else if (!std::strcmp(argv[i], "--screenshot") && hasValue) {
      player.screenshot = argv[++i];
    } else if (!std::strcmp(argv[i], "--max-memory") && hasValue) {
      if (!ReadCount(argv[++i], n) || n > (1LL << 40)) return Usage();
      limits.memory = size_t(n) << 20;
    } else if (!std::strcmp(argv[i], "--max-instructions") && hasValue) {
      if (!ReadCount(argv[++i], n)) return Usage();
      limits.instructions = n;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  std::string script = argv[i];
  if (FileType(script) == TFileType::Directory) script = (script.back() == '/' ? script : script + "/") + "main.lua";
  // Through the file layer: a FIFO or device given as the script is refused.
  std::string code;
  if (FileType(script) != TFileType::File || !ReadFileText(script, code)) {
    std::fprintf(stderr, "%s: cannot open the script\n", script.c_str());
    return 1;
  }
  const std::string folder = ResolveFilePath(ExtractDir(AbsolutePath(script)));

  // The engine's shaders, then the script's own files, are found by abstract name.
  RegisterAbstractPath(AppDir());
  RegisterAbstractPath(folder);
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
  lua.paths.folder = folder;
  lua.paths.saveDirectory = folder;
  lua.SetLimits(limits);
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

  // Installed after the window, whose library has handlers of its own.
  player.L = L;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const std::string chunkname = "@" + script;
  int status = LoadLuaChunk(L, code.data(), code.size(), chunkname.c_str());
  if (status == 0 && !stopSignal) status = lua.ProtectedCall(0, 0);
  int result = 0;
  if (stopSignal) {
    result = 128 + int(stopSignal);
  } else if (status != 0) {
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
  player.L = nullptr;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  lua_sethook(L, nullptr, 0, 0);  // the finalisers at the end run unhindered
  if (!player.screenshot.empty() && (player.lastFrame.width == 0 || !SavePixmap(player.lastFrame, player.screenshot))) {
    std::fprintf(stderr, "vtplay: no screenshot written to %s\n", player.screenshot.c_str());
    if (result == 0) result = 1;
  }
  std::fflush(stdout);
  return result;
}
