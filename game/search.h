// The computer opponent's search for the game's reduced rules: no check, a
// king is captured like any other piece and play goes on, pawns that have not
// moved may advance two squares over anything, kings step orthogonally and
// pawns become queens on the last row. A compact board mirrors the pieces of
// TChessGame; its move generation gives exactly the moves the click handling
// accepts (the tests compare the two square by square).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class TChessGame;

// Square index (y - 1) * 8 + (x - 1) for column x and row y, both 1..8.
// A square holds 0 (empty) or kind | team bit | moved bit.
constexpr int kSideBit = 8;    // set for team 2
constexpr int kMovedBit = 16;  // a pawn that has moved: no two-square advance

struct TChessMove {
  int8_t from = -1, to = -1;
  bool promotes = false;  // a pawn reaching the last row becomes a queen
  bool valid() const { return from >= 0; }
  bool operator==(const TChessMove& o) const { return from == o.from && to == o.to; }
};

struct TSearchBoard {
  uint8_t sq[64] = {};
  int side = 1;  // 1 or 2: team to move
  uint64_t hash = 0;

  static TSearchBoard FromGame(const TChessGame& game);
  // The start position of the rules (for the benchmark and the tests).
  static TSearchBoard Start();
  void Put(int x, int y, int typ, int team, bool moved = false);
  void Rehash();
  int Kind(int s) const { return sq[s] & 7; }
  int Team(int s) const { return sq[s] == 0 ? 0 : ((sq[s] & kSideBit) ? 2 : 1); }
  // Every move the rules allow the side to move.
  void Moves(std::vector<TChessMove>& out) const;
  // Makes the move (capture, moved flag, promotion, side to move); returns the
  // piece code that stood on the target, for Unmake.
  uint8_t Make(const TChessMove& m);
  void Unmake(const TChessMove& m, uint8_t captured, uint8_t moverBefore);
  // Material, mobility and pawn advance, from the side to move's view.
  int Evaluate() const;
  // Material only, from team 1's view (how the benchmark's games are decided).
  int Material() const;
};

// "e2e4", "e7e8q": columns a..h are x 1..8, rows 1..8 are y.
std::string MoveText(const TChessMove& m);

// The transposition table: owned by whoever searches, reused between moves.
class TTransTable {
 public:
  explicit TTransTable(int bits = 18);
  struct Entry {
    uint64_t key = 0;
    int32_t score = 0;
    int8_t depth = -1;
    uint8_t bound = 0;  // 1 exact, 2 lower, 3 upper
    int8_t from = -1, to = -1;
  };
  Entry* Probe(uint64_t key) { return &entries_[key & mask_]; }
  void Clear();

 private:
  std::vector<Entry> entries_;
  uint64_t mask_;
};

struct TSearchLimits {
  int thinkMs = 1000;     // time per move; 0 means no time limit
  int maxDepth = 64;      // iterative deepening stops after this depth
  uint64_t maxNodes = 0;  // 0: no node limit
};

struct TSearchResult {
  TChessMove best;  // invalid when the side to move has no move
  int score = 0;    // from the side to move's view
  int depth = 0;    // last depth searched completely
  uint64_t nodes = 0;
  bool stopped = false;  // ended by the stop flag, not by time or depth
};

// Iterative deepening alpha-beta with a transposition table, move ordering
// (table move, captures by victim and attacker, killers, history) and a
// capture search at the leaves. Returns when the time, depth or node limit
// is reached or `stop` becomes true; checks them every few thousand nodes.
TSearchResult SearchBestMove(const TSearchBoard& board, const TSearchLimits& limits, const std::atomic<bool>& stop,
                             TTransTable& table);

// Plain move-generation count to `depth` (the benchmark's reference).
uint64_t Perft(TSearchBoard& board, int depth);
