// The chess rules and the game's piece bookkeeping: click handling, the
// movement rules, capture, promotion, the one-level undo, and setting pieces
// up from a position. Engine work goes through TSceneOps.
#pragma once

#include <vector>

#include "game/position_file.h"
#include "game/records.h"
#include "game/scene_ops.h"

// The handles the rules need: piece templates by team and kind, and the two
// piece materials.
struct TChessAssets {
  int templates[3][7] = {};  // [team 1..2][typ 1..6]
  int material[3] = {};      // [team 1..2]: figuren1, figuren2
};

struct TSelection {
  int o = 0;  // 0 nothing found, -1 a piece of the side not to move
  int typ = 0, x = 0, y = 0, team = 0, zug = 0;
};

// The last move a second click made: from (sx, sy) to (tx, ty); `promoted`
// when the pawn became a queen on arrival.
struct TMadeMove {
  bool made = false;
  int sx = 0, sy = 0, tx = 0, ty = 0;
  bool promoted = false;
};

class TChessGame {
 public:
  explicit TChessGame(TSceneOps& ops) : ops_(ops) {}

  TChessAssets assets;
  std::vector<Figur> FigurList;
  std::vector<Felder> FelderList;
  std::vector<Rueck> RueckList;
  int dran = 1;
  int clickStage = 0;
  TSelection selection;
  // Set by every click: whether it made a move, and which.
  TMadeMove lastMove;

  // Board cell of a world coordinate: Int(v / 10 + 5), truncated towards zero.
  static int CellOf(float v);
  static TGameVec3 PieceSpot(int x, int y, float height = 2.3f) {
    return {x * 10.0f - 45.0f, height, y * 10.0f - 45.0f};
  }

  // A left click that picked `square` at world point (px, pz).
  void HandleClick(int square, float px, float pz);
  // A click on the centre of cell (x, y), as a pick there would give.
  void ClickCell(int x, int y);
  // The square entity drawn at cell (x, y); 0 when there is none.
  int SquareAt(int x, int y) const;

  bool EnemyAt(int x, int y, int team) const;
  bool TargetFree(int x, int y, int team, int strict) const;
  bool PathBlocked(int o, int x0, int y0, int x1, int y1, int typ) const;
  void CaptureAt(int x, int y, int team);
  void PromotePawns(int queen1, int queen2);
  void ResetSquareColors();
  // Forgets a first click (Space and F1 call it: they remake pieces).
  void ClearSelection();

  void SnapshotPosition();
  // The snapshot the next move would take, without taking it.
  std::vector<Rueck> Snapshot() const;
  // Goes back to an earlier snapshot the way Space does (it becomes the
  // undo snapshot).
  void RestoreSnapshot(const std::vector<Rueck>& snapshot, int pawn1, int pawn2);
  // Restores the snapshot; does nothing before the first snapshot.
  void UndoMove(int pawn1, int pawn2);

  // Makes the 64 squares as copies of the template, row by row, dark ones coloured.
  void CreateSquares(int squareTemplate);
  // Makes the 32 pieces from a position (the game's start-up load).
  void CreatePieces(const TPosition& pos);
  // Resets the existing pieces to a position (F1); the side to move becomes 1.
  void LoadStartPosition(const TPosition& pos, int pawn1, int pawn2);
  // The position as it would be saved.
  TPosition CurrentPosition() const;

  // Around the click pick: hide pieces and board so only squares are hit,
  // then show the pieces still on the board and the board again.
  void HideForPick(int board);
  void ShowAfterPick(int board);
  // Every piece on the board covers a tenth of its remaining way this frame.
  void Glide();

 private:
  bool PieceOn(int x, int y, int skip) const;
  void PlacePiece(Figur& f);
  TSceneOps& ops_;
};
