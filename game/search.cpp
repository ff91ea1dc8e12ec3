/*
 * Implements the reduced-rules engine: a 64-byte board with an incrementally kept hash, move
 * generation, evaluation and an iterative-deepening alpha-beta searcher. SearchBestMove copies the
 * board into a TSearcher, whose Run calls Root, Search and Quiesce. Every step is a Make on the
 * searcher's own board followed by an Unmake with the piece code read beforehand, so board and
 * hash return to the root after each move. The caller's transposition table persists across depths
 * and calls, while killers, history and the per-ply move lists last for one search. Perft walks
 * the same Make and Unmake path to count positions.
 */
#include "game/search.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "game/chess.h"

namespace {

constexpr int kInfinity = 1000000000;
constexpr int kMaxPly = 128;
constexpr int kValue[7] = {0, 100, 500, 320, 330, 900, 20000};  // by kind: pawn, rook, knight, bishop, queen, king

// Random keys for the position hash, the same in every run; built once and
// only read afterwards.
struct TZobrist {
  // One key per square and per square code. A code is kind | side bit | moved bit, at most 31, so
  // 32 columns cover every code. Code 0 (empty) gets key 0, so empty squares leave the hash
  // unchanged.
  uint64_t piece[64][32];
  uint64_t side;
  TZobrist() {
    uint64_t s = 0x9E3779B97F4A7C15ULL;
    auto next = [&s] {
      uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    };
    for (auto& sq : piece)
      for (int c = 0; c < 32; ++c) sq[c] = c == 0 ? 0 : next();
    side = next();
  }
};
const TZobrist& Keys() {
  static const TZobrist keys;
  return keys;
}

constexpr int kKnightSteps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
constexpr int kOrthogonal[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int kDiagonal[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

bool OnBoard(int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < 8; }

int LastRow(int team) { return team == 1 ? 7 : 0; }

}  // namespace

// Here x and y are 1-based, unlike the 0-based x and y of the move code; for example, x 5, y 2
// goes to square 12. Put leaves the hash alone, so Rehash must follow a batch of Puts.
void TSearchBoard::Put(int x, int y, int typ, int team, bool moved) {
  sq[(y - 1) * 8 + (x - 1)] = static_cast<uint8_t>(typ | (team == 2 ? kSideBit : 0) | (moved ? kMovedBit : 0));
}

void TSearchBoard::Rehash() {
  hash = side == 2 ? Keys().side : 0;
  for (int s = 0; s < 64; ++s) hash ^= Keys().piece[s][sq[s]];
}

// Pieces that are off the board, captured or of an unknown kind are left out. Any team other than
// 1 counts as 2, and only pawns carry the moved bit.
TSearchBoard TSearchBoard::FromGame(const TChessGame& game) {
  TSearchBoard b;
  for (const Figur& f : game.FigurList) {
    if (f.exist != 1 || f.x < 1 || f.x > 8 || f.y < 1 || f.y > 8 || f.typ < 1 || f.typ > 6) continue;
    b.Put(f.x, f.y, f.typ, f.team == 1 ? 1 : 2, f.typ == kPawn && f.zug != 0);
  }
  b.side = game.dran == 2 ? 2 : 1;
  b.Rehash();
  return b;
}

TSearchBoard TSearchBoard::Start() {
  TSearchBoard b;
  const int back[8] = {kRook, kKnight, kBishop, kQueen, kKing, kBishop, kKnight, kRook};
  for (int x = 1; x <= 8; ++x) {
    b.Put(x, 1, back[x - 1], 1);
    b.Put(x, 2, kPawn, 1);
    b.Put(x, 7, kPawn, 2);
    b.Put(x, 8, back[x - 1], 2);
  }
  b.side = 1;
  b.Rehash();
  return b;
}

void TSearchBoard::Moves(std::vector<TChessMove>& out) const {
  out.clear();
  auto add = [&](int from, int to, bool promotes) {
    TChessMove m;
    m.from = static_cast<int8_t>(from);
    m.to = static_cast<int8_t>(to);
    m.promotes = promotes;
    out.push_back(m);
  };
  for (int s = 0; s < 64; ++s) {
    if (Team(s) != side) continue;
    const int x = s % 8, y = s / 8;
    auto target = [&](int tx, int ty) { return OnBoard(tx, ty) && Team(ty * 8 + tx) != side; };
    switch (Kind(s)) {
      case kPawn: {
        const int f = side == 1 ? 1 : -1;
        const int ny = y + f;
        if (!OnBoard(x, ny)) break;
        // A move that reaches row index 7 for team 1 or 0 for team 2 is marked as promoting, and
        // Make then places a queen.
        const bool promotes = ny == LastRow(side);
        if (sq[ny * 8 + x] == 0) add(s, ny * 8 + x, promotes);
        // The square passed over is not looked at: only the target must be empty.
        if (!(sq[s] & kMovedBit) && OnBoard(x, y + 2 * f) && sq[(y + 2 * f) * 8 + x] == 0)
          add(s, (y + 2 * f) * 8 + x, y + 2 * f == LastRow(side));
        for (int dx : {-1, 1})
          if (OnBoard(x + dx, ny) && Team(ny * 8 + x + dx) != 0 && Team(ny * 8 + x + dx) != side)
            add(s, ny * 8 + x + dx, promotes);
        break;
      }
      case kKnight:
        for (const auto& d : kKnightSteps)
          if (target(x + d[0], y + d[1])) add(s, (y + d[1]) * 8 + x + d[0], false);
        break;
      case kKing:
        for (const auto& d : kOrthogonal)
          if (target(x + d[0], y + d[1])) add(s, (y + d[1]) * 8 + x + d[0], false);
        break;
      case kRook:
      case kBishop:
      case kQueen: {
        const int kind = Kind(s);
        // Each ray stops before an own piece and after the first enemy piece, which is added as a
        // capture. Rooks use the orthogonal rays, bishops the diagonal ones and queens both.
        auto slide = [&](const int(*dirs)[2]) {
          for (int i = 0; i < 4; ++i) {
            int tx = x + dirs[i][0], ty = y + dirs[i][1];
            while (OnBoard(tx, ty)) {
              const int t = ty * 8 + tx;
              if (Team(t) == side) break;
              add(s, t, false);
              if (sq[t] != 0) break;
              tx += dirs[i][0];
              ty += dirs[i][1];
            }
          }
        };
        if (kind != kBishop) slide(kOrthogonal);
        if (kind != kRook) slide(kDiagonal);
        break;
      }
      default:
        break;
    }
  }
}

// Example: an unmoved team 1 pawn (code 1) going from e2 to e4 is placed as 17, with the moved bit
// added. A promotion places kQueen with the mover's side bit and no moved bit. The hash drops the
// mover at `from` and whatever stood at `to` (key 0 if empty), adds the placed code and flips the
// side key.
uint8_t TSearchBoard::Make(const TChessMove& m) {
  const uint8_t mover = sq[m.from];
  const uint8_t captured = sq[m.to];
  uint8_t placed = mover;
  if ((mover & 7) == kPawn) placed |= kMovedBit;
  if (m.promotes) placed = static_cast<uint8_t>(kQueen | (mover & kSideBit));
  const TZobrist& k = Keys();
  hash ^= k.piece[m.from][mover] ^ k.piece[m.to][captured] ^ k.piece[m.to][placed] ^ k.side;
  sq[m.to] = placed;
  sq[m.from] = 0;
  side = side == 1 ? 2 : 1;
  return captured;
}

// `moverBefore` must be the code read from sq[from] before Make, because Make may have changed it.
// The XORs repeat Make's, using the code still on `to`, so the hash returns exactly to its earlier
// value.
void TSearchBoard::Unmake(const TChessMove& m, uint8_t captured, uint8_t moverBefore) {
  const TZobrist& k = Keys();
  hash ^= k.piece[m.from][moverBefore] ^ k.piece[m.to][captured] ^ k.piece[m.to][sq[m.to]] ^ k.side;
  sq[m.from] = moverBefore;
  sq[m.to] = captured;
  side = side == 1 ? 2 : 1;
}

int TSearchBoard::Material() const {
  int score = 0;
  for (int s = 0; s < 64; ++s)
    if (sq[s]) score += Team(s) == 1 ? kValue[Kind(s)] : -kValue[Kind(s)];
  return score;
}

int TSearchBoard::Evaluate() const {
  int score[3] = {0, 0, 0};
  for (int s = 0; s < 64; ++s) {
    if (!sq[s]) continue;
    const int team = Team(s), kind = Kind(s);
    const int x = s % 8, y = s / 8;
    int v = kValue[kind];
    if (kind == kPawn) {
      // Each row nearer promotion is worth more, the last steps most.
      const int advanced = team == 1 ? y - 1 : 6 - y;
      v += advanced * 6 + (advanced >= 4 ? 20 * (advanced - 3) : 0);
    } else {
      // Mobility: squares the piece reaches, empty or enemy.
      int reach = 0;
      auto count = [&](int tx, int ty) {
        if (OnBoard(tx, ty) && Team(ty * 8 + tx) != team) ++reach;
      };
      if (kind == kKnight)
        for (const auto& d : kKnightSteps) count(x + d[0], y + d[1]);
      else if (kind == kKing)
        for (const auto& d : kOrthogonal) count(x + d[0], y + d[1]);
      else {
        for (int i = 0; i < 8; ++i) {
          const int* d = i < 4 ? kOrthogonal[i] : kDiagonal[i - 4];
          if ((i < 4 && kind == kBishop) || (i >= 4 && kind == kRook)) continue;
          int tx = x + d[0], ty = y + d[1];
          while (OnBoard(tx, ty)) {
            const int t = ty * 8 + tx;
            if (Team(t) == team) break;
            ++reach;
            if (sq[t]) break;
            tx += d[0];
            ty += d[1];
          }
        }
      }
      // Each reachable square adds 4, or 2 for a queen. Example: a knight on a1 with both targets
      // free reaches 2 squares, so 320 + 8.
      v += reach * (kind == kQueen ? 2 : 4);
    }
    score[team] += v;
  }
  return side == 1 ? score[1] - score[2] : score[2] - score[1];
}

std::string MoveText(const TChessMove& m) {
  if (!m.valid()) return "-";
  std::string s;
  s += static_cast<char>('a' + m.from % 8);
  s += static_cast<char>('1' + m.from / 8);
  s += static_cast<char>('a' + m.to % 8);
  s += static_cast<char>('1' + m.to / 8);
  if (m.promotes) s += 'q';
  return s;
}

// The table holds 2^bits entries, and the mask keeps a key's low bits as its slot; the default of
// 18 gives 262,144 entries. Positions that share a slot overwrite each other, and the stored key
// tells them apart on a probe.
TTransTable::TTransTable(int bits) : entries_(size_t(1) << bits), mask_((uint64_t(1) << bits) - 1) {}

void TTransTable::Clear() { std::fill(entries_.begin(), entries_.end(), Entry{}); }

uint64_t Perft(TSearchBoard& board, int depth) {
  if (depth == 0) return 1;
  std::vector<TChessMove> moves;
  board.Moves(moves);
  // Every position is made, none only counted, so that positions per second
  // compare with the search's.
  uint64_t n = 0;
  for (const TChessMove& m : moves) {
    const uint8_t mover = board.sq[m.from];
    const uint8_t captured = board.Make(m);
    n += Perft(board, depth - 1);
    board.Unmake(m, captured, mover);
  }
  return n;
}

namespace {

using Clock = std::chrono::steady_clock;

class TSearcher {
 public:
  TSearcher(const TSearchBoard& b, const TSearchLimits& limits, const std::atomic<bool>& stop, TTransTable& table)
      : board_(b), limits_(limits), stop_(stop), table_(table), started_(Clock::now()) {
    for (auto& row : history_) row.fill(0);
  }

  // With no root move, the result keeps its invalid move. Otherwise the first move stands in until
  // a depth completes, because a depth cut short by Abort is thrown away and the last completed
  // one is kept.
  TSearchResult Run() {
    TSearchResult result;
    std::vector<TChessMove> rootMoves;
    board_.Moves(rootMoves);
    if (rootMoves.empty()) return result;
    result.best = rootMoves.front();
    // Depths run from 1 to maxDepth, at least 1. Example for the time check below: with thinkMs
    // 1000, a depth finishing at 600 ms ends the loop, but one finishing at 400 ms goes on.
    for (int depth = 1; depth <= std::max(1, limits_.maxDepth); ++depth) {
      TChessMove best;
      const int score = Root(depth, rootMoves, best);
      if (aborted_) {
        result.stopped = stop_.load(std::memory_order_relaxed);
        break;
      }
      result.best = best;
      result.score = score;
      result.depth = depth;
      // The best move so far is searched first at the next depth.
      std::stable_partition(rootMoves.begin(), rootMoves.end(), [&](const TChessMove& m) { return m == best; });
      // A deeper pass would rarely finish in the time left.
      if (limits_.thinkMs > 0 && ElapsedMs() * 2 > limits_.thinkMs) break;
    }
    result.nodes = nodes_;
    return result;
  }

 private:
  double ElapsedMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - started_).count(); }

  // Counts every node, but the stop flag and the node and time limits are read only when the count
  // reaches a multiple of 256. Once set, aborted_ stays set, every caller returns 0 up the tree,
  // and Run discards that pass.
  bool Abort() {
    if (aborted_) return true;
    if ((++nodes_ & 255) != 0) return false;
    if (stop_.load(std::memory_order_relaxed) || (limits_.maxNodes && nodes_ >= limits_.maxNodes) ||
        (limits_.thinkMs > 0 && ElapsedMs() >= limits_.thinkMs))
      aborted_ = true;
    return aborted_;
  }

  // The tiers keep the move classes apart: the table move scores 2^30; captures score 2^29 plus
  // victim value * 16 less attacker value / 100; promotions 2^28; killers 2^27 (+1 for the newer);
  // then history, capped at 2^26. Example: pawn takes queen scores 14,399 above 2^29, and queen
  // takes pawn 1,591.
  int OrderScore(const TChessMove& m, const TChessMove& tableMove, int ply) const {
    if (m == tableMove) return 1 << 30;
    const uint8_t victim = board_.sq[m.to];
    if (victim) return (1 << 29) + kValue[victim & 7] * 16 - kValue[board_.sq[m.from] & 7] / 100;
    if (m.promotes) return (1 << 28);
    if (ply < kMaxPly && m == killers_[ply][0]) return (1 << 27) + 1;
    if (ply < kMaxPly && m == killers_[ply][1]) return (1 << 27);
    return history_[m.from][m.to];
  }

  // Scores the moves of `ply` for ordering; Pick then hands out the best
  // remaining one, so a cut-off early spares sorting the rest.
  void Score(int ply, const TChessMove& tableMove, int killerPly) {
    std::vector<int>& scores = scores_[ply];
    scores.clear();
    for (const TChessMove& m : moves_[ply]) scores.push_back(OrderScore(m, tableMove, killerPly));
  }
  TChessMove Pick(int ply, size_t i) {
    std::vector<TChessMove>& moves = moves_[ply];
    std::vector<int>& scores = scores_[ply];
    size_t best = i;
    for (size_t j = i + 1; j < moves.size(); ++j)
      if (scores[j] > scores[best]) best = j;
    std::swap(moves[i], moves[best]);
    std::swap(scores[i], scores[best]);
    return moves[i];
  }

  // Only alpha rises here and beta stays infinite, so a score that raises alpha is exact. After
  // the loop the board is back at the root, so the result is stored under the root's hash.
  int Root(int depth, std::vector<TChessMove>& moves, TChessMove& best) {
    int alpha = -kInfinity;
    for (const TChessMove& m : moves) {
      const uint8_t mover = board_.sq[m.from];
      const uint8_t captured = board_.Make(m);
      const int score = -Search(depth - 1, -kInfinity, -alpha, 1);
      board_.Unmake(m, captured, mover);
      if (aborted_) return 0;
      if (score > alpha) {
        alpha = score;
        best = m;
      }
    }
    Store(depth, alpha, 1, best);
    return alpha;
  }

  // Keeps an existing entry for the same position when it is deeper, unless the new one is exact;
  // otherwise the slot is replaced. Depth is clamped to 127 to fit int8.
  void Store(int depth, int score, uint8_t bound, const TChessMove& m) {
    TTransTable::Entry* e = table_.Probe(board_.hash);
    if (e->key == board_.hash && e->depth > depth && bound != 1) return;
    e->key = board_.hash;
    e->score = score;
    e->depth = static_cast<int8_t>(std::min(depth, 127));
    e->bound = bound;
    e->from = m.from;
    e->to = m.to;
  }

  // Fail-soft negamax: it returns the best score found even outside the window. A table entry for
  // this position lends its move to ordering at any depth, but its score only when it was searched
  // at least as deep and its bound settles the window: exact always, a lower bound at or above
  // beta, an upper bound at or below alpha.
  int Search(int depth, int alpha, int beta, int ply) {
    if (depth <= 0 || ply >= kMaxPly - 1) return Quiesce(alpha, beta, ply);
    if (Abort()) return 0;
    TChessMove tableMove;
    const TTransTable::Entry* e = table_.Probe(board_.hash);
    if (e->key == board_.hash) {
      tableMove.from = e->from;
      tableMove.to = e->to;
      if (e->depth >= depth) {
        if (e->bound == 1) return e->score;
        if (e->bound == 2 && e->score >= beta) return e->score;
        if (e->bound == 3 && e->score <= alpha) return e->score;
      }
    }
    board_.Moves(moves_[ply]);
    // A side with no move stays put: the position is judged as it stands.
    if (moves_[ply].empty()) return board_.Evaluate();
    Score(ply, tableMove, ply);
    const int alphaIn = alpha;
    int bestScore = -kInfinity;
    TChessMove best = moves_[ply].front();
    for (size_t i = 0; i < moves_[ply].size(); ++i) {
      const TChessMove m = Pick(ply, i);
      const uint8_t mover = board_.sq[m.from];
      const uint8_t captured = board_.Make(m);
      const int score = -Search(depth - 1, -beta, -alpha, ply + 1);
      board_.Unmake(m, captured, mover);
      if (aborted_) return 0;
      if (score > bestScore) {
        bestScore = score;
        best = m;
      }
      if (score > alpha) alpha = score;
      // A cut-off by a quiet move records it as a killer, with the old first killer moved to
      // second and no duplicates. It also adds depth squared to its history, for example 9 at
      // depth 3.
      if (alpha >= beta) {
        if (!captured && !m.promotes) {
          if (!(killers_[ply][0] == m)) {
            killers_[ply][1] = killers_[ply][0];
            killers_[ply][0] = m;
          }
          history_[m.from][m.to] = std::min(history_[m.from][m.to] + depth * depth, 1 << 26);
        }
        break;
      }
    }
    // The bound is 2 (lower) after a cut-off, 1 (exact) when alpha rose above its entry value, and
    // 3 (upper) otherwise.
    Store(depth, bestScore, bestScore >= beta ? 2 : (bestScore > alphaIn ? 1 : 3), best);
    return bestScore;
  }

  // Captures and promotions only, until the position is quiet; standing pat
  // is always allowed since nothing forces a move to be answered.
  int Quiesce(int alpha, int beta, int ply) {
    // The static score is a floor: at or above beta it returns at once, and otherwise it may raise
    // alpha before any capture is tried.
    if (Abort()) return 0;
    const int stand = board_.Evaluate();
    if (stand >= beta || ply >= kMaxPly - 1) return stand;
    if (stand > alpha) alpha = stand;
    std::vector<TChessMove>& moves = moves_[ply];
    board_.Moves(moves);
    moves.erase(std::remove_if(moves.begin(), moves.end(),
                               [&](const TChessMove& m) { return board_.sq[m.to] == 0 && !m.promotes; }),
                moves.end());
    // Passing kMaxPly as the killer ply makes the killer checks fail, so captures and promotions
    // are ordered by their tiers and history alone.
    Score(ply, TChessMove{}, kMaxPly);
    for (size_t i = 0; i < moves.size(); ++i) {
      const TChessMove m = Pick(ply, i);
      const uint8_t mover = board_.sq[m.from];
      const uint8_t captured = board_.Make(m);
      const int score = -Quiesce(-beta, -alpha, ply + 1);
      board_.Unmake(m, captured, mover);
      if (aborted_) return 0;
      if (score >= beta) return score;
      if (score > alpha) alpha = score;
    }
    return alpha;
  }

  TSearchBoard board_;
  const TSearchLimits& limits_;
  const std::atomic<bool>& stop_;
  TTransTable& table_;
  Clock::time_point started_;
  uint64_t nodes_ = 0;
  bool aborted_ = false;
  TChessMove killers_[kMaxPly][2];
  std::array<std::array<int, 64>, 64> history_;
  // Move lists by ply, kept between nodes so a node allocates nothing.
  std::vector<TChessMove> moves_[kMaxPly];
  std::vector<int> scores_[kMaxPly];
};

}  // namespace

// Each call makes a fresh searcher, so killers, history and move lists start empty, while `table`
// keeps its entries from earlier calls.
TSearchResult SearchBestMove(const TSearchBoard& board, const TSearchLimits& limits, const std::atomic<bool>& stop,
                             TTransTable& table) {
  TSearcher searcher(board, limits, stop, table);
  TSearchResult r = searcher.Run();
  return r;
}
