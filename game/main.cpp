// Tavlor v0.1: start-up, the 30 Hz loop, shutdown.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/handles.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/pick/pick.h"
#include "engine/render/camera.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "game/chess.h"
#include "game/engine_ops.h"
#include "game/loop_state.h"
#include "game/play.h"
#include "game/scene.h"

namespace {

// Windows virtual-key codes.
enum : int { kVkEscape = 27, kVkSpace = 32, kVkC = 67, kVkS = 83, kVkW = 87, kVkF1 = 112 };

// The game's own log: the executable's path less its extension, plus ".log".
// Run from its own directory that is the engine's log file too; the lines
// then go through the engine's log so both sets arrive in order, none lost.
// Started in another directory (the installed command starts it in a
// per-user one, as its own directory is read-only) the game writes nothing
// beside itself: its lines go into the engine's log in the working directory.
class TGameLog {
 public:
  TGameLog() {
    namespace fs = std::filesystem;
    const fs::path exe(AppFile());
    const fs::path own = fs::path(exe).replace_extension(".log");
    const fs::path engine = fs::current_path() / TLogStream::LogFileNameFor(AppFile());
    std::error_code ec;
    const bool inOwnDirectory = fs::equivalent(exe.parent_path(), fs::current_path(), ec);
    shared_ = !inOwnDirectory || fs::weakly_canonical(own, ec) == fs::weakly_canonical(engine, ec);
    if (!shared_) file_ = TTextFile::Create(own.string());
  }
  void Line(const std::string& text) {
    if (shared_)
      Print(text);
    else if (file_)
      file_->WriteLine(text);
  }
  void Flush() {
    if (file_) file_->Flush();
  }

 private:
  bool shared_ = false;
  std::unique_ptr<TTextFile> file_;
};

void Lines(TGameLog& log, int count, int spaces) {
  for (int i = 0; i < count; ++i) log.Line(std::string(spaces, ' '));
}

}  // namespace

int main(int argc, char** argv) {
  AppLog("Identifier 'AppLogMode' not found. Continuing...", 0);
  std::vector<std::string> problems;
  const TPlayOptions options = ParsePlayOptions(argc, argv, problems);
  for (const std::string& p : problems) AppLog(p, kLogWarning);
  RegisterAbstractPath(AppDir());
  SetAppTitle("Tavlor v0.1");
  if (!OpenWindow(1024, 768, 0, 60, 0)) RuntimeError("Failed to open the window.");
  TTimer timer(30);

  TEngineSceneOps ops;
  TChessGame game(ops);
  TWorld* world = CreateWorld();

  TGameLog gameLog;
  Lines(gameLog, 7, 93);
  if (!world) RuntimeError("Failed to create world.");

  TGameScene scene;
  scene.world = MakeHandle(world);
  BuildGameScene(scene, game, ReadSavedGame);
  Lines(gameLog, 33, 91);

  TEntity* pivot = ResolveHandle<TEntity>(scene.pivot);
  TPlayController play(game, scene.board, options, [](const std::string& line) { AppLog(line, 0); });
  {
    // The record is checked against the start position when there is one.
    TPosition start;
    std::string why;
    const bool haveStart = LoadPositionFile(kStartPath, start, &why) == TLoadResult::Ok;
    play.BeginRecord(haveStart ? &start : nullptr);
  }
  TFrameRate fps;
  float zoom = 0.0f;
  TRef<TPick> lastPick;

  // Escape is tested first; when it was hit the close request is not read.
  while (!KeyHit(kVkEscape) && !AppTerminate()) {
    timer.Wait();
    fps.Tick(static_cast<int>(MilliSecs()));

    if (KeyHit(kVkF1)) {
      TPosition start;
      if (ReadStartPosition(start)) play.StartPosition(start);
    }
    if (KeyHit(kVkSpace)) play.Undo();
    if (KeyHit(kVkC)) play.ToggleComputer();
    zoom = ZoomStep(zoom, KeyDown(kVkS), KeyDown(kVkW));

    if (MouseDown(2)) {
      TurnEntity(pivot, TVec3{0, -MouseXSpeed() / 10.0f, 0}, 0);
    } else {
      // Dropped while the button is up, so a new drag starts from zero.
      MouseXSpeed();
      MouseYSpeed();
    }
    PlaceCamera(scene, MouseZ(), zoom);

    // While the computer is to move the board takes no clicks.
    if (MouseHit(1) && play.ClicksOpen()) {
      game.HideForPick(scene.board);
      lastPick = PickAtCursor(scene, MouseX(), MouseY());
      if (lastPick && lastPick->entity)
        play.Click(MakeHandle(lastPick->entity), lastPick->position.x, lastPick->position.z);
      game.ShowAfterPick(scene.board);
    }
    // Never waits for the search: it only looks whether a move is ready.
    play.Frame();
    game.Glide();
    UpdateAndRender(scene);
    Flip(0);
  }

  // Escape while the computer thinks: the search stops at once and the
  // position is saved as it stands.
  play.Quit();
  gameLog.Line("FPS average: " + std::to_string(fps.fpsAverage) + std::string(77, ' '));
  gameLog.Line("." + std::string(77, ' '));
  gameLog.Line("." + std::string(77, ' '));

  std::string why;
  if (!SavePositionFile(kSavePath, game.CurrentPosition(), &why))
    AppLog(std::string("Failed to save the game to \"") + kSavePath + "\": " + why + ".", kLogWarning);

  gameLog.Flush();
  TLogStream::Flush();
  // The engine's objects live until the process ends; nothing is torn down.
  std::_Exit(0);
}
