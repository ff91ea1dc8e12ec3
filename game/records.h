// The game's records: pieces, board squares and the undo snapshot.
#pragma once

// A piece; 32 of them live for the whole run.
struct Figur {
  int o = 0;      // engine handle of the piece's entity
  int typ = 0;    // 1 pawn, 2 rook, 3 knight, 4 bishop, 5 queen, 6 king
  int team = 0;   // 1 light, 2 dark
  int x = 0;      // column 1..8, 0 off the board
  int y = 0;      // row 1..8, 0 off the board
  int exist = 0;  // 1 on the board, 0 captured
  int zug = 0;    // pawn has moved: no more two-square advance
};

// A board square; `y` is the row less one (0..7).
struct Felder {
  int o = 0;
  int team = 0;  // 1 light, 2 dark
  int x = 0;
  int y = 0;
};

// One piece of the undo snapshot. `o` and `team` are never filled: the
// snapshot restores kinds and places, the entities stay with the pieces.
struct Rueck {
  int o = 0;
  int typ = 0;
  int team = 0;
  int x = 0;
  int y = 0;
  int exist = 0;
  int zug = 0;
  int dran = 0;
};

enum PieceKind { kPawn = 1, kRook = 2, kKnight = 3, kBishop = 4, kQueen = 5, kKing = 6 };
