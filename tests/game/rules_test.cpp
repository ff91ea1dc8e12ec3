/*
 * Drives TChessGame's rules against FakeScene, which only records what happens to each entity, so
 * tests can read back positions, visibility, colour, material and the template a piece was copied
 * from. The fixture gives each team six hidden templates and a material, then builds the 64
 * squares; Setup or CreatePieces then fills the 32 pieces. Moves go through HandleClick as two
 * clicks on square entities: the first selects a piece of the side to move, the second moves it or
 * is refused. Tests then check FigurList, dran, clickStage, the square colours and the snapshots
 * in RueckList that undo works from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/chess.h"
#include "tests/game/fake_scene.h"

namespace {

struct Placed {
  int typ, x, y, team;
};

// Two distinct material handles let a test tell which team's material a new or remade piece
// received.
constexpr int kMaterial1 = 501;
constexpr int kMaterial2 = 502;

class Rules : public ::testing::Test {
 protected:
  FakeScene scene;
  TChessGame game{scene};

  Rules() {
    for (int team = 1; team <= 2; ++team) {
      for (int typ = 1; typ <= 6; ++typ) game.assets.templates[team][typ] = scene.AddTemplate();
      game.assets.material[team] = team == 1 ? kMaterial1 : kMaterial2;
    }
    const int square = scene.AddTemplate();
    scene.at(square).hidden = false;
    game.CreateSquares(square);
  }

  // The listed pieces on the board, the rest of the 32 captured.
  void Setup(const std::vector<Placed>& placed, int dran = 1) {
    TPosition pos;
    for (size_t k = 0; k < pos.pieces.size(); ++k) {
      // Slots past the listed pieces become captured light pawns at column 0, row 0. The 32 slots
      // stay filled while only the listed pieces take part in play.
      if (k < placed.size())
        pos.pieces[k] = {placed[k].typ, placed[k].x, placed[k].y, placed[k].team, 1};
      else
        pos.pieces[k] = {kPawn, 0, 0, 1, 0};
    }
    pos.dran = dran;
    game.CreatePieces(pos);
  }

  static TPosition StartPosition() {
    TPosition pos;
    // Pieces are added four per column, so index 0 is the light rook on (1, 1), 1 a light pawn, 2
    // a dark pawn and 3 the dark rook.
    const int back[8] = {kRook, kKnight, kBishop, kQueen, kKing, kBishop, kKnight, kRook};
    int k = 0;
    for (int x = 1; x <= 8; ++x) {
      pos.pieces[k++] = {back[x - 1], x, 1, 1, 1};
      pos.pieces[k++] = {kPawn, x, 2, 1, 1};
      pos.pieces[k++] = {kPawn, x, 7, 2, 1};
      pos.pieces[k++] = {back[x - 1], x, 8, 2, 1};
    }
    pos.dran = 1;
    return pos;
  }

  const Felder& SquareAt(int c, int r) {
    // A square stores its row one lower than the board row, so board row r is found as stored row
    // r - 1.
    for (const Felder& s : game.FelderList)
      if (s.x == c && s.y == r - 1) return s;
    throw std::runtime_error("no square");
  }
  // c × 10 - 45 is the centre of the square's cell. For (4, 2) the pick lands at x = -1.3, z =
  // -29.2, which CellOf maps back to 4 and 2.
  void Click(int c, int r) {
    // A pick lands somewhere on the square, not only on its centre.
    game.HandleClick(SquareAt(c, r).o, c * 10 - 45 + 3.7f, r * 10 - 45 - 4.2f);
  }
  void Move(int sx, int sy, int tx, int ty) {
    Click(sx, sy);
    Click(tx, ty);
  }
  Figur& Piece(size_t k) { return game.FigurList.at(k); }
  bool AllSquaresPlain() {
    for (const Felder& s : game.FelderList) {
      const TGameColor c = scene.at(s.o).color;
      // Only red, green and blue are compared. Light squares are white and dark ones brown, so any
      // other colour means a selection colour was left on.
      const TGameColor want = s.team == 1 ? TGameColor{1, 1, 1, 1} : TGameColor{0.5f, 0.37f, 0.25f, 1};
      if (c.r != want.r || c.g != want.g || c.b != want.b) return false;
    }
    return true;
  }
};

// Indices 0 and 8 are both in column 1 in consecutive stored rows, so the squares are stored row
// by row. The colour rule gives team 2 (dark) where column plus stored row is odd.
TEST_F(Rules, SquaresAreLaidOutRowByRowInAlternatingColours) {
  ASSERT_EQ(game.FelderList.size(), 64u);
  EXPECT_EQ(game.FelderList[0].x, 1);
  EXPECT_EQ(game.FelderList[0].y, 0);
  EXPECT_EQ(game.FelderList[8].x, 1);
  EXPECT_EQ(game.FelderList[8].y, 1);
  for (const Felder& s : game.FelderList) {
    // Every square sits where a click on it computes its own cell.
    const TGameVec3 p = scene.at(s.o).position;
    EXPECT_EQ(TChessGame::CellOf(p.x), s.x);
    EXPECT_EQ(TChessGame::CellOf(p.z), s.y + 1);
    EXPECT_EQ(s.team, (s.x + s.y) % 2 == 1 ? 2 : 1) << s.x << "," << s.y;
  }
  EXPECT_EQ(SquareAt(1, 1).team, 2);  // column 1, stored row 0: dark
  EXPECT_TRUE(AllSquaresPlain());
}

struct MoveCase {
  const char* name;
  std::vector<Placed> board;  // piece 0 is the mover
  int zug;                    // moved flag of the mover
  int tx, ty;
  bool made;
};

// Each case starts from no pieces, no snapshots and no selection, with the mover's side to move.
// Whether the move is made or refused, both clicks must leave every square in its plain colour.
TEST_F(Rules, PieceRules) {
  const MoveCase cases[] = {
      {"pawn one forward", {{kPawn, 4, 2, 1}}, 0, 4, 3, true},
      {"pawn two forward first move", {{kPawn, 4, 2, 1}}, 0, 4, 4, true},
      {"pawn two forward after moving", {{kPawn, 4, 3, 1}}, 1, 4, 5, false},
      {"pawn two over an occupied square", {{kPawn, 4, 2, 1}, {kKnight, 4, 3, 2}}, 0, 4, 4, true},
      {"pawn two onto an occupied square", {{kPawn, 4, 2, 1}, {kKnight, 4, 4, 2}}, 0, 4, 4, false},
      {"pawn straight onto an enemy", {{kPawn, 4, 2, 1}, {kKnight, 4, 3, 2}}, 0, 4, 3, false},
      {"pawn diagonal onto empty", {{kPawn, 4, 2, 1}}, 0, 5, 3, false},
      {"pawn diagonal capture", {{kPawn, 4, 2, 1}, {kKnight, 5, 3, 2}}, 0, 5, 3, true},
      {"pawn backwards", {{kPawn, 4, 4, 1}}, 1, 4, 3, false},
      {"pawn three forward", {{kPawn, 4, 2, 1}}, 0, 4, 5, false},
      {"rook along a row", {{kRook, 1, 1, 1}}, 0, 8, 1, true},
      {"rook blocked on its column", {{kRook, 1, 1, 1}, {kPawn, 1, 4, 2}}, 0, 1, 6, false},
      {"rook captures the first in its way", {{kRook, 1, 1, 1}, {kPawn, 1, 4, 2}}, 0, 1, 4, true},
      {"rook blocked going left", {{kRook, 8, 3, 1}, {kPawn, 5, 3, 1}}, 0, 2, 3, false},
      {"rook diagonal", {{kRook, 1, 1, 1}}, 0, 3, 3, false},
      {"knight jumps over pieces", {{kKnight, 2, 1, 1}, {kPawn, 2, 2, 1}, {kPawn, 3, 2, 1}}, 0, 3, 3, true},
      {"knight straight", {{kKnight, 2, 1, 1}}, 0, 2, 3, false},
      {"bishop diagonal", {{kBishop, 3, 1, 1}}, 0, 7, 5, true},
      {"bishop blocked", {{kBishop, 3, 1, 1}, {kPawn, 5, 3, 2}}, 0, 7, 5, false},
      {"bishop blocked going down-left", {{kBishop, 6, 6, 1}, {kPawn, 4, 4, 2}}, 0, 2, 2, false},
      {"bishop like a knight", {{kBishop, 3, 1, 1}}, 0, 4, 3, false},
      {"queen diagonal", {{kQueen, 4, 1, 1}}, 0, 8, 5, true},
      {"queen straight", {{kQueen, 4, 1, 1}}, 0, 4, 8, true},
      {"queen blocked", {{kQueen, 4, 1, 1}, {kPawn, 4, 2, 1}}, 0, 4, 8, false},
      {"queen like a knight", {{kQueen, 4, 1, 1}}, 0, 5, 3, false},
      {"king orthogonal", {{kKing, 5, 1, 1}}, 0, 5, 2, true},
      {"king diagonal", {{kKing, 5, 1, 1}}, 0, 6, 2, false},
      {"king two squares", {{kKing, 5, 1, 1}}, 0, 5, 3, false},
      {"dark pawn moves down", {{kPawn, 4, 7, 2}}, 0, 4, 5, true},
      {"dark pawn moves up", {{kPawn, 4, 5, 2}}, 1, 4, 6, false},
      {"dark pawn captures down", {{kPawn, 4, 7, 2}, {kRook, 3, 6, 1}}, 0, 3, 6, true},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    game.FigurList.clear();
    game.RueckList.clear();
    game.clickStage = 0;
    const int team = c.board[0].team;
    Setup(c.board, team);
    // zug is the mover's moved flag: a pawn with 1 has already moved and may no longer advance two
    // squares.
    Piece(0).zug = c.zug;
    const int sx = Piece(0).x, sy = Piece(0).y;
    Move(sx, sy, c.tx, c.ty);
    EXPECT_EQ(game.clickStage, 0);
    EXPECT_TRUE(AllSquaresPlain());
    if (c.made) {
      EXPECT_EQ(Piece(0).x, c.tx);
      EXPECT_EQ(Piece(0).y, c.ty);
      // A made move passes the turn, and a moved pawn's flag becomes 1.
      EXPECT_EQ(game.dran, team == 1 ? 2 : 1);
      if (c.board[0].typ == kPawn) {
        EXPECT_EQ(Piece(0).zug, 1);
      }
    } else {
      EXPECT_EQ(Piece(0).x, sx);
      EXPECT_EQ(Piece(0).y, sy);
      EXPECT_EQ(game.dran, team);
    }
  }
}

TEST_F(Rules, RefusedFirstClicksSelectNothing) {
  Setup({{kRook, 1, 1, 1}, {kRook, 1, 8, 2}});
  // Square (4, 4) is empty, and (1, 8) holds the dark rook while team 1 is to move, so neither
  // click selects anything.
  for (auto [c, r] : {std::pair{4, 4}, std::pair{1, 8}}) {  // empty; side not to move
    Click(c, r);
    EXPECT_EQ(game.clickStage, 0);
    EXPECT_TRUE(AllSquaresPlain());
  }
  Click(1, 1);
  EXPECT_EQ(game.clickStage, 1);
  // The selected piece's square turns full green with no red.
  const TGameColor green = scene.at(SquareAt(1, 1).o).color;
  EXPECT_EQ(green.g, 1.0f);
  EXPECT_EQ(green.r, 0.0f);
}

// Space and F1 remake pieces; a first click made before them must not let the
// next click pass the turn or capture with nothing moving.
TEST_F(Rules, UndoAndStartPositionForgetAFirstClick) {
  const int pawn1 = game.assets.templates[1][kPawn], pawn2 = game.assets.templates[2][kPawn];
  for (bool viaUndo : {true, false}) {
    SCOPED_TRACE(viaUndo ? "undo" : "start position");
    game.FigurList.clear();
    game.RueckList.clear();
    Setup({{kPawn, 4, 2, 1}, {kPawn, 5, 3, 2}, {kKing, 8, 8, 2}});
    Move(8, 8, 8, 8);  // refused, leaves no snapshot
    Click(4, 2);       // a first click on the pawn
    ASSERT_EQ(game.clickStage, 1);
    if (viaUndo) {
      // An undo with no snapshot changes nothing (see UndoBeforeAnySnapshotDoesNothing), so the
      // current position is snapshotted first to give the undo something to restore.
      game.SnapshotPosition();
      game.UndoMove(pawn1, pawn2);
    } else {
      TPosition start;
      for (size_t k = 0; k < start.pieces.size(); ++k) start.pieces[k] = {kPawn, 0, 0, 1, 0};
      start.pieces[0] = {kPawn, 4, 2, 1, 1};
      start.pieces[1] = {kPawn, 5, 3, 2, 1};
      start.pieces[2] = {kKing, 8, 8, 2, 1};
      game.LoadStartPosition(start, pawn1, pawn2);
    }
    EXPECT_EQ(game.clickStage, 0);
    EXPECT_TRUE(AllSquaresPlain());
    Click(5, 3);  // the enemy pawn's square: a first click on nothing of the side to move
    // Had the earlier selection survived, this click would have taken the dark pawn on (5, 3) and
    // passed the turn.
    EXPECT_EQ(Piece(1).exist, 1);
    EXPECT_EQ(game.dran, 1);
  }
}

// A selection whose entity no piece holds any more moves nothing.
TEST_F(Rules, MoveOfAVanishedSelectionIsRefused) {
  Setup({{kPawn, 4, 2, 1}, {kPawn, 5, 3, 2}, {kKing, 8, 8, 2}});
  Click(4, 2);
  ASSERT_EQ(game.clickStage, 1);
  Piece(0).o = scene.AddTemplate();  // the selected entity was remade behind the game's back
  // No piece holds the selected entity any more, so this second click neither captures the dark
  // pawn, nor moves piece 0, nor passes the turn.
  Click(5, 3);
  EXPECT_EQ(Piece(1).exist, 1);
  EXPECT_EQ(Piece(0).x, 4);
  EXPECT_EQ(game.dran, 1);
}

TEST_F(Rules, SecondClickOnOwnPiecesIsRefusedWithoutSnapshot) {
  Setup({{kRook, 1, 1, 1}, {kKnight, 2, 1, 1}});
  Move(1, 1, 1, 1);  // its own square
  Move(1, 1, 2, 1);  // another piece of its side
  // Neither refusal left a snapshot, unlike a move refused by the piece's own rule (next test),
  // and the turn and click stage are back where they began.
  EXPECT_TRUE(game.RueckList.empty());
  EXPECT_EQ(game.dran, 1);
  EXPECT_EQ(game.clickStage, 0);
  // The knight was not selected by that click: the next click selects afresh.
  Move(2, 1, 3, 3);
  EXPECT_EQ(Piece(1).x, 3);
  EXPECT_EQ(game.dran, 2);
}

TEST_F(Rules, RefusedMoveAfterThePathTestsStillSnapshotsAndPromotes) {
  Setup({{kBishop, 3, 1, 1}, {kPawn, 5, 8, 1}});  // a pawn already on the last row
  Move(3, 1, 4, 3);                               // bishop asked to move like a knight
  // The refusal still leaves a snapshot: RueckList holds all 32 pieces with the bishop on column
  // 3. The pawn already on row 8 has been promoted, yet team 1 keeps the turn.
  ASSERT_EQ(game.RueckList.size(), 32u);
  EXPECT_EQ(game.RueckList[0].x, 3);
  EXPECT_EQ(Piece(1).typ, kQueen);
  EXPECT_EQ(game.dran, 1);
}

TEST_F(Rules, CaptureRemovesThePieceAndKingCaptureGoesOn) {
  Setup({{kRook, 1, 1, 1}, {kKing, 1, 5, 2}, {kKing, 8, 8, 2}});
  // The rook takes the dark king on (1, 5). The captured piece stays in FigurList with exist 0 and
  // column and row 0.
  Move(1, 1, 1, 5);
  EXPECT_EQ(Piece(1).exist, 0);
  EXPECT_EQ(Piece(1).x, 0);
  EXPECT_EQ(Piece(1).y, 0);
  EXPECT_EQ(game.dran, 2);
  Move(8, 8, 8, 7);  // play continues with the other side
  EXPECT_EQ(Piece(2).y, 7);
  EXPECT_EQ(game.dran, 1);
}

TEST_F(Rules, PawnsOnTheLastRowBecomeQueens) {
  Setup({{kPawn, 2, 7, 1}, {kPawn, 7, 2, 2}});
  const int old = Piece(0).o;
  Move(2, 7, 2, 8);
  // Promotion frees the pawn's entity and copies the team's queen template, painted with the team
  // material and shown at height 1 on (2, 8): x = 2 × 10 - 45 = -25, z = 8 × 10 - 45 = 35.
  EXPECT_TRUE(scene.at(old).freed);
  EXPECT_EQ(Piece(0).typ, kQueen);
  const FakeEntity& q1 = scene.at(Piece(0).o);
  EXPECT_EQ(q1.copiedFrom, game.assets.templates[1][kQueen]);
  EXPECT_EQ(q1.material, kMaterial1);
  EXPECT_FALSE(q1.hidden);
  EXPECT_FLOAT_EQ(q1.position.y, 1.0f);
  EXPECT_FLOAT_EQ(q1.position.x, -25.0f);
  EXPECT_FLOAT_EQ(q1.position.z, 35.0f);

  Move(7, 2, 7, 1);
  const FakeEntity& q2 = scene.at(Piece(1).o);
  EXPECT_EQ(Piece(1).typ, kQueen);
  EXPECT_EQ(q2.copiedFrom, game.assets.templates[2][kQueen]);
  EXPECT_EQ(q2.material, kMaterial2);
  // The dark queen gets red 0.2, unlike the 0.8 of a dark pawn.
  EXPECT_FLOAT_EQ(q2.color.r, 0.2f);
  EXPECT_FLOAT_EQ(q2.position.y, 1.0f);
}

TEST_F(Rules, PawnThatCapturedFirstCannotAdvanceTwo) {
  Setup({{kPawn, 4, 2, 1}, {kKnight, 5, 3, 2}, {kKing, 8, 8, 2}});
  Move(4, 2, 5, 3);
  Move(8, 8, 8, 7);
  // After its capture from (4, 2) to (5, 3) the pawn counts as moved, so the two-square step to
  // (5, 5) is refused and it stays on row 3.
  Move(5, 3, 5, 5);
  EXPECT_EQ(Piece(0).y, 3);
}

TEST_F(Rules, UndoBeforeAnySnapshotDoesNothing) {
  Setup({{kPawn, 4, 2, 1}});
  // copies counts every CopyEntity call, so an unchanged count shows the undo remade no piece.
  const int before = scene.copies;
  game.UndoMove(game.assets.templates[1][kPawn], game.assets.templates[2][kPawn]);
  EXPECT_EQ(scene.copies, before);
  EXPECT_EQ(Piece(0).y, 2);
  EXPECT_EQ(game.dran, 1);
}

TEST_F(Rules, UndoRestoresCaptureAndPromotionTwiceAlike) {
  Setup({{kPawn, 2, 7, 1}, {kRook, 3, 8, 2}, {kKing, 8, 8, 2}});
  const int pawn1 = game.assets.templates[1][kPawn], pawn2 = game.assets.templates[2][kPawn];
  Move(2, 7, 3, 8);  // capture and promote
  ASSERT_EQ(Piece(0).typ, kQueen);
  ASSERT_EQ(Piece(1).exist, 0);
  // Undo runs twice in a row and both rounds must give the same position: the pawn copied from
  // pawn1 back at z = 7 × 10 - 45 = 25, and the rook back on the board.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The main loop hides pieces around a pick; undo must show the restored ones.
    scene.HideEntity(Piece(1).o);
    game.UndoMove(pawn1, pawn2);
    EXPECT_EQ(Piece(0).typ, kPawn);
    EXPECT_EQ(Piece(0).x, 2);
    EXPECT_EQ(Piece(0).y, 7);
    EXPECT_EQ(scene.at(Piece(0).o).copiedFrom, pawn1);
    EXPECT_FLOAT_EQ(scene.at(Piece(0).o).position.z, 25.0f);
    EXPECT_EQ(Piece(1).exist, 1);
    EXPECT_EQ(Piece(1).x, 3);
    EXPECT_FALSE(scene.at(Piece(1).o).hidden);
    EXPECT_EQ(game.dran, 1);
  }
}

TEST_F(Rules, UndoRemakesDarkPawnsColouredAndCapturedOnesHidden) {
  Setup({{kPawn, 4, 7, 2}, {kPawn, 5, 2, 1}, {kKing, 1, 1, 1}}, 2);
  // Piece 1 is made captured after Setup, so the move's snapshot holds it with exist 0 and the
  // undo must remake it hidden.
  game.FigurList[1].exist = 0;  // a pawn captured earlier
  game.FigurList[1].x = game.FigurList[1].y = 0;
  Move(4, 7, 4, 6);
  game.UndoMove(game.assets.templates[1][kPawn], game.assets.templates[2][kPawn]);
  const FakeEntity& dark = scene.at(Piece(0).o);
  EXPECT_EQ(dark.copiedFrom, game.assets.templates[2][kPawn]);
  // Remade dark pawns get red 0.8, the same as CreatePieces gives them.
  EXPECT_FLOAT_EQ(dark.color.r, 0.8f);
  EXPECT_FALSE(dark.hidden);
  EXPECT_TRUE(scene.at(Piece(1).o).hidden);
  EXPECT_EQ(game.dran, 2);
}

TEST_F(Rules, UndoAfterARefusedMoveChangesNothing) {
  Setup({{kBishop, 3, 1, 1}, {kKing, 5, 8, 2}});
  Move(3, 1, 5, 3);
  Move(5, 8, 5, 7);
  Move(5, 3, 6, 5);  // refused by the rule, snapshot of the current position
  // The refused move's snapshot equals the position as it stood, so undo gives back exactly this
  // position, and the two moves made earlier stay made.
  const TPosition before = game.CurrentPosition();
  game.UndoMove(game.assets.templates[1][kPawn], game.assets.templates[2][kPawn]);
  const TPosition after = game.CurrentPosition();
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(after.pieces[k].x, before.pieces[k].x);
    EXPECT_EQ(after.pieces[k].y, before.pieces[k].y);
  }
  EXPECT_EQ(after.dran, before.dran);
}

TEST_F(Rules, CreatePiecesPlacesPaintsAndHidesCaptured) {
  TPosition pos = StartPosition();
  pos.pieces[5] = {kKnight, 3, 4, 2, 0};  // captured: stored position is dropped
  pos.dran = 2;
  game.CreatePieces(pos);
  ASSERT_EQ(game.FigurList.size(), 32u);
  EXPECT_EQ(game.dran, 2);
  // Piece 0 is the light rook on (1, 1): x = 10 - 45 = -35, at height 2.3, turned 90 degrees about
  // X to stand upright.
  const FakeEntity& rook = scene.at(Piece(0).o);
  EXPECT_EQ(rook.copiedFrom, game.assets.templates[1][kRook]);
  EXPECT_EQ(rook.material, kMaterial1);
  EXPECT_FALSE(rook.hidden);
  EXPECT_FLOAT_EQ(rook.position.x, -35.0f);
  EXPECT_FLOAT_EQ(rook.position.y, 2.3f);
  EXPECT_FLOAT_EQ(rook.rotation.x, 90.0f);
  const FakeEntity& darkPawn = scene.at(Piece(2).o);
  EXPECT_EQ(darkPawn.material, kMaterial2);
  // Light pieces get red 1.0 and dark pawns 0.8, on top of the team material.
  EXPECT_FLOAT_EQ(darkPawn.color.r, 0.8f);
  EXPECT_FLOAT_EQ(rook.color.r, 1.0f);
  EXPECT_TRUE(scene.at(Piece(5).o).hidden);
  EXPECT_EQ(Piece(5).x, 0);
}

TEST_F(Rules, StartPositionResetsPiecesAndAlwaysGivesTeamOneTheMove) {
  game.CreatePieces(StartPosition());
  const int pawn1 = game.assets.templates[1][kPawn], pawn2 = game.assets.templates[2][kPawn];
  // A pawn promoted on the last row, then F1.
  Piece(1).y = 8;
  Piece(1).zug = 1;
  // PromotePawns takes both queen templates and turns the pawn standing on row 8 into a queen.
  game.PromotePawns(game.assets.templates[1][kQueen], game.assets.templates[2][kQueen]);
  ASSERT_EQ(Piece(1).typ, kQueen);
  TPosition start = StartPosition();
  start.dran = 2;
  // The start data says side 2 is to move, yet team 1 gets the move. The promoted piece comes back
  // as an unmoved pawn on row 2, copied from pawn1, at height 2.3.
  game.LoadStartPosition(start, pawn1, pawn2);
  EXPECT_EQ(game.dran, 1);
  EXPECT_EQ(Piece(1).typ, kPawn);
  EXPECT_EQ(Piece(1).y, 2);
  EXPECT_EQ(Piece(1).zug, 0);
  EXPECT_EQ(scene.at(Piece(1).o).copiedFrom, pawn1);
  EXPECT_EQ(scene.at(Piece(2).o).copiedFrom, pawn2);
  EXPECT_FLOAT_EQ(scene.at(Piece(2).o).color.r, 0.8f);
  EXPECT_FLOAT_EQ(scene.at(Piece(1).o).position.y, 2.3f);
}

TEST_F(Rules, StartPositionGivesAPieceOfAnotherKindTheRightModel) {
  game.CreatePieces(StartPosition());
  TPosition start = StartPosition();
  start.pieces[0].typ = kKnight;  // the running game has a rook there
  game.LoadStartPosition(start, game.assets.templates[1][kPawn], game.assets.templates[2][kPawn]);
  // The model follows the kind in the start data, not the kind the running game had in that slot.
  EXPECT_EQ(scene.at(Piece(0).o).copiedFrom, game.assets.templates[1][kKnight]);
  EXPECT_EQ(scene.at(Piece(0).o).material, kMaterial1);
}

TEST_F(Rules, PickHidesPiecesAndBoardThenShowsOnlyLivePieces) {
  Setup({{kRook, 1, 1, 1}, {kRook, 2, 2, 2}});
  // This extra entity serves as the board; it is shown first so that hiding it can be seen.
  const int board = scene.AddTemplate();
  scene.ShowEntity(board);
  game.FigurList[1].exist = 0;
  game.HideForPick(board);
  EXPECT_TRUE(scene.at(board).hidden);
  EXPECT_TRUE(scene.at(Piece(0).o).hidden);
  // Afterwards only pieces with exist 1 are shown again. The rook marked captured and the filler
  // pieces from Setup stay hidden, while the board comes back.
  game.ShowAfterPick(board);
  EXPECT_FALSE(scene.at(board).hidden);
  EXPECT_FALSE(scene.at(Piece(0).o).hidden);
  EXPECT_TRUE(scene.at(Piece(1).o).hidden);
  EXPECT_TRUE(scene.at(Piece(2).o).hidden);  // captured filler pieces stay hidden
}

TEST(Cells, WorldPointsMapToCellsTruncatingTowardsZero) {
  // The cases fit cell c covering 10c - 50 up to just below 10c - 40, so -30.01 is still cell 1
  // and -30 starts cell 2. -49 lies in cell 0, and -55 also gives 0 because the result truncates
  // towards zero instead of going negative.
  const std::pair<float, int> cases[] = {{-40.0f, 1}, {-30.01f, 1}, {-30.0f, 2}, {0.0f, 5},
                                         {39.9f, 8},  {-55.0f, 0},  {-49.0f, 0}};
  for (auto [v, cell] : cases) EXPECT_EQ(TChessGame::CellOf(v), cell) << v;
}

}  // namespace
