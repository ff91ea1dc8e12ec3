// The game's scene: built once at start-up (also by the frame benchmark), and
// the frame's update and render calls.
#pragma once

#include <functional>

#include "game/chess.h"
#include "game/position_file.h"
#include "engine/pick/pick.h"

class TWorld;
class TBuffer;
class TCamera;

// Handles held for the whole run.
struct TGameScene {
  int world = 0;
  int buffer = 0;
  int camera = 0;
  int pivot = 0;
  int light = 0;
  int holz2 = 0, holz1 = 0, figuren1 = 0, figuren2 = 0;
  int board = 0;
  int square = 0;
};

inline constexpr const char* kSavePath = "DATA\\Save.dat";
inline constexpr const char* kStartPath = "DATA\\Start.dat";

// The position the game starts from: "DATA\Save.dat", or when that is
// missing or cannot be trusted (logged), "DATA\Start.dat". A missing or broken
// start file is a run-time error.
TPosition ReadSavedGame();
// "DATA\Start.dat" for F1; false (logged) when it is missing or broken.
bool ReadStartPosition(TPosition& out);

// Start-up after the world exists: render buffer, camera, light, ambient
// light, materials, board, squares, pieces (from `readPosition`, called at
// the point where the saved game is read), and the final turn of board and
// squares. A material or model that fails to load is a run-time error.
void BuildGameScene(TGameScene& scene, TChessGame& game, const std::function<TPosition()>& readPosition);

// The camera from the wheel value and the zoom.
void PlaceCamera(const TGameScene& scene, int wheel, float zoom);

// The pick of a left click at window pixel (x, y), made in the frame of the
// render buffer the scene is drawn into: that image is stretched over the
// window, so the cursor is scaled to the buffer and the camera takes the
// buffer's aspect, and the ray passes exactly where the square is drawn.
TRef<TPick> PickAtCursor(const TGameScene& scene, int x, int y);

// UpdateWorld, then the scene into the render buffer and its lighting onto
// the back buffer.
void UpdateAndRender(const TGameScene& scene);
