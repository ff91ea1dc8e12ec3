// The platform layer: window with an OpenGL compatibility context, polled
// input with Windows virtual-key codes, a periodic timer, message boxes,
// executable location and CR LF text files. No other code touches SDL.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/core/clock.h"  // MilliSecs, PerformanceCounter

// ---- Window -----------------------------------------------------------------
enum : int {
  kWindowHidden = 1,  // not shown (tests under a virtual display)
  kWindowResizable = 2,
};
// Opens the window with a current OpenGL compatibility context (2.1 or
// later). depth 0 means windowed; hertz is accepted for compatibility. The
// title is the one set by SetAppTitle (or "Vantrel" when unset).
// Returns false (with a log line) when no window or context can be made.
bool OpenWindow(int width, int height, int depth = 0, int hertz = 60, int flags = 0);
void CloseWindow();
bool WindowOpen();
void SetAppTitle(const std::string& title);
std::string AppTitle();
int WindowWidth();
int WindowHeight();
#include "engine/core/platform/commands.h"  // Flip, KeyHit ... AppTerminate, Notify

// ---- Input ------------------------------------------------------------------
// Windows virtual-key codes: 27 Escape, 32 Space, 48..57 digits, 65..90 letters,
// 112..123 F1..F12, 37..40 arrows (left, up, right, down), 13 Enter, 8 Back,
// 9 Tab, 16 Shift, 17 Control, 18 Alt.
enum : int {
  kKeyBack = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyShift = 16,
  kKeyControl = 17,
  kKeyAlt = 18,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDown = 40,
  kKeyF1 = 112,
  kKeyF12 = 123,
};

// ---- Timer ------------------------------------------------------------------
// A periodic timer; Wait blocks until at least one tick has passed since the
// previous Wait, processing window events meanwhile, and returns the ticks.
class TTimer {
 public:
  explicit TTimer(double hertz);
  int Wait();
  int Ticks() const;  // ticks since creation
  double Hertz() const { return hertz_; }

 private:
  double hertz_;
  int64_t startCounter_;
  int lastTicks_ = 0;
};

// ---- Message boxes ------------------------------------------------------------
// Notify shows one unless nobody can answer it: with CI or VT_NO_DIALOGS set,
// or without a display, the text goes to the log and standard error.
// True when dialogs would block a run without a person.
bool DialogsSuppressed();

// ---- Executable -------------------------------------------------------------
std::string AppFile();  // full path of the running executable
std::string AppDir();   // its directory (no trailing "/")

// ---- Text files -------------------------------------------------------------
// One byte per character, lines written with CR LF, read up to LF with the CR
// dropped. Paths accept "\" and fall back to a case-insensitive match.
class TTextFile {
 public:
  ~TTextFile();
  static std::unique_ptr<TTextFile> Create(const std::string& path);  // truncates
  static std::unique_ptr<TTextFile> Open(const std::string& path);    // read + write
  static std::unique_ptr<TTextFile> Read(const std::string& path);    // read only
  bool Eof();
  std::string ReadLine();
  void WriteLine(const std::string& line);
  void WriteString(const std::string& text);  // no line end
  void Flush();
  void Close();

 private:
  explicit TTextFile(std::FILE* f) : f_(f) {}
  std::FILE* f_;
};
