// The computer opponent's speed and strength.
//   bench_chess [--games N] [--ms M] [--perft-depth D]
// Speed: positions searched per second beside a plain move-generation count
// (perft) of the same rules, both on the same board code, and their ratio.
// Strength: N games of 100 half-moves from the start position against a
// random mover and N against a one-ply greedy player (the capture worth most,
// ties drawn at random), the search given M ms a move and playing each colour
// in turn; a game is won when the search's side has more material at the end.
// The defaults (100 games, 100 ms) take about 20 minutes of one core.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "game/search.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A few plies into a game, so the speed is not only the opening's.
std::vector<TSearchBoard> SpeedPositions() {
  std::vector<TSearchBoard> out{TSearchBoard::Start()};
  std::mt19937 rng(7);
  TSearchBoard b = TSearchBoard::Start();
  std::vector<TChessMove> moves;
  for (int ply = 0; ply < 24; ++ply) {
    b.Moves(moves);
    if (moves.empty()) break;
    b.Make(moves[rng() % moves.size()]);
    if (ply % 8 == 7) out.push_back(b);
  }
  return out;
}

TChessMove RandomMove(const TSearchBoard& b, std::mt19937& rng) {
  std::vector<TChessMove> moves;
  b.Moves(moves);
  if (moves.empty()) return {};
  return moves[rng() % moves.size()];
}

TChessMove GreedyMove(const TSearchBoard& b, std::mt19937& rng) {
  std::vector<TChessMove> moves;
  b.Moves(moves);
  if (moves.empty()) return {};
  std::shuffle(moves.begin(), moves.end(), rng);
  TSearchBoard t = b;
  int bestGain = -1000000;
  TChessMove best;
  for (const TChessMove& m : moves) {
    const uint8_t mover = t.sq[m.from];
    const uint8_t captured = t.Make(m);
    const int gain = b.side == 1 ? t.Material() : -t.Material();
    t.Unmake(m, captured, mover);
    if (gain > bestGain) {
      bestGain = gain;
      best = m;
    }
  }
  return best;
}

struct TTally {
  int wins = 0, draws = 0, losses = 0;
  double msPerMove = 0;
  int searchMoves = 0;
};

template <class Opponent>
TTally PlayGames(int games, int ms, Opponent opponent) {
  TTally tally;
  TTransTable table(18);
  std::atomic<bool> stop{false};
  for (int g = 0; g < games; ++g) {
    std::mt19937 rng(1000 + g);
    const int searchSide = g % 2 == 0 ? 1 : 2;
    TSearchBoard b = TSearchBoard::Start();
    table.Clear();
    for (int ply = 0; ply < 100; ++ply) {
      TChessMove m;
      if (b.side == searchSide) {
        TSearchLimits limits;
        limits.thinkMs = ms;
        const auto t0 = Clock::now();
        m = SearchBestMove(b, limits, stop, table).best;
        tally.msPerMove += Seconds(t0) * 1000.0;
        ++tally.searchMoves;
      } else {
        m = opponent(b, rng);
      }
      if (!m.valid()) break;  // a side without a move: the game stands
      b.Make(m);
    }
    const int material = searchSide == 1 ? b.Material() : -b.Material();
    if (material > 0)
      ++tally.wins;
    else if (material == 0)
      ++tally.draws;
    else
      ++tally.losses;
  }
  if (tally.searchMoves) tally.msPerMove /= tally.searchMoves;
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  int games = 100, ms = 100, perftDepth = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--games")
      games = v;
    else if (a == "--ms")
      ms = v;
    else if (a == "--perft-depth")
      perftDepth = v;
    else {
      std::fprintf(stderr, "usage: bench_chess [--games N] [--ms M] [--perft-depth D]\n");
      return 2;
    }
  }

  // Speed. The reference: perft of the same positions.
  const std::vector<TSearchBoard> positions = SpeedPositions();
  uint64_t perftNodes = 0;
  const auto p0 = Clock::now();
  for (TSearchBoard b : positions) perftNodes += Perft(b, perftDepth);
  const double perftSeconds = Seconds(p0);
  uint64_t searchNodes = 0;
  const auto s0 = Clock::now();
  std::atomic<bool> stop{false};
  TTransTable table(18);
  for (const TSearchBoard& b : positions) {
    table.Clear();
    TSearchLimits limits;
    limits.thinkMs = 500;
    searchNodes += SearchBestMove(b, limits, stop, table).nodes;
  }
  const double searchSeconds = Seconds(s0);
  const double perftRate = perftNodes / std::max(1e-9, perftSeconds);
  const double searchRate = searchNodes / std::max(1e-9, searchSeconds);
  std::printf("speed over %zu positions:\n", positions.size());
  std::printf("  search: %llu positions in %.2f s, %.0f positions/s\n", static_cast<unsigned long long>(searchNodes),
              searchSeconds, searchRate);
  std::printf("  perft %d (reference): %llu positions in %.2f s, %.0f positions/s\n", perftDepth,
              static_cast<unsigned long long>(perftNodes), perftSeconds, perftRate);
  std::printf("  ratio search / perft: %.3f (the search also evaluates, orders moves and probes its table)\n",
              searchRate / std::max(1e-9, perftRate));
  std::fflush(stdout);

  // Strength.
  const TTally vsRandom = PlayGames(games, ms, RandomMove);
  std::printf("strength, %d games of 100 half-moves at %d ms a move (%.1f ms used on average):\n", games, ms,
              vsRandom.msPerMove);
  std::printf("  against a random mover: %d won, %d drawn, %d lost (goal: all %d won)\n", vsRandom.wins, vsRandom.draws,
              vsRandom.losses, games);
  std::fflush(stdout);
  const TTally vsGreedy = PlayGames(games, ms, GreedyMove);
  std::printf("  against a one-ply greedy player: %d won, %d drawn, %d lost (goal: %d won)\n", vsGreedy.wins,
              vsGreedy.draws, vsGreedy.losses, (games * 9 + 9) / 10);
  return 0;
}
