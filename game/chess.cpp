/*
 * Implements the chess rules and piece bookkeeping over FigurList (pieces), FelderList (squares)
 * and RueckList (the undo snapshot), with every entity change routed through ops_. A move takes
 * two HandleClick calls: the first records the piece on the clicked cell in selection if its team
 * is dran, the second checks path, target and piece rule, then moves, captures, flips dran and
 * promotes. A second click that passes the path and target checks first stores the snapshot that
 * UndoMove copies back. Cell (x, y) lies at world x*10-45, z y*10-45, and an absent piece is
 * parked at (0, 0) with exist 0.
 */
#include "game/chess.h"

#include <cstdlib>

namespace {
const TGameColor kWhite{1, 1, 1, 1};
const TGameColor kDarkSquare{0.5f, 0.37f, 0.25f, 1.0f};
const TGameColor kPicked{0, 1, 0, 1};
const TGameColor kDarkPiece{0.8f, 0.8f, 0.8f, 1.0f};
const TGameColor kDarkPromoted{0.2f, 0.2f, 0.2f, 1.0f};
const TGameVec3 kUpright{90, 0, 0};
}  // namespace

// Inverse of the cell-to-world mapping: cell 3 sits at -15, and -15/10+5 = 3.5 truncates to 3, so
// any point within the 10-unit cell gives the same cell.
int TChessGame::CellOf(float v) { return static_cast<int>(v / 10.0f + 5.0f); }

bool TChessGame::EnemyAt(int x, int y, int team) const {
  for (const Figur& f : FigurList)
    if (f.x == x && f.y == y && f.team != team) return true;
  return false;
}

// With strict 0 only a piece of the same team refuses the target, so an enemy there stays
// capturable; strict 1 refuses any occupant.
bool TChessGame::TargetFree(int x, int y, int team, int strict) const {
  for (const Figur& f : FigurList) {
    if (f.x != x || f.y != y) continue;
    if (f.team == team || strict == 1) return false;
  }
  return true;
}

bool TChessGame::PieceOn(int x, int y, int skip) const {
  for (const Figur& f : FigurList)
    if (f.o != skip && f.x == x && f.y == y) return true;
  return false;
}

bool TChessGame::PathBlocked(int o, int x0, int y0, int x1, int y1, int typ) const {
  // Step 0 is the start square, where only the mover stands; the target is
  // never examined, so a piece there is a capture rather than a block.
  if (typ == kRook || typ == kQueen) {
    if (x0 == x1 && y0 != y1) {
      const int n = std::abs(y1 - y0);
      for (int i = 0; i < n; ++i)
        if (PieceOn(x0, y1 - y0 >= 1 ? y0 + i : y0 - i, o)) return true;
    }
    if (x0 != x1 && y0 == y1) {
      const int n = std::abs(x1 - x0);
      for (int i = 0; i < n; ++i)
        if (PieceOn(x1 - x0 >= 1 ? x0 + i : x0 - i, y0, o)) return true;
    }
  }
  if (typ == kBishop || typ == kQueen) {
    // The step count comes from the rows, also for moves that are no true
    // diagonal; the piece rule refuses those afterwards.
    if (x0 < x1 && y0 < y1) {
      // Example: (2,3) to (5,6) tests (2,3), (3,4) and (4,5), stopping before the target.
      for (int i = 0; i < y1 - y0; ++i)
        if (PieceOn(x0 + i, y0 + i, o)) return true;
    }
    if (x0 < x1 && y1 < y0) {
      for (int i = 0; i < y0 - y1; ++i)
        if (PieceOn(x0 + i, y0 - i, o)) return true;
    }
    if (x1 < x0 && y1 < y0) {
      for (int i = 0; i < y0 - y1; ++i)
        if (PieceOn(x0 - i, y0 - i, o)) return true;
    }
    if (x1 < x0 && y0 < y1) {
      for (int i = 0; i < y1 - y0; ++i)
        if (PieceOn(x0 - i, y0 + i, o)) return true;
    }
  }
  return false;
}

// Every piece of the other team on the cell is removed, parked at (0, 0) with exist 0, the same
// state PlacePiece gives an absent piece.
void TChessGame::CaptureAt(int x, int y, int team) {
  for (Figur& f : FigurList) {
    if (f.x == x && f.y == y && f.team != team) {
      f.x = 0;
      f.y = 0;
      f.exist = 0;
    }
  }
}

// Runs after every second click, move made or not, so it scans all pawns; captured pawns sit on
// row 0 and never qualify. The old entity is freed and replaced by a painted queen copy at height
// 1.
void TChessGame::PromotePawns(int queen1, int queen2) {
  for (Figur& f : FigurList) {
    if (f.typ != kPawn) continue;
    const bool light = f.team == 1 && f.y == 8;
    const bool dark = f.team == 2 && f.y == 1;
    if (!light && !dark) continue;
    ops_.FreeEntity(f.o);
    f.o = ops_.CopyEntity(light ? queen1 : queen2);
    ops_.PaintEntity(f.o, assets.material[light ? 1 : 2]);
    ops_.ShowEntity(f.o);
    ops_.RotateEntity(f.o, kUpright);
    ops_.PositionEntity(f.o, PieceSpot(f.x, f.y, 1.0f));
    if (dark) ops_.EntityColor(f.o, kDarkPromoted);
    f.typ = kQueen;
  }
}

void TChessGame::ResetSquareColors() {
  for (const Felder& s : FelderList) {
    if (s.team == 1)
      ops_.EntityColor(s.o, kWhite);
    else if (s.team == 2)
      ops_.EntityColor(s.o, kDarkSquare);
  }
}

void TChessGame::HandleClick(int square, float px, float pz) {
  lastMove = TMadeMove{};
  ops_.EntityColor(square, kPicked);
  ++clickStage;
  const int c = CellOf(px);
  const int r = CellOf(pz);

  if (clickStage == 1) {
    selection.o = 0;
    for (const Figur& f : FigurList) {
      if (f.x != c || f.y != r) continue;
      selection = {f.o, f.typ, f.x, f.y, f.team, f.zug};
      // With several pieces on one cell the last one found wins; a piece of the side not in dran
      // gets -1 so the click is dropped below.
      if (f.team != dran) selection.o = -1;
    }
    if (selection.o == 0 || selection.o == -1) {
      clickStage = 0;
      ResetSquareColors();
    }
    return;
  }
  // Stage 2 always ends by resetting clickStage to 0, so a third click starts a new selection.
  if (clickStage != 2) return;

  const TSelection s = selection;
  if (PathBlocked(s.o, s.x, s.y, c, r, s.typ) || !TargetFree(c, r, s.team, 0)) {
    clickStage = 0;
    ResetSquareColors();
    return;
  }
  // The snapshot is taken before the piece rule: a refused move replaces it too.
  SnapshotPosition();

  const int dx = c - s.x;
  const int dy = r - s.y;
  // Team 1 advances towards row 8, team 2 towards row 1. Example: a team 1 pawn with zug 0 on
  // (4,2) may go to (4,3) or (4,4).
  const int forward = s.team == 1 ? 1 : -1;
  bool made = false;
  // A move is made only when a piece still holds the selected entity: the
  // selection is cleared when pieces are remade, but a stale one must never
  // pass the turn or capture with nothing moving.
  auto move = [&](bool pawn) {
    for (Figur& f : FigurList) {
      if (f.o != s.o || f.exist == 0) continue;
      f.x = c;
      f.y = r;
      if (pawn) f.zug = 1;
      made = true;
    }
  };
  switch (s.typ) {
    case kPawn:
      // A pawn moves straight only onto a cell without an enemy and captures only one column aside
      // and one row forward.
      if (!EnemyAt(c, r, s.team)) {
        if (dx == 0 && (dy == forward || (s.zug == 0 && dy == 2 * forward))) move(true);
      }
      if (EnemyAt(c, r, s.team)) {
        if (std::abs(dx) == 1 && dy == forward) move(true);
      }
      break;
    case kRook:
      if ((dx == 0 && dy != 0) || (dx != 0 && dy == 0)) move(false);
      break;
    case kKnight:
      if ((std::abs(dx) == 1 && std::abs(dy) == 2) || (std::abs(dx) == 2 && std::abs(dy) == 1)) move(false);
      break;
    case kBishop:
      if (std::abs(dx) == std::abs(dy)) move(false);
      break;
    case kQueen:
      if (std::abs(dx) == std::abs(dy)) move(false);
      if (dx == 0 && dy != 0) move(false);
      if (dx != 0 && dy == 0) move(false);
      break;
    case kKing:
      if ((std::abs(dx) == 1 && dy == 0) || (dx == 0 && std::abs(dy) == 1)) move(false);
      break;
    default:
      break;
  }
  // Capture runs after the move, so the mover, now on (c, r), is spared by the team test; a
  // refused move leaves dran unchanged.
  if (made) {
    dran = dran == 1 ? 2 : 1;
    CaptureAt(c, r, s.team);
    lastMove = {true, s.x, s.y, c, r, s.typ == kPawn && r == (s.team == 1 ? 8 : 1)};
  }
  clickStage = 0;
  ResetSquareColors();
  PromotePawns(assets.templates[1][kQueen], assets.templates[2][kQueen]);
}

int TChessGame::SquareAt(int x, int y) const {
  for (const Felder& s : FelderList)
    if (s.x == x && s.y == y - 1) return s.o;
  return 0;
}

// Cell 4 gives -5, and CellOf(-5) = 4.5 truncated back to 4.
void TChessGame::ClickCell(int x, int y) { HandleClick(SquareAt(x, y), x * 10.0f - 45.0f, y * 10.0f - 45.0f); }

void TChessGame::SnapshotPosition() { RueckList = Snapshot(); }

std::vector<Rueck> TChessGame::Snapshot() const {
  std::vector<Rueck> out;
  out.reserve(FigurList.size());
  for (const Figur& f : FigurList) {
    Rueck r;
    r.x = f.x;
    r.y = f.y;
    r.zug = f.zug;
    r.exist = f.exist;
    r.typ = f.typ;
    // Each record carries the side to move; UndoMove reads it from the first record only.
    r.dran = dran;
    out.push_back(r);
  }
  return out;
}

void TChessGame::RestoreSnapshot(const std::vector<Rueck>& snapshot, int pawn1, int pawn2) {
  RueckList = snapshot;
  UndoMove(pawn1, pawn2);
}

void TChessGame::ClearSelection() {
  clickStage = 0;
  selection = TSelection{};
  ResetSquareColors();
}

void TChessGame::UndoMove(int pawn1, int pawn2) {
  // Pawns are remade with new entities, so a half-made move cannot go on.
  ClearSelection();
  if (RueckList.empty()) return;  // nothing to take back yet
  // Records match pieces by index, so the snapshot must come from the same FigurList order; extra
  // entries on either side are ignored.
  const size_t n = std::min(RueckList.size(), FigurList.size());
  for (size_t k = 0; k < n; ++k) {
    Figur& f = FigurList[k];
    const Rueck& r = RueckList[k];
    f.typ = r.typ;
    f.x = r.x;
    f.y = r.y;
    f.exist = r.exist;
    f.zug = r.zug;
    // A piece that was a pawn in the snapshot gets a new pawn entity, which also turns a queen
    // promoted since then back into a pawn model; other pieces keep their entity where it stands
    // and Glide carries it to the restored cell.
    if (f.typ == kPawn) {
      ops_.FreeEntity(f.o);
      f.o = ops_.CopyEntity(f.team == 1 ? pawn1 : pawn2);
      if (f.team != 1) ops_.EntityColor(f.o, kDarkPiece);
      ops_.RotateEntity(f.o, kUpright);
      ops_.PositionEntity(f.o, PieceSpot(f.x, f.y));
    }
    // A captured pawn made anew must not stand visible in the corner.
    if (f.exist == 1)
      ops_.ShowEntity(f.o);
    else
      ops_.HideEntity(f.o);
  }
  dran = RueckList.front().dran;
}

// A present piece is shown upright at its cell's spot; an absent one is hidden and parked at (0,
// 0), matching CaptureAt.
void TChessGame::PlacePiece(Figur& f) {
  if (f.exist != 0) {
    ops_.ShowEntity(f.o);
    ops_.RotateEntity(f.o, kUpright);
    ops_.PositionEntity(f.o, PieceSpot(f.x, f.y));
    if (f.team == 2) ops_.EntityColor(f.o, kDarkPiece);
  } else {
    ops_.HideEntity(f.o);
    f.x = 0;
    f.y = 0;
  }
}

// Appends without clearing FigurList; a typ outside 1 to 6 gets the pawn model but keeps its typ,
// and any team other than 1 uses team 2's template and material.
void TChessGame::CreatePieces(const TPosition& pos) {
  for (const TPieceRecord& p : pos.pieces) {
    Figur f;
    f.typ = p.typ;
    f.x = p.x;
    f.y = p.y;
    f.team = p.team;
    f.exist = p.exist;
    const int side = f.team == 1 ? 1 : 2;
    const int kind = (f.typ >= 1 && f.typ <= 6) ? f.typ : kPawn;
    f.o = ops_.CopyEntity(assets.templates[side][kind]);
    ops_.PaintEntity(f.o, assets.material[side]);
    PlacePiece(f);
    FigurList.push_back(f);
  }
  dran = pos.dran;
}

void TChessGame::LoadStartPosition(const TPosition& pos, int pawn1, int pawn2) {
  ClearSelection();
  // Pieces are matched by index up to the smaller count; surplus pieces keep their state.
  const size_t n = std::min(FigurList.size(), pos.pieces.size());
  for (size_t k = 0; k < n; ++k) {
    Figur& f = FigurList[k];
    const TPieceRecord& p = pos.pieces[k];
    const int oldTyp = f.typ;
    f.typ = p.typ;
    f.x = p.x;
    f.y = p.y;
    f.team = p.team;
    f.exist = p.exist;
    // zug back to 0 restores each pawn's double first step; pawns always get a new entity, other
    // kinds only when their kind changed.
    f.zug = 0;
    if (f.typ == kPawn) {
      ops_.FreeEntity(f.o);
      f.o = ops_.CopyEntity(f.team == 1 ? pawn1 : pawn2);
    } else if (f.typ != oldTyp && f.typ >= 1 && f.typ <= 6) {
      // A piece whose kind differs from the start file's would otherwise keep
      // the wrong model (a rook drawn where a knight now stands).
      const int side = f.team == 1 ? 1 : 2;
      ops_.FreeEntity(f.o);
      f.o = ops_.CopyEntity(assets.templates[side][f.typ]);
      ops_.PaintEntity(f.o, assets.material[side]);
    }
    PlacePiece(f);
  }
  dran = 1;
}

TPosition TChessGame::CurrentPosition() const {
  TPosition pos;
  // Only the first entries up to the smaller count are filled; the rest keep TPosition's defaults.
  const size_t n = std::min(FigurList.size(), pos.pieces.size());
  for (size_t k = 0; k < n; ++k) {
    const Figur& f = FigurList[k];
    pos.pieces[k] = {f.typ, f.x, f.y, f.team, f.exist};
  }
  pos.dran = dran;
  return pos;
}

void TChessGame::CreateSquares(int squareTemplate) {
  int column = 0, row = 0;
  // column runs 1 to 8 and row 0 to 7: column wraps past 8 and bumps row, so n = 8 gives column 1,
  // row 1.
  for (int n = 0; n < 64; ++n) {
    if (++column > 8) {
      ++row;
      column = 1;
    }
    Felder s;
    s.o = ops_.CopyEntity(squareTemplate);
    s.x = column;
    s.y = row;
    s.team = 1;
    // Dark when column and row differ in parity, so column 1 row 0 is dark; team records the
    // colour for ResetSquareColors.
    if ((column % 2 == 0 && row % 2 == 1) || (column % 2 == 1 && row % 2 == 0)) {
      ops_.EntityColor(s.o, kDarkSquare);
      s.team = 2;
    }
    // z uses -35 so square row r lies at cell row r + 1: row 0 sits at -35, the z of cell 1.
    ops_.PositionEntity(s.o, {s.x * 10.0f - 45.0f, 0.0f, s.y * 10.0f - 35.0f});
    FelderList.push_back(s);
  }
}

void TChessGame::HideForPick(int board) {
  for (const Figur& f : FigurList) ops_.HideEntity(f.o);
  ops_.HideEntity(board);
}

void TChessGame::ShowAfterPick(int board) {
  for (const Figur& f : FigurList)
    if (f.exist == 1) ops_.ShowEntity(f.o);
  ops_.ShowEntity(board);
}

// Example: a piece at x -45 whose cell x is 3 (target -15) moves 3 units this frame and 2.7 the
// next; its height is never changed.
void TChessGame::Glide() {
  for (const Figur& f : FigurList) {
    if (f.exist != 1) continue;
    const TGameVec3 p = ops_.EntityPosition(f.o);
    // Upright pieces are turned 90 degrees about X: local X and Y run along world X and Z.
    ops_.MoveEntity(f.o, {((f.x * 10.0f - 45.0f) - p.x) / 10.0f, ((f.y * 10.0f - 45.0f) - p.z) / 10.0f, 0.0f});
  }
}
