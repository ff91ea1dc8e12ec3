/*
 * Implements the platform layer on SDL: one window with an OpenGL compatibility context, polled
 * keyboard and mouse state, a tick timer, message boxes and CR LF text files. Window and input
 * state live in two function-local statics reached through Win and In. Input queries first call
 * PollEvents, which drains SDL's queue into that state. Key, button and text events pass through
 * the same Inject functions a caller can use, so injected and real input share one record. Flip
 * swaps buffers, then polls events and live reload before the next frame is drawn.
 */
#include "engine/core/platform/platform.h"
#include "engine/core/platform/internal.h"
#include "engine/core/platform/watcher.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cmath>
#include <thread>
#include <utility>

#include "engine/core/executable.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace {
struct WindowState {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::string title = "Vantrel";
  // Follows the window: set when it opens, updated on resize events and zeroed on close.
  int width = 0, height = 0;
  int swapInterval = -1;  // unknown until the first Flip
};

// down holds the keys pressed now, and hits counts up-to-down transitions not yet read by KeyHit.
// The mouse arrays are indexed by the engine's button numbers 1..3, so index 0 stays unused. moveX
// and moveY sum the motion since the last speed query.
struct InputState {
  static constexpr int kKeys = 256;
  bool down[kKeys] = {};
  int hits[kKeys] = {};
  bool mouseDown[4] = {};
  int mouseHits[4] = {};
  int mouseX = 0, mouseY = 0, wheel = 0;
  int moveX = 0, moveY = 0;
  // Set by close requests and cleared when AppTerminate reports it.
  bool terminate = false;
  std::deque<int> typed;  // character codes not yet read by GetChar
};

// Built on first use, so no other static's construction order matters.
WindowState& Win() {
  static WindowState state;
  return state;
}
InputState& In() {
  static InputState state;
  return state;
}

// What a user can do when no context can be made.
constexpr const char* kNeedsGL =
    "The engine needs OpenGL 2.0 or later with GLSL 1.20 (a compatibility context). If the graphics driver "
    "cannot give one, LIBGL_ALWAYS_SOFTWARE=1 in the environment selects Mesa's software renderer.";

// A variable that is set but empty counts as unset.
bool NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// SDL button numbers to the engine's: 1 left, 2 right, 3 middle.
int ButtonFromSDL(int b) {
  switch (b) {
    case SDL_BUTTON_LEFT:
      return 1;
    case SDL_BUTTON_RIGHT:
      return 2;
    case SDL_BUTTON_MIDDLE:
      return 3;
    default:
      // Other buttons give 0, which the input functions ignore.
      return 0;
  }
}
}  // namespace

// Letters give upper-case codes, so SDLK_c gives 'A' + 2 = 67. Keypad 1..9 give 97..105, so keypad
// 3 gives 99. Unmapped keys give 0, which InjectKeyEvent drops.
int VirtualKeyFromSDL(int k) {
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return kKeyF1 + (k - SDLK_F1);
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return 97 + (k - SDLK_KP_1);
  switch (k) {
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_SPACE:
      return kKeySpace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    case SDLK_BACKSPACE:
      return kKeyBack;
    case SDLK_TAB:
      return kKeyTab;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return kKeyShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return kKeyControl;
    case SDLK_LALT:
    case SDLK_RALT:
      return kKeyAlt;
    case SDLK_PAUSE:
      return 19;
    case SDLK_CAPSLOCK:
      return 20;
    case SDLK_PAGEUP:
      return 33;
    case SDLK_PAGEDOWN:
      return 34;
    case SDLK_END:
      return 35;
    case SDLK_HOME:
      return 36;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_UP:
      return kKeyUp;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_INSERT:
      return 45;
    case SDLK_DELETE:
      return 46;
    case SDLK_KP_0:
      return 96;
    case SDLK_KP_MULTIPLY:
      return 106;
    case SDLK_KP_PLUS:
      return 107;
    case SDLK_KP_MINUS:
      return 109;
    case SDLK_KP_PERIOD:
      return 110;
    case SDLK_KP_DIVIDE:
      return 111;
    default:
      return 0;
  }
}

// ---- Window -----------------------------------------------------------------

void SetAppTitle(const std::string& title) {
  Win().title = title;
  // The title is kept with no window open; the next OpenWindow and message boxes use it.
  if (Win().window) SDL_SetWindowTitle(Win().window, title.c_str());
}
std::string AppTitle() { return Win().title; }

bool OpenWindow(int width, int height, int depth, int hertz, int flags) {
  (void)hertz;  // no effect on a window that is not full-screen
  // An open window is closed first, so two windows and contexts never exist at once.
  CloseWindow();
  if (!(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO)) {
    // GL entry points are resolved through GLX, so the window must live on X11
    // (XWayland on a Wayland desktop). Without this, a failed X connection would
    // fall through to a headless driver whose context GLX cannot see.
    // SDL_VIDEODRIVER in the environment still wins.
#ifdef _WIN32
    // The programs keep their own main (no SDL_main): tell SDL it may start.
    SDL_SetMainReady();
#else
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
#endif
    // A display server under load can refuse a connection for a moment; a
    // second try a little later is cheaper than a program that will not start.
    int tries = 0;
    // At most three attempts, 250 ms apart; the third failure gives up with a warning.
    while (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      if (++tries == 3) {
        AppLog(std::string("Failed to start video: ") + SDL_GetError(), kLogWarning);
        return false;
      }
      AppLog(std::string("Video did not start (") + SDL_GetError() + "), trying again", kLogWarning);
      SDL_Delay(250);
    }
  }
  // These must be set before SDL_CreateWindow, which chooses its visual from them.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  Uint32 sdlFlags = SDL_WINDOW_OPENGL;
  sdlFlags |= (flags & kWindowHidden) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  if (flags & kWindowResizable) sdlFlags |= SDL_WINDOW_RESIZABLE;
  // Any nonzero depth asks for full screen at the given size.
  if (depth != 0) sdlFlags |= SDL_WINDOW_FULLSCREEN;
  WindowState& w = Win();
  w.window = SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, sdlFlags);
  if (!w.window) {
    // Some drivers refuse the alpha channel; try once without it.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    w.window =
        SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, sdlFlags);
  }
  if (!w.window) {
    // SDL fails here when no visual with an OpenGL context exists.
    AppLog(std::string("Failed to open window: ") + SDL_GetError() + "\n" + kNeedsGL, kLogWarning);
    return false;
  }
  w.context = SDL_GL_CreateContext(w.window);
  if (!w.context) {
    AppLog(std::string("Failed to create an OpenGL context: ") + SDL_GetError() + "\n" + kNeedsGL, kLogWarning);
    // The window goes too, so WindowOpen never reports a window without a context.
    SDL_DestroyWindow(w.window);
    w.window = nullptr;
    return false;
  }
  SDL_GL_MakeCurrent(w.window, w.context);
  w.width = width;
  w.height = height;
  // -1 matches neither 0 nor 1, so the next Flip sets the interval on the new context.
  w.swapInterval = -1;
  return true;
}

void CloseWindow() {
  WindowState& w = Win();
  // Only handles that are set are released; with nothing open, only the size is reset.
  if (w.context) SDL_GL_DeleteContext(w.context);
  if (w.window) SDL_DestroyWindow(w.window);
  w.context = nullptr;
  w.window = nullptr;
  w.width = w.height = 0;
}

bool WindowOpen() { return Win().window != nullptr; }
int WindowWidth() { return Win().width; }
int WindowHeight() { return Win().height; }

// Even without a window, events and live reload are still polled.
void Flip(int sync) {
  WindowState& w = Win();
  if (w.window) {
    int want = sync ? 1 : 0;
    if (w.swapInterval != want) {
      // A driver that cannot change the interval is not an error.
      SDL_GL_SetSwapInterval(want);
      w.swapInterval = want;
    }
    SDL_GL_SwapWindow(w.window);
  }
  PollEvents();
  PollLiveReload();  // before the next frame is drawn
}

void* GLProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

// ---- Input ------------------------------------------------------------------

void InjectKeyEvent(int vk, bool down) {
  // Codes outside 1..255 are ignored, including the 0 of unmapped keys.
  if (vk <= 0 || vk >= InputState::kKeys) return;
  InputState& in = In();
  // A hit counts only on an up-to-down change: two downs with no up between them give one hit.
  if (down && !in.down[vk]) ++in.hits[vk];
  in.down[vk] = down;
}

void InjectMouseButton(int button, bool down) {
  if (button < 1 || button > 3) return;
  InputState& in = In();
  // A hit counts only when a button goes from up to down.
  if (down && !in.mouseDown[button]) ++in.mouseHits[button];
  in.mouseDown[button] = down;
}

void InjectMouseMove(int x, int y) {
  InputState& in = In();
  // Moves add up until read. Going from x 10 to 25, then to 20, adds 15, then -5, so MouseXSpeed
  // reads 10.
  in.moveX += x - in.mouseX;
  in.moveY += y - in.mouseY;
  in.mouseX = x;
  in.mouseY = y;
}

void InjectMouseWheel(int steps) { In().wheel += steps; }

// Typed text arrives as UTF-8; each character becomes its code, and one past
// 255 keeps its low byte, as text crossing to scripts does.
void InjectText(const char* utf8) {
  auto& typed = In().typed;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    // Lead bytes set the count of continuation bytes, and each one adds 6 bits. "é" (C3 A9) gives
    // 3 << 6 | 0x29 = 233. "€" (E2 82 AC) gives 0x20AC, stored as 0xAC = 172. Bytes below 0xC0
    // pass as they are.
    int code = *p, extra = 0;
    if (code >= 0xF0)
      code &= 0x07, extra = 3;
    else if (code >= 0xE0)
      code &= 0x0F, extra = 2;
    else if (code >= 0xC0)
      code &= 0x1F, extra = 1;
    ++p;
    // Stops at the first byte that is not a continuation, so a cut sequence does not swallow the
    // next character.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) code = (code << 6) | (*p & 0x3F);
    // A small bound: a program that never reads characters keeps no backlog.
    if (typed.size() < 256) typed.push_back(code & 0xFF);
  }
}
void InjectCloseRequest() { In().terminate = true; }

void PollEvents() {
  // Before video starts there is no queue to drain.
  if (!(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO)) return;
  InputState& in = In();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        in.terminate = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) in.terminate = true;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          Win().width = e.window.data1;
          Win().height = e.window.data2;
        }
        break;
      case SDL_KEYDOWN:
        // Auto-repeat is skipped, so a held key counts one hit.
        if (!e.key.repeat) InjectKeyEvent(VirtualKeyFromSDL(e.key.keysym.sym), true);
        break;
      case SDL_KEYUP:
        InjectKeyEvent(VirtualKeyFromSDL(e.key.keysym.sym), false);
        break;
      case SDL_MOUSEBUTTONDOWN:
        InjectMouseButton(ButtonFromSDL(e.button.button), true);
        break;
      case SDL_MOUSEBUTTONUP:
        InjectMouseButton(ButtonFromSDL(e.button.button), false);
        break;
      case SDL_MOUSEMOTION:
        // Real motion sets the position and adds SDL's relative motion directly instead of going
        // through InjectMouseMove.
        in.mouseX = e.motion.x;
        in.mouseY = e.motion.y;
        in.moveX += e.motion.xrel;
        in.moveY += e.motion.yrel;
        break;
      case SDL_TEXTINPUT:
        InjectText(e.text.text);
        break;
      case SDL_MOUSEWHEEL:
        // A flipped wheel is negated, so a positive sum means the same direction under either
        // setting.
        in.wheel += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
      default:
        break;
    }
  }
}

int KeyHit(int vk) {
  if (vk <= 0 || vk >= InputState::kKeys) return 0;
  PollEvents();
  // Returns the presses since the last call for this key and resets the count.
  return std::exchange(In().hits[vk], 0);
}

bool KeyDown(int vk) {
  if (vk <= 0 || vk >= InputState::kKeys) return false;
  PollEvents();
  return In().down[vk];
}

int MouseHit(int button) {
  if (button < 1 || button > 3) return 0;
  PollEvents();
  return std::exchange(In().mouseHits[button], 0);
}

bool MouseDown(int button) {
  if (button < 1 || button > 3) return false;
  PollEvents();
  return In().mouseDown[button];
}

int MouseX() { return In().mouseX; }
int MouseY() { return In().mouseY; }
// The wheel total is never reset here, unlike the speeds below, which read and clear.
int MouseZ() { return In().wheel; }
int MouseXSpeed() { return std::exchange(In().moveX, 0); }
int MouseYSpeed() { return std::exchange(In().moveY, 0); }

void MoveMouse(int x, int y) {
  if (SDL_Window* w = Win().window) SDL_WarpMouseInWindow(w, x, y);
  // The motion event of the warp may come late or not at all (a hidden
  // window); the position is the one asked for from now on.
  PollEvents();
  // Set after the poll, so events drained in that poll cannot leave an older position.
  InputState& in = In();
  in.mouseX = x;
  in.mouseY = y;
}

void HideMouse() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_DISABLE);
}

void ShowMouse() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_ENABLE);
}

bool MouseShown() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// Characters come out in the order typed; 0 means none is waiting.
int GetChar() {
  PollEvents();
  auto& typed = In().typed;
  if (typed.empty()) return 0;
  const int c = typed.front();
  typed.pop_front();
  return c;
}

int AppSuspended() {
  SDL_Window* w = Win().window;
  // With no window the program counts as suspended.
  if (!w) return 1;
  PollEvents();
  const Uint32 flags = SDL_GetWindowFlags(w);
  // Foreground needs input focus and a window that is neither minimized nor hidden.
  const bool foreground = (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
  return foreground ? 0 : 1;
}

void FlushKeys() {
  InputState& in = In();
  in.typed.clear();
  std::fill(std::begin(in.hits), std::end(in.hits), 0);
  // down is cleared too: a key held through the flush reads as up until SDL reports it pressed
  // again.
  std::fill(std::begin(in.down), std::end(in.down), false);
}

void FlushMouse() {
  InputState& in = In();
  std::fill(std::begin(in.mouseHits), std::end(in.mouseHits), 0);
  std::fill(std::begin(in.mouseDown), std::end(in.mouseDown), false);
  // The position stays; only hits, buttons and motion sums are cleared.
  in.moveX = in.moveY = 0;
}

bool AppTerminate() {
  PollEvents();
  // Reports each close request once, then clears it.
  return std::exchange(In().terminate, false);
}

// ---- Timer ------------------------------------------------------------------

TTimer::TTimer(double hertz) : hertz_(hertz > 0 ? hertz : 1), startCounter_(PerformanceCounter()) {}

// Whole ticks since creation, rounded down. At 60 hertz, 0.5 s gives 30, and 0.51 s still gives
// 30.
int TTimer::Ticks() const {
  double seconds =
      static_cast<double>(PerformanceCounter() - startCounter_) / static_cast<double>(PerformanceFrequency());
  return static_cast<int>(std::floor(seconds * hertz_));
}

int TTimer::Wait() {
  for (;;) {
    PollEvents();
    int now = Ticks();
    // Returns every tick since the previous Wait, so a late caller gets more than one. With
    // lastTicks_ 10 and now 13, it returns 3.
    if (now > lastTicks_) {
      int passed = now - lastTicks_;
      lastTicks_ = now;
      return passed;
    }
    // Sleep towards the next tick, but wake often enough to keep the
    // window's events flowing.
    double nextMs = (now + 1) / hertz_ * 1000.0;
    double nowMs = static_cast<double>(PerformanceCounter() - startCounter_) /
                   static_cast<double>(PerformanceFrequency()) * 1000.0;
    double sleepMs = std::clamp(nextMs - nowMs, 0.0, 4.0);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(sleepMs * 1000)));
  }
}

// ---- Message boxes ------------------------------------------------------------

bool DialogsSuppressed() {
  // Either variable set and not empty suppresses dialogs on every platform.
  if (NonEmptyEnv("CI") || NonEmptyEnv("VT_NO_DIALOGS")) return true;
#ifdef _WIN32
  return false;  // a Windows program always has its desktop
#else
  // With neither display variable set there is no display to show a box on.
  return !NonEmptyEnv("DISPLAY") && !NonEmptyEnv("WAYLAND_DISPLAY");
#endif
}

void Notify(const std::string& text, bool serious) {
  if (!DialogsSuppressed()) {
    Uint32 kind = serious ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    // SDL returns 0 when the box was shown; a failure falls through to the printed text.
    if (SDL_ShowSimpleMessageBox(kind, Win().title.c_str(), text.c_str(), Win().window) == 0) return;
  }
  // Nobody to click the box away: keep the text where a person will read it.
  Print((serious ? "Error: " : "Notice: ") + text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// ---- Executable -------------------------------------------------------------

std::string AppFile() { return ExecutablePath(); }

std::string AppDir() { return ExtractDir(AppFile()); }

// ---- Text files -------------------------------------------------------------

namespace {
// The path to create: the real-case directory when only its case differs.
std::string CreatablePath(const std::string& path) {
  // An existing file's resolved path is used. Otherwise the resolved directory is joined with the
  // file name. When the directory does not resolve either, the absolute path is used unchanged,
  // and fopen reports any failure.
  std::string p = AbsolutePath(path);
  std::string existing = ResolveFilePath(p);
  if (!existing.empty()) return existing;
  std::string dir = ResolveFilePath(ExtractDir(p));
  return dir.empty() ? p : dir + "/" + StripDir(p);
}
}  // namespace

TTextFile::~TTextFile() { Close(); }

std::unique_ptr<TTextFile> TTextFile::Create(const std::string& path) {
  // Paths that HasNul reports give null before fopen, which reads the path only up to its first
  // NUL.
  if (HasNul(path)) return nullptr;
  // "wb" creates or truncates, and binary mode writes CR LF byte for byte.
  std::FILE* f = std::fopen(CreatablePath(path).c_str(), "wb");
  return f ? std::unique_ptr<TTextFile>(new TTextFile(f)) : nullptr;
}

std::unique_ptr<TTextFile> TTextFile::Open(const std::string& path) {
  std::string real = ResolveFilePath(path);
  // "r+b" needs an existing file. A path that does not resolve gives null.
  std::FILE* f = real.empty() ? nullptr : std::fopen(real.c_str(), "r+b");
  return f ? std::unique_ptr<TTextFile>(new TTextFile(f)) : nullptr;
}

std::unique_ptr<TTextFile> TTextFile::Read(const std::string& path) {
  std::string real = ResolveFilePath(path);
  std::FILE* f = real.empty() ? nullptr : std::fopen(real.c_str(), "rb");
  return f ? std::unique_ptr<TTextFile>(new TTextFile(f)) : nullptr;
}

bool TTextFile::Eof() {
  if (!f_) return true;
  // Peeks one byte and pushes it back, so Eof consumes nothing.
  int c = std::fgetc(f_);
  if (c == EOF) return true;
  std::ungetc(c, f_);
  return false;
}

std::string TTextFile::ReadLine() {
  std::string line;
  if (!f_) return line;
  int c;
  // Every CR is dropped, not only the one before LF. A last line without LF still comes back. At
  // end of file the result is empty, so Eof is what tells an empty line from the end.
  while ((c = std::fgetc(f_)) != EOF && c != '\n')
    if (c != '\r') line.push_back(static_cast<char>(c));
  return line;
}

void TTextFile::WriteLine(const std::string& line) {
  WriteString(line);
  // CR LF on every platform, not only on Windows.
  WriteString("\r\n");
}

void TTextFile::WriteString(const std::string& text) {
  if (f_) std::fwrite(text.data(), 1, text.size(), f_);
}

void TTextFile::Flush() {
  if (f_) std::fflush(f_);
}

void TTextFile::Close() {
  // Null after closing, so a second Close or the destructor does nothing.
  if (f_) std::fclose(f_);
  f_ = nullptr;
}
