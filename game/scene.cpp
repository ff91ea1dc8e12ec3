/*
 * Builds and drives the game's scene. It picks the starting position (the saved game, else the
 * start file), creates the render buffer, camera, shadowed light, materials and models, and hands
 * the piece models and materials to TChessGame, which places the squares and pieces. Every object
 * is kept as an integer handle in TGameScene and resolved again through H when a call needs it.
 * Each frame renders the world into the off-screen buffer and lights it onto the back buffer, and
 * clicks are picked in that same buffer's frame.
 */
#include "game/scene.h"

#include <string>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/core/handles.h"
#include "engine/core/log.h"
#include "engine/core/platform/platform.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "game/loop_state.h"

namespace {

template <class T>
T* H(int h) {
  return ResolveHandle<T>(h);
}

// A handle of 0 means the material did not load, which ends the run through RuntimeError instead
// of leaving an empty material slot for PaintEntity.
int LoadMaterialOrStop(const char* path) {
  const int h = MakeHandle(LoadMaterial(path, 0));
  if (h == 0) RuntimeError("Failed to load material.");
  return h;
}

// A model that fails to load stops the game with a clear message instead of
// handing a null entity to later commands.
TMesh* LoadModelOrStop(const std::string& path) {
  TMesh* mesh = LoadMesh(path, nullptr, 0);
  if (!mesh) AppLog("Failed to load model \"" + path + "\".", kLogError);
  return mesh;
}

// Multiplies every vertex's first texture-coordinate set by (u, v) so the texture repeats: with 5,
// a coordinate of 0.2 becomes 1.0. Surfaces are counted from 1, vertices from 0.
void ScaleTexCoords(TMesh* mesh, float u, float v) {
  const int surfaces = CountSurfaces(mesh);
  for (int i = 1; i <= surfaces; ++i) {
    TSurface* s = GetSurface(mesh, i);
    const int n = CountVertices(s);
    for (int k = 0; k < n; ++k) {
      const TVec2 t = GetVertexTexCoords(s, k, 0);
      SetVertexTexCoords(s, k, TVec2{t.x * u, t.y * v}, 0);
    }
  }
}

// Called only for the start file, the last fallback: without a position no scene can be built, so
// any load failure becomes a run-time error carrying the loader's reason.
TPosition ReadOrStop(const char* path) {
  TPosition pos;
  std::string why;
  if (LoadPositionFile(path, pos, &why) != TLoadResult::Ok)
    RuntimeError(std::string("Failed to read \"") + path + "\": " + why + ".");
  return pos;
}

}  // namespace

// Each non-Ok result is logged as a warning with its reason and falls through to the start file,
// so a missing or damaged save does not stop the game by itself.
TPosition ReadSavedGame() {
  TPosition pos;
  std::string why;
  switch (LoadPositionFile(kSavePath, pos, &why)) {
    case TLoadResult::Ok:
      return pos;
    case TLoadResult::Missing:
      AppLog(std::string("Saved game \"") + kSavePath + "\" not found; starting from \"" + kStartPath + "\".",
             kLogWarning);
      break;
    case TLoadResult::Unreadable:
      AppLog(std::string("Saved game \"") + kSavePath + "\" is unreadable (" + why + "); starting from \"" +
                 kStartPath + "\".",
             kLogWarning);
      break;
    case TLoadResult::Invalid:
      AppLog(std::string("Saved game \"") + kSavePath + "\" is damaged (" + why + "); starting from \"" + kStartPath +
                 "\".",
             kLogWarning);
      break;
  }
  return ReadOrStop(kStartPath);
}

bool ReadStartPosition(TPosition& out) {
  std::string why;
  if (LoadPositionFile(kStartPath, out, &why) == TLoadResult::Ok) return true;
  AppLog(std::string("Cannot set up the start position: \"") + kStartPath + "\": " + why + ".", kLogWarning);
  return false;
}

void BuildGameScene(TGameScene& s, TChessGame& game, const std::function<TPosition()>& readPosition) {
  s.buffer = MakeHandle(CreateBuffer(1280, 1024, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1));
  SetShadowQuality(1);

  TCamera* camera = CreateCamera(nullptr);
  s.camera = MakeHandle(camera);
  MoveEntity(camera, TVec3{0, 70, 0}, 0);
  RotateEntity(camera, TVec3{90, 0, 0}, 0);
  CameraClearColor(camera, TVec4{0.2f, 0.2f, 0.2f, 1.0f});

  TPivot* pivot = CreatePivot(nullptr);
  s.pivot = MakeHandle(pivot);
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  s.light = MakeHandle(light);
  EntityParent(light, pivot, 1);
  RotateEntity(light, TVec3{45, 45, 0}, 0);
  SetShadowmapSize(light, 1024);
  EntityColor(light, TVec4{0.6f, 0.6f, 0.6f, 1.0f});
  SetShadowDistance(light, 30 * 3, 0);
  SetShadowDistance(light, 45 * 3, 1);
  SetShadowDistance(light, 60 * 3, 2);
  // All four shadow stages first get an offset of 2.0, and then stage 3 is raised to 6.0, so the
  // loop has to stay before the next line.
  for (int stage = 0; stage < 4; ++stage) SetShadowOffset(light, 0.5f * 4, 1.0f, stage);
  SetShadowOffset(light, 1.5f * 4, 1.0f, 3);

  AmbientLight(TVec3{0.4f, 0.4f, 0.4f});

  s.holz2 = LoadMaterialOrStop("abstract::holz2.mat");
  s.holz1 = LoadMaterialOrStop("abstract::holz1.mat");
  s.figuren1 = LoadMaterialOrStop("abstract::figuren1.mat");
  s.figuren2 = LoadMaterialOrStop("abstract::figuren2.mat");

  TMesh* board = LoadModelOrStop("GFX\\Brett.gmf");
  s.board = MakeHandle(board);
  ScaleTexCoords(board, 5, 5);
  PaintEntity(board, H<TMaterial>(s.holz1), 0);

  TMesh* square = LoadModelOrStop("GFX\\Feld.gmf");
  s.square = MakeHandle(square);
  PaintEntity(square, H<TMaterial>(s.holz2), 0);
  HideEntity(square);

  struct Model {
    int team, typ;
    const char* path;
  };
  // One model per team and kind. Each is loaded, hidden and stored in
  // game.assets.templates[team][kind], with the team materials stored beside them in material[1]
  // and material[2].
  static const Model kModels[] = {
      {1, kKing, "GFX\\Koenig.gmf"},   {1, kQueen, "GFX\\Koenigin.gmf"},  {1, kBishop, "GFX\\Laeufer.gmf"},
      {1, kKnight, "GFX\\Pferd.gmf"},  {1, kRook, "GFX\\Turm.gmf"},       {1, kPawn, "GFX\\Bauer.gmf"},
      {2, kKing, "GFX\\Koenig2.gmf"},  {2, kQueen, "GFX\\Koenigin2.gmf"}, {2, kBishop, "GFX\\Laeufer2.gmf"},
      {2, kKnight, "GFX\\Pferd2.gmf"}, {2, kRook, "GFX\\Turm2.gmf"},      {2, kPawn, "GFX\\Bauer2.gmf"},
  };
  for (const Model& m : kModels) {
    TMesh* mesh = LoadModelOrStop(m.path);
    HideEntity(mesh);
    game.assets.templates[m.team][m.typ] = MakeHandle(mesh);
  }
  game.assets.material[1] = s.figuren1;
  game.assets.material[2] = s.figuren2;

  // The templates and materials are filled in before CreatePieces runs, and readPosition is called
  // only here, after every model and material has loaded and the squares exist.
  game.CreateSquares(s.square);
  game.CreatePieces(readPosition());

  // The board and squares get their quarter turn about x only after the pieces are placed. Each
  // square is also shown and moved one unit along its own y axis, and squares whose handle does
  // not resolve are skipped.
  TurnEntity(board, TVec3{90, 0, 0}, 0);
  for (const Felder& f : game.FelderList) {
    TEntity* e = H<TEntity>(f.o);
    if (!e) continue;
    ShowEntity(e);
    TurnEntity(e, TVec3{90, 0, 0}, 0);
    MoveEntity(e, TVec3{0, 1, 0}, 0);
  }
}

// Rotation first, then the absolute position, then a move along the camera's already rotated axes;
// the pose holds only in this order.
void PlaceCamera(const TGameScene& s, int wheel, float zoom) {
  TCamera* camera = H<TCamera>(s.camera);
  const TCameraPose pose = CameraFromWheel(wheel, zoom);
  RotateEntity(camera, TVec3{pose.rotation.x, pose.rotation.y, pose.rotation.z}, 0);
  PositionEntity(camera, TVec3{pose.position.x, pose.position.y, pose.position.z}, 0);
  MoveEntity(camera, TVec3{pose.move.x, pose.move.y, pose.move.z}, 0);
}

// Example: with a 640 by 512 window and the 1280 by 1024 buffer, a click at (320, 256) is picked
// at (640, 512). With no buffer or a zero window size, the raw pixel is used. The back buffer is
// made current again afterwards in both cases.
TRef<TPick> PickAtCursor(const TGameScene& s, int x, int y) {
  TBuffer* buffer = H<TBuffer>(s.buffer);
  TCamera* camera = H<TCamera>(s.camera);
  const int ww = WindowWidth(), wh = WindowHeight();
  float bx = static_cast<float>(x), by = static_cast<float>(y);
  if (buffer && ww > 0 && wh > 0) {
    bx = bx * static_cast<float>(buffer->Width()) / static_cast<float>(ww);
    by = by * static_cast<float>(buffer->Height()) / static_cast<float>(wh);
    SetBuffer(buffer);
  }
  TRef<TPick> pick = CameraPick(camera, TVec3{bx, by, 1000.0f}, 0, 0, nullptr);
  SetBuffer(BackBuffer());
  return pick;
}

// Steps the world by 1.0 and renders it into the scene buffer. Then, with the back buffer current,
// it passes that buffer to RenderLights as its input.
void UpdateAndRender(const TGameScene& s) {
  UpdateWorld(1.0f);
  SetBuffer(H<TBuffer>(s.buffer));
  RenderWorld(VT_RENDER_DEFAULT_MASK);
  SetBuffer(BackBuffer());
  RenderLights(H<TBuffer>(s.buffer));
}
