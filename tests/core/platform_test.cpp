/*
 * Tests the platform layer: paths of the running executable, text files with CRLF endings and
 * case-blind lookup, keyboard and mouse state read by polling, key code mapping, the tick timer,
 * suppressed message boxes, a hidden OpenGL window and the file watcher. Keyboard and mouse state
 * is global and fed either by the Inject calls or by SDL events, so each input test flushes it
 * first. Queries such as KeyHit, MouseXSpeed and AppTerminate clear what they report, so the order
 * of calls matters. The window test needs a display and skips without one.
 */
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/core/platform/internal.h"
#include "engine/core/platform/watcher.h"

namespace fs = std::filesystem;

TEST(Platform, ExecutablePathAndDirectory) {
  // StripDir leaves only the file name, so this passes only when run from the test_core binary.
  EXPECT_EQ(StripDir(AppFile()), "test_core");
  EXPECT_TRUE(fs::exists(AppFile()));
  EXPECT_EQ(AppDir(), fs::path(AppFile()).parent_path().string());
}

TEST(Platform, TextFilesUseCrLfAndSingleBytes) {
  // The process id in the directory name keeps concurrent runs from sharing files.
  fs::path dir = fs::temp_directory_path() / ("vt_text_" + std::to_string(getpid()));
  fs::create_directories(dir / "Data");
  {
    // The writer lives in its own block so it is destroyed, and its bytes are on disk, before the
    // raw read below.
    auto f = TTextFile::Create((dir / "Data/Save.dat").string());
    ASSERT_NE(f, nullptr);
    f->WriteLine("12");
    f->WriteLine("");
    // The 0xe4 byte must come out as one byte, with no re-encoding.
    f->WriteLine("\xe4 umlaut");
  }
  std::ifstream in(dir / "Data/Save.dat", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  EXPECT_EQ(raw.str(), "12\r\n\r\n\xe4 umlaut\r\n");

  // Mixed endings, LF then CRLF, and a last line with no terminator at all.
  std::ofstream(dir / "Data/mixed.dat", std::ios::binary) << "a\nb\r\nc";
  // "\" and the wrong case still find the file.
  auto r = TTextFile::Read(dir.string() + "\\DATA\\MIXED.dat");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ReadLine(), "a");
  EXPECT_EQ(r->ReadLine(), "b");
  // "c" is still unread, so the end is not reached until it is read.
  EXPECT_FALSE(r->Eof());
  EXPECT_EQ(r->ReadLine(), "c");
  EXPECT_TRUE(r->Eof());
  // A missing file gives nullptr, not an empty reader.
  EXPECT_EQ(TTextFile::Read((dir / "none.dat").string()), nullptr);
  fs::remove_all(dir);
}

TEST(Platform, KeyAndMouseStateAsPolled) {
  // Earlier tests may leave input state behind, so both devices are cleared before any check.
  FlushKeys();
  FlushMouse();
  InjectKeyEvent(kKeyEscape, true);
  // A second down event while the key is held counts as no new hit.
  InjectKeyEvent(kKeyEscape, true);  // held: one hit
  EXPECT_EQ(KeyHit(kKeyEscape), 1);
  EXPECT_EQ(KeyHit(kKeyEscape), 0);  // cleared by reading
  EXPECT_TRUE(KeyDown(kKeyEscape));
  InjectKeyEvent(kKeyEscape, false);
  EXPECT_FALSE(KeyDown(kKeyEscape));
  // Out-of-range codes such as 300 or -1 give 0 or false.
  EXPECT_EQ(KeyHit(300), 0);
  EXPECT_FALSE(KeyDown(-1));

  InjectMouseButton(2, true);
  EXPECT_EQ(MouseHit(2), 1);
  EXPECT_TRUE(MouseDown(2));
  EXPECT_FALSE(MouseDown(1));
  InjectMouseMove(10, 20);
  InjectMouseMove(15, 18);
  EXPECT_EQ(MouseX(), 15);
  // Moves are absolute positions, so the speed is the distance from the last query: x went 0 to 10
  // to 15, giving 15.
  EXPECT_EQ(MouseXSpeed(), 15);
  EXPECT_EQ(MouseXSpeed(), 0);  // movement since the previous query
  // y went 0 to 20 to 18, so the speed is 18, not 20 + 2.
  EXPECT_EQ(MouseYSpeed(), 18);
  int wheel = MouseZ();
  InjectMouseWheel(-3);
  InjectMouseWheel(1);
  // The wheel adds up, -3 + 1 = -2. The start value is read rather than taken as zero.
  EXPECT_EQ(MouseZ(), wheel - 2);
  InjectCloseRequest();
  // A close request is reported once, then cleared.
  EXPECT_TRUE(AppTerminate());
  EXPECT_FALSE(AppTerminate());
}

TEST(Platform, VirtualKeyCodes) {
  struct Case {
    int sdl, vk;
  } cases[] = {{27, 27},
               {' ', 32},
               {'a', 65},
               {'z', 90},
               {'w', 87},
               {'s', 83},
               {'0', 48},
               {'9', 57},
               {0x4000003A /*F1*/, 112},
               {0x40000045 /*F12*/, 123},
               {0x40000050 /*left*/, 37},
               {0x40000052 /*up*/, 38},
               {'\r', 13},
               {0x12345, 0}};
  // Letters map to their upper-case codes ('a' 97 gives 65), and an unknown code gives 0.
  // Streaming c.sdl names the failing case.
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromSDL(c.sdl), c.vk) << c.sdl;
}

TEST(Platform, TimerWaitReturnsAfterATick) {
  TTimer timer(200);
  int before = timer.Ticks();
  int passed = timer.Wait();
  EXPECT_GE(passed, 1);
  EXPECT_GT(timer.Ticks(), before);
  // Wait returns the ticks passed and blocks for at least one, even right after an earlier Wait.
  int second = timer.Wait();  // at least one more tick, never zero
  EXPECT_GE(second, 1);
}

TEST(Platform, MessageBoxesNeverBlockWithoutAPerson) {
  // The third argument 1 overwrites any value already set.
  setenv("VT_NO_DIALOGS", "1", 1);
  EXPECT_TRUE(DialogsSuppressed());
  testing::internal::CaptureStderr();
  Notify("Model file is damaged.", true);  // would block if it showed a dialog
  // With dialogs suppressed, the text goes to stderr with a newline added.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Model file is damaged.\n");
  unsetenv("VT_NO_DIALOGS");
}

TEST(Platform, HiddenWindowWithAWorkingGLContext) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  SetAppTitle("Tavlor v0.1");
  ASSERT_TRUE(OpenWindow(64, 48, 0, 60, kWindowHidden));
  EXPECT_EQ(WindowWidth(), 64);
  EXPECT_EQ(AppTitle(), "Tavlor v0.1");
  ASSERT_NE(GLProcAddress("glGenFramebuffers"), nullptr);
  // Two colours make sure a stale framebuffer cannot pass. Green 0.5 can round to 127 or 128,
  // hence the tolerance of 1.
  for (float red : {1.0f, 0.0f}) {
    glClearColor(red, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    unsigned char px[4] = {};
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], red > 0 ? 255 : 0);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_EQ(px[2], 0);
  }
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  EXPECT_GE(version[0], '2');
  Flip(0);  // a refused swap interval is fine

  // Window-system events arrive through the same polled state.
  FlushKeys();
  FlushMouse();
  int wheel = MouseZ();
  SDL_Event e = {};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_F1;
  // Nothing pumps the queue here, so the polling calls below must drain pending SDL events
  // themselves.
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 2;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  EXPECT_EQ(KeyHit(kKeyF1), 1);
  // SDL's right button shows up as mouse button 2.
  EXPECT_TRUE(MouseDown(2));
  EXPECT_EQ(MouseZ(), wheel + 2);
  EXPECT_TRUE(AppTerminate());
  CloseWindow();
  EXPECT_FALSE(WindowOpen());

  // A second window gets a working context of its own.
  ASSERT_TRUE(OpenWindow(32, 32, 0, 60, kWindowHidden));
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[0], 0);
  CloseWindow();
}

// The watcher sees a save however the editor makes it, each changed file once,
// and nothing of files it does not watch.
TEST(FileWatcher, SeesSavesInPlaceAndByRenameOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vt_watch_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto write = [](const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };
  const std::string a = (dir / "a.mat").string(), b = (dir / "b.mat").string(), c = (dir / "c.mat").string();
  for (const auto& f : {a, b, c}) write(f, "x");
  TFileWatcher watcher;
  ASSERT_TRUE(watcher.Ok());
  EXPECT_TRUE(watcher.Watch(a));
  EXPECT_TRUE(watcher.Watch(b));
  EXPECT_FALSE(watcher.Watch((dir / "missing.mat").string()));
  // Watch accepts only existing regular files.
  EXPECT_FALSE(watcher.Watch(dir.string()));  // a directory is not a file
  EXPECT_TRUE(watcher.Changed().empty());

  write(a, "y");
  // Two writes before one poll give one report.
  write(a, "z");  // twice before a poll: reported once
  write(c, "y");  // not watched
  EXPECT_EQ(watcher.Changed(), std::vector<std::string>{a});
  EXPECT_TRUE(watcher.Changed().empty());

  write(dir / "b.tmp", "new");
  // A rename gives a new file at the watched path. It is reported as a change to b.
  fs::rename(dir / "b.tmp", b);
  EXPECT_EQ(watcher.Changed(), std::vector<std::string>{b});
  // After the rename the new file is still watched.
  write(b, "again");
  EXPECT_EQ(watcher.Changed(), std::vector<std::string>{b});
  fs::remove_all(dir);
}
