// The computer opponent: its move generation against the click rules, what
// its search chooses, its worker thread, and playing against it with the
// record of the game.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "game/computer.h"
#include "game/move_record.h"
#include "game/play.h"
#include "game/search.h"
#include "tests/game/fake_scene.h"

namespace fs = std::filesystem;

namespace {

// One piece to put on the board: kind, file x (1 to 8), rank y (1 to 8) and team. Setup copies zug
// onto the created piece after CreatePieces, so it defaults to 0 unless a case gives a fifth
// value.
struct Placed {
  int typ, x, y, team;
  int zug = 0;
};

// A game on a fake scene with the listed pieces on the board (the rest of
// the 32 captured).
struct Table {
  FakeScene scene;
  // The game is built on the fake scene above, so the scene must be declared first for it to exist
  // when the game is constructed.
  TChessGame game{scene};
  // Handle of a spare template, handed to TPlayController as its board in the Playing fixture.
  int board = 0;

  // Every template has to be registered before CreateSquares and CreatePieces run, because the
  // game looks up its templates and materials by team and kind.
  Table() {
    for (int team = 1; team <= 2; ++team) {
      // The templates are indexed [team][typ], with teams 1 and 2 and kinds 1 to 6.
      for (int typ = 1; typ <= 6; ++typ) game.assets.templates[team][typ] = scene.AddTemplate();
      // The materials are 501 for team 1 and 502 for team 2.
      game.assets.material[team] = 500 + team;
    }
    const int square = scene.AddTemplate();
    scene.at(square).hidden = false;
    game.CreateSquares(square);
    // The board template is added after the squares exist, so its handle differs from every
    // square's.
    board = scene.AddTemplate();
  }
  // Every slot of pos.pieces is filled. Slots past the placed list become a team-1 pawn at (0, 0)
  // with a last field of 0; these are the captured rest.
  void Setup(const std::vector<Placed>& placed, int dran) {
    TPosition pos;
    for (size_t k = 0; k < pos.pieces.size(); ++k) {
      if (k < placed.size())
        pos.pieces[k] = {placed[k].typ, placed[k].x, placed[k].y, placed[k].team, 1};
      else
        pos.pieces[k] = {kPawn, 0, 0, 1, 0};
    }
    pos.dran = dran;
    game.CreatePieces(pos);
    // This relies on FigurList[k] being made from pos.pieces[k]. The zug of a placed piece has to
    // be set after creation, because TPosition carries no such field here.
    for (size_t k = 0; k < placed.size(); ++k) game.FigurList[k].zug = placed[k].zug;
  }
};

// Each file x fills four consecutive slots: white back piece, white pawn, black pawn, black back
// piece. So slot 4(x-1)+1 is a white pawn: FigurList[1] is on a2 and FigurList[5] on b2.
// FigurList[26] = 4·6+2 is the black pawn on g7.
TPosition StartPosition() {
  TPosition pos;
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

// The board the search would see after the game made its move.
std::string Describe(const TSearchBoard& b) {
  // One character per square plus w or b for the side to move. Two boards give the same string
  // only if every square and the side agree.
  std::string s;
  for (int i = 0; i < 64; ++i) s += static_cast<char>('0' + b.sq[i] % 16);  // the moved flag aside
  return s + (b.side == 1 ? "w" : "b");
}

struct PositionCase {
  const char* name;
  std::vector<Placed> pieces;
  int dran;
};

// The cases are built once on first use by the static lambda and shared by later calls.
const std::vector<PositionCase>& Positions() {
  static const std::vector<PositionCase> cases = [] {
    std::vector<PositionCase> c;
    std::vector<Placed> start;
    // The start case keeps only kind, square and team; each piece's zug stays 0.
    for (const TPieceRecord& p : StartPosition().pieces) start.push_back({p.typ, p.x, p.y, p.team});
    c.push_back({"start, white", start, 1});
    c.push_back({"start, black", start, 2});
    // White's b7 pawn can push to b8 or take the rook on a8. Black's g2 pawn can push to g1 or
    // take the knight on h1. The extra pawn differs between this case and the next (white on d6,
    // black on d3).
    c.push_back({"promotions both ways, captures onto the last row",
                 {{kPawn, 2, 7, 1, 1},
                  {kPawn, 7, 2, 2, 1},
                  {kRook, 1, 8, 2},
                  {kKnight, 8, 1, 1},
                  {kKing, 5, 1, 1},
                  {kKing, 5, 8, 2},
                  {kPawn, 4, 6, 1, 0}},
                 1});
    c.push_back({"promotions both ways, black to move",
                 {{kPawn, 2, 7, 1, 1},
                  {kPawn, 7, 2, 2, 1},
                  {kRook, 1, 8, 2},
                  {kKnight, 8, 1, 1},
                  {kKing, 5, 1, 1},
                  {kKing, 5, 8, 2},
                  {kPawn, 4, 3, 2, 0}},
                 2});
    // The a1 rook is blocked by its own a3 pawn, and the c1 bishop is blocked by the black pawn on
    // b2. The black knights and rook sit where white's queen and pawns may capture or be stopped.
    c.push_back({"blocked sliders and a pawn jumping over a piece",
                 {{kRook, 1, 1, 1},
                  {kPawn, 1, 3, 1, 0},
                  {kBishop, 3, 1, 1},
                  {kPawn, 2, 2, 2, 1},
                  {kQueen, 4, 4, 1},
                  {kKnight, 4, 6, 2},
                  {kPawn, 6, 4, 1, 1},
                  {kPawn, 5, 2, 1, 0},
                  {kKnight, 5, 3, 2},
                  {kKing, 8, 8, 2},
                  {kKing, 8, 1, 1},
                  {kRook, 4, 1, 2}},
                 1});
    c.push_back({"unmoved pawns in mid-board, kings boxed in",
                 {{kPawn, 3, 5, 1, 0},
                  {kPawn, 6, 4, 2, 0},
                  {kPawn, 3, 7, 2, 1},
                  {kKing, 1, 1, 1},
                  {kPawn, 1, 2, 1, 0},
                  {kRook, 2, 1, 1},
                  {kKing, 8, 8, 2},
                  {kQueen, 8, 7, 2},
                  {kBishop, 7, 7, 2}},
                 2});
    return c;
  }();
  return cases;
}

// Every (from, to) the click handling accepts for the side to move, each
// tried on a fresh game, with the position it leads to.
std::set<std::pair<std::string, std::string>> ClickMoves(const PositionCase& pc) {
  std::set<std::pair<std::string, std::string>> out;
  for (const Placed& p : pc.pieces) {
    if (p.team != pc.dran) continue;
    for (int tx = 1; tx <= 8; ++tx) {
      for (int ty = 1; ty <= 8; ++ty) {
        Table t;
        t.Setup(pc.pieces, pc.dran);
        t.game.ClickCell(p.x, p.y);
        t.game.ClickCell(tx, ty);
        // Clicks that select nothing, or that the rules refuse, leave lastMove.made false and add
        // nothing.
        if (!t.game.lastMove.made) continue;
        const TMadeMove& m = t.game.lastMove;
        // Same pair form as the generator's set: the move text with any promotion, and the
        // resulting board as the search reads it back from the game.
        out.insert({RecordMoveText({m.sx, m.sy, m.tx, m.ty, m.promoted}), Describe(TSearchBoard::FromGame(t.game))});
      }
    }
  }
  return out;
}

// For every position, the generator's moves must match the accepted clicks exactly, move text and
// resulting board alike. Make and Unmake must keep the incremental hash right, and a depth-3
// search must pick one of the clicked moves.
TEST(Search, MovesAreExactlyTheClickRulesAndTheSearchPicksOne) {
  for (const PositionCase& pc : Positions()) {
    Table t;
    t.Setup(pc.pieces, pc.dran);
    TSearchBoard b = TSearchBoard::FromGame(t.game);
    std::vector<TChessMove> moves;
    b.Moves(moves);
    std::set<std::pair<std::string, std::string>> generated;
    for (const TChessMove& m : moves) {
      // The mover and the hash are saved before Make, because Unmake needs the mover and the
      // captured square back, and the hash is checked against the saved value.
      const uint8_t mover = b.sq[m.from];
      const uint64_t hash = b.hash;
      const uint8_t captured = b.Make(m);
      generated.insert({MoveText(m), Describe(b)});
      // A copy hashed from scratch must equal the hash Make kept up incrementally. A missed key
      // term in Make shows up here.
      TSearchBoard fresh = b;
      fresh.Rehash();
      EXPECT_EQ(fresh.hash, b.hash) << pc.name << ": hash after " << MoveText(m);
      b.Unmake(m, captured, mover);
      EXPECT_EQ(b.hash, hash) << pc.name;
    }
    const auto clicked = ClickMoves(pc);
    EXPECT_EQ(generated, clicked) << pc.name;

    std::atomic<bool> stop{false};
    TTransTable table(12);
    TSearchLimits limits;
    limits.thinkMs = 0;
    limits.maxDepth = 3;
    const TSearchResult r = SearchBestMove(b, limits, stop, table);
    ASSERT_TRUE(r.best.valid()) << pc.name;
    // With no time limit and no stop, the search must reach the full maxDepth.
    EXPECT_EQ(r.depth, 3) << pc.name;
    const bool legal =
        std::any_of(clicked.begin(), clicked.end(), [&](const auto& c) { return c.first == MoveText(r.best); });
    EXPECT_TRUE(legal) << pc.name << ": search played " << MoveText(r.best);
  }
}

TEST(Search, PerftOfTheStartPosition) {
  // 16 pawn moves and 4 knight moves; then each reply alike.
  TSearchBoard b = TSearchBoard::Start();
  // 20 moves at depth 1 and 20 × 20 = 400 at depth 2, since black has the same twenty replies to
  // each white move.
  EXPECT_EQ(Perft(b, 1), 20u);
  EXPECT_EQ(Perft(b, 2), 400u);
  // Perft has to leave the board as it found it.
  EXPECT_EQ(Describe(b), Describe(TSearchBoard::Start()));
}

// Searches a position set up as in Table::Setup, with a fresh table for each call, no time limit
// and a fixed depth.
TSearchResult Think(const std::vector<Placed>& pieces, int dran, int depth) {
  Table t;
  t.Setup(pieces, dran);
  std::atomic<bool> stop{false};
  TTransTable table(14);
  TSearchLimits limits;
  limits.thinkMs = 0;
  limits.maxDepth = depth;
  return SearchBestMove(TSearchBoard::FromGame(t.game), limits, stop, table);
}

TEST(Search, TakesAHangingQueen) {
  // White's rook takes the loose queen; a pawn to take instead is nearer.
  const TSearchResult r = Think({{kRook, 1, 1, 1},
                                 {kKing, 5, 1, 1},
                                 {kPawn, 2, 2, 1, 1},
                                 {kQueen, 1, 6, 2},
                                 {kPawn, 3, 3, 2, 1},
                                 {kKing, 5, 8, 2},
                                 {kPawn, 8, 7, 2}},
                                1, 4);
  // a1a6 is the rook running up the open a-file onto the queen; the nearer capture would be b2
  // taking the c3 pawn.
  EXPECT_EQ(MoveText(r.best), "a1a6");
  // Black alike: the knight takes the queen that a pawn would win back for
  // less than the queen is worth.
  const TSearchResult b = Think({{kKnight, 3, 6, 2},
                                 {kKing, 5, 8, 2},
                                 {kQueen, 4, 4, 1},
                                 {kPawn, 5, 3, 1, 1},
                                 {kKing, 5, 1, 1},
                                 {kRook, 8, 8, 2}},
                                2, 4);
  // c6d4 is the knight taking the queen even though the e3 pawn can recapture.
  EXPECT_EQ(MoveText(b.best), "c6d4");
}

TEST(Search, MovesItsQueenOutOfAttack) {
  // The white queen on d4 is attacked by the pawn on e5 (black pawns take
  // downwards); it has safe squares, and nothing of black's to take.
  for (int depth : {2, 4}) {
    Table t;
    t.Setup({{kQueen, 4, 4, 1},
             {kKing, 5, 1, 1},
             {kPawn, 1, 2, 1},
             {kPawn, 5, 5, 2, 1},
             {kKing, 5, 8, 2},
             {kPawn, 8, 7, 2},
             {kRook, 1, 8, 2}},
            1);
    std::atomic<bool> stop{false};
    TTransTable table(14);
    TSearchLimits limits;
    limits.thinkMs = 0;
    limits.maxDepth = depth;
    TSearchBoard b = TSearchBoard::FromGame(t.game);
    const TSearchResult r = SearchBestMove(b, limits, stop, table);
    ASSERT_TRUE(r.best.valid());
    b.Make(r.best);
    std::vector<TChessMove> replies;
    b.Moves(replies);
    // After the chosen move, none of black's replies may end on the square of a white queen.
    for (const TChessMove& m : replies)
      EXPECT_NE(b.Kind(m.to) == kQueen && b.Team(m.to) == 1, true)
          << "depth " << depth << ": after " << MoveText(r.best) << " black takes the queen with " << MoveText(m);
  }
}

TEST(Computer, StopEndsASearchWithoutATimeLimitAndDropsIt) {
  TComputerPlayer player;
  TSearchLimits limits;
  limits.thinkMs = 0;  // would run to depth 64
  player.Start(TSearchBoard::Start(), limits);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // After 30 ms the search is still running, because it has no time limit and a depth of 64 to
  // reach.
  EXPECT_TRUE(player.Thinking());
  EXPECT_FALSE(player.Poll().has_value());
  player.Stop();
  EXPECT_FALSE(player.Thinking());
  // Stop waits for the search to end, and a stopped search delivers no result through Poll.
  EXPECT_FALSE(player.Poll().has_value());
  // A new search after a stopped one runs to its end; the destructor of a
  // player still thinking stops and joins it.
  limits.maxDepth = 2;
  player.Start(TSearchBoard::Start(), limits);
  std::optional<TSearchResult> r;
  // Polls every millisecond for up to about 2000 ms; a depth-2 search from the start is expected
  // to finish well inside that.
  for (int i = 0; i < 2000 && !r; ++i) {
    r = player.Poll();
    if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->depth, 2);
  EXPECT_FALSE(r->stopped);
  // This player goes out of scope while it is still searching to depth 64 without a time limit.
  // The test ends only if its destructor ends that search.
  TComputerPlayer abandoned;
  limits.maxDepth = 64;
  abandoned.Start(TSearchBoard::Start(), limits);
}

// computerSides is 0 for none, 1 for white, 2 for black and 3 for both, and thinkMs defaults to
// 1000. A bad value keeps the default and adds exactly one problem. Options after an unknown one
// are still read.
TEST(PlayOptions, ArgumentsAndTheirErrors) {
  struct Case {
    std::vector<const char*> args;
    int sides, ms;
    size_t problems;
  } const cases[] = {
      {{}, 0, 1000, 0},
      {{"--computer", "black"}, 2, 1000, 0},
      {{"--computer=both", "--think-ms", "250"}, 3, 250, 0},
      {{"--think-ms=5", "--computer", "white"}, 1, 5, 0},
      {{"--computer", "none"}, 0, 1000, 0},
      {{"--computer", "red"}, 0, 1000, 1},
      {{"--think-ms", "-3"}, 0, 1000, 1},
      {{"--think-ms", "12abc"}, 0, 1000, 1},
      {{"--think-ms", "99999999999999999999"}, 0, 1000, 1},
      {{"--computer"}, 0, 1000, 1},
      {{"--fast", "--computer", "white"}, 1, 1000, 1},
  };
  for (const Case& c : cases) {
    // argv[0] is the program name, so the parser sees the cases' arguments from index 1 on.
    std::vector<const char*> argv{"Tavlor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> problems;
    const TPlayOptions o = ParsePlayOptions(static_cast<int>(argv.size()), argv.data(), problems);
    std::string all;
    for (const auto& p : problems) all += p + " | ";
    EXPECT_EQ(o.computerSides, c.sides) << all;
    EXPECT_EQ(o.thinkMs, c.ms) << all;
    EXPECT_EQ(problems.size(), c.problems) << all;
  }
}

// A record line is two squares of file a to h and rank 1 to 8, lower case, with an optional
// trailing q. Lines end in CRLF when written, but a bare LF and a missing final line end are read.
// A blank line, a bad square, extra characters, upper case or leading space refuse the whole
// record, with a reason that names the line.
TEST(MoveRecord, TextRoundTripsAndBadLinesAreRefused) {
  const std::vector<std::string> moves{"e2e4", "e7e5", "a7a8q", "h2h1q", "b1c3"};
  std::vector<std::string> back;
  std::string why;
  ASSERT_TRUE(ParseMoveRecord(FormatMoveRecord(moves), back, &why)) << why;
  EXPECT_EQ(back, moves);
  EXPECT_EQ(FormatMoveRecord({"e2e4"}), "e2e4\r\n");
  ASSERT_TRUE(ParseMoveRecord("e2e4\ne7e5", back, &why));  // LF only, no final line end
  EXPECT_EQ(back.size(), 2u);
  TRecordMove m;
  ASSERT_TRUE(ParseRecordMove("e7e8q", m));
  // e7e8q reads as sx 5 for file e, sy 7 and ty 8.
  EXPECT_EQ(m.sx, 5);
  EXPECT_EQ(m.sy, 7);
  EXPECT_EQ(m.ty, 8);
  EXPECT_TRUE(m.promotes);
  for (const char* bad : {"e2e4\r\n\r\ne7e5\r\n", "e9e4", "i2e4", "e2e4x", "e2e4qq", "E2E4", "e2e", " e2e4", "e0e1"}) {
    EXPECT_FALSE(ParseMoveRecord(bad, back, &why)) << bad;
    EXPECT_NE(why.find("line"), std::string::npos) << bad;
  }
}

class Playing : public ::testing::Test {
 protected:
  fs::path dir;
  std::string record;
  std::vector<std::string> log;
  Table t;
  std::unique_ptr<TPlayController> play;

  void SetUp() override {
    // The directory name carries the pid and the test name, so separate runs and tests never share
    // a record file.
    dir = fs::temp_directory_path() / ("tavlor_play_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    record = (dir / "Moves.txt").string();
  }
  void TearDown() override {
    // The controller is destroyed before the directory goes, so any search it still runs has ended
    // and it holds no open record.
    play.reset();
    fs::remove_all(dir);
  }
  void Start(int sides, int thinkMs = 30) {
    t.game.CreatePieces(StartPosition());
    TPlayOptions o;
    o.computerSides = sides;
    o.thinkMs = thinkMs;
    play = std::make_unique<TPlayController>(
        t.game, t.board, o, [this](const std::string& s) { log.push_back(s); }, record);
    // With clickDelayFrames at 2, the computer plays its move as clicks spread over frames; the
    // first test waits for the selection stage to show.
    play->clickDelayFrames = 2;
    const TPosition start = StartPosition();
    // The record starts from the start position, so moves are written from here on.
    play->BeginRecord(&start);
  }
  // Clicks a point inside square (x, y): for (5, 2) that is (7.5, -28), 2.5 right of and 3 below
  // x·10-45, y·10-45.
  void Click(int x, int y) { play->Click(t.game.SquareAt(x, y), x * 10 - 45 + 2.5f, y * 10 - 45 - 3.0f); }
  void Move(int sx, int sy, int tx, int ty) {
    Click(sx, sy);
    Click(tx, ty);
  }
  std::string File() {
    // Read in binary, so the CRLF line ends come back unchanged.
    std::ifstream in(record, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Frames until the computer has moved (the side to move changes).
  void UntilComputerMoved() {
    const int before = t.game.dran;
    for (int i = 0; i < 5000 && t.game.dran == before; ++i) {
      play->Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(t.game.dran, before) << "the computer did not move";
  }
  std::string Log() {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }
};

TEST_F(Playing, ComputerMovesByClicksAndSpaceTakesBackItsMoveAndThePlayers) {
  Start(2);
  EXPECT_TRUE(play->Recording());
  Move(5, 2, 5, 4);
  // Black belongs to the computer, so after white's move the clicks are closed to the person.
  EXPECT_FALSE(play->ClicksOpen());
  EXPECT_EQ(File(), "e2e4\r\n");
  // While it thinks, clicks on the board do nothing.
  play->Frame();
  EXPECT_TRUE(play->Thinking());
  Move(4, 2, 4, 4);
  // The refused clicks leave black to move and write nothing.
  EXPECT_EQ(t.game.dran, 2);

  // The first click of its move marks the square it moves from.
  int frames = 0;
  // Frames until the computer's first click has selected a piece (clickStage 1).
  while (t.game.clickStage == 0 && frames++ < 5000) {
    play->Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(t.game.clickStage, 1);
  const TGameColor mark = t.scene.at(t.game.SquareAt(t.game.selection.x, t.game.selection.y)).color;
  // The selected square is marked in pure green: g 1 and r 0.
  EXPECT_EQ(mark.g, 1.0f);
  EXPECT_EQ(mark.r, 0.0f);
  UntilComputerMoved();
  ASSERT_EQ(play->Moves().size(), 2u);
  EXPECT_EQ(File(), "e2e4\r\n" + play->Moves()[1] + "\r\n");
  TRecordMove reply;
  ASSERT_TRUE(ParseRecordMove(play->Moves()[1], reply));
  bool blackMoved = false;
  for (const Figur& f : t.game.FigurList)
    if (f.team == 2 && f.x == reply.tx && f.y == reply.ty && f.exist == 1) blackMoved = true;
  EXPECT_TRUE(blackMoved) << Log();
  EXPECT_NE(Log().find("plays " + play->Moves()[1]), std::string::npos) << Log();

  // Space: both moves back, white to move, the record empty.
  play->Undo();
  EXPECT_EQ(t.game.dran, 1);
  EXPECT_TRUE(play->Moves().empty());
  EXPECT_EQ(File(), "");
  const TPosition now = t.game.CurrentPosition();
  const TPosition start = StartPosition();
  // Only the ranks of the 32 slots are compared; they must all be back at the start.
  for (size_t k = 0; k < 32; ++k) EXPECT_EQ(now.pieces[k].y, start.pieces[k].y) << k;

  // Space while it still thinks: only the player's move goes back.
  Move(7, 1, 6, 3);
  play->Frame();
  EXPECT_TRUE(play->Thinking());
  // Undo during a search stops it, takes back only the person's move and reopens the clicks.
  play->Undo();
  EXPECT_FALSE(play->Thinking());
  EXPECT_EQ(t.game.dran, 1);
  EXPECT_TRUE(play->Moves().empty());
  EXPECT_TRUE(play->ClicksOpen());
}

TEST_F(Playing, StartPositionAndQuitStopASearch) {
  // Ten minutes a move: only the stop flag can end these searches in time.
  Start(0, 600000);
  Move(5, 2, 5, 4);
  Move(5, 7, 5, 5);
  // C hands white to the computer.
  play->ToggleComputer();
  EXPECT_EQ(play->ComputerSides(), 1);
  play->Frame();
  ASSERT_TRUE(play->Thinking());
  const TPosition start = StartPosition();
  // Resets to the start: the running search stops, the record empties and white is to move again.
  play->StartPosition(start);  // F1
  EXPECT_FALSE(play->Thinking());
  EXPECT_EQ(File(), "");
  EXPECT_EQ(t.game.dran, 1);
  EXPECT_EQ(t.game.FigurList[1].y, 2);

  play->Frame();
  ASSERT_TRUE(play->Thinking());
  // Quit stops the search without the computer moving, so every piece keeps its rank.
  const std::vector<Rueck> before = t.game.Snapshot();
  play->Quit();  // Escape
  EXPECT_FALSE(play->Thinking());
  const std::vector<Rueck> after = t.game.Snapshot();
  for (size_t k = 0; k < 32; ++k) EXPECT_EQ(before[k].y, after[k].y);

  // C again takes white back: no search starts any more.
  play->ToggleComputer();
  EXPECT_EQ(play->ComputerSides(), 0);
  play->Frame();
  EXPECT_FALSE(play->Thinking());
}

TEST_F(Playing, OneLevelUndoWithoutTheComputerAndTheRecordFollows) {
  Start(0);
  Move(5, 2, 5, 4);
  Move(4, 7, 4, 5);
  Move(5, 4, 4, 5);  // capture
  EXPECT_EQ(play->Moves(), (std::vector<std::string>{"e2e4", "d7d5", "e4d5"}));
  play->Undo();
  play->Undo();  // the same snapshot again: nothing more goes
  EXPECT_EQ(play->Moves(), (std::vector<std::string>{"e2e4", "d7d5"}));
  EXPECT_EQ(File(), "e2e4\r\nd7d5\r\n");
  // The refused move still replaces the one-level snapshot, so the Undo after it restores the
  // current position and both moves stay.
  Move(1, 1, 1, 5);  // refused (own pawn in the way), takes a snapshot
  play->Undo();
  EXPECT_EQ(play->Moves().size(), 2u);
}

TEST_F(Playing, RecordIsReadBackAtStartOrReportedAndStartedAfresh) {
  Start(0);
  Move(2, 2, 2, 4);
  Move(7, 7, 7, 5);
  Move(2, 4, 2, 5);
  Move(7, 5, 7, 4);
  // This position and the record that leads to it are what each case below replays against.
  const TPosition saved = t.game.CurrentPosition();
  const std::string good = File();
  ASSERT_EQ(good, "b2b4\r\ng7g5\r\nb4b5\r\ng5g4\r\n");

  struct Case {
    const char* name;
    std::string file;
    bool kept;
    const char* logged;
  } const cases[] = {
      {"the record of the saved game", good, true, nullptr},
      {"an illegal move", "b2b4\r\ng7g5\r\nb4b6\r\ng5g4\r\n", false, "b4b6"},
      {"a move too few", "b2b4\r\ng7g5\r\nb4b5\r\n", false, "saved position"},
      {"a promotion that is none", "b2b4\r\ng7g5q\r\nb4b5\r\ng5g4\r\n", false, "promotes no pawn"},
      {"not a move at all", "b2b4\r\nhello\r\n", false, "line 2"},
      {"empty while the game is under way", "", false, "empty"},
  };
  for (const Case& c : cases) {
    log.clear();
    { std::ofstream(record, std::ios::binary) << c.file; }
    Table again;
    // The new game starts at the saved position. BeginRecord has to replay the file from the start
    // and reach exactly this position to keep recording.
    again.game.CreatePieces(saved);
    TPlayController p(
        again.game, again.board, TPlayOptions{}, [this](const std::string& s) { log.push_back(s); }, record);
    const TPosition start = StartPosition();
    p.BeginRecord(&start);
    EXPECT_EQ(p.Recording(), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(p.Moves().size(), 4u) << c.name;
      EXPECT_TRUE(log.empty()) << c.name << ": " << Log();
      // Against the computer the moves of the last run can be taken back
      // too: white (to move) goes to the computer, and Space takes back the
      // person's last move while it thinks.
      p.ToggleComputer();
      p.Undo();
      EXPECT_EQ(p.Moves(), (std::vector<std::string>{"b2b4", "g7g5", "b4b5"})) << c.name;
      EXPECT_EQ(again.game.FigurList[5].y, 5) << c.name;   // white's b pawn stays on b5
      EXPECT_EQ(again.game.FigurList[26].y, 5) << c.name;  // black's g pawn back on g5
      // Only g5g4 was taken back, so black is to move.
      EXPECT_EQ(again.game.dran, 2) << c.name;
    } else {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name << ": " << Log();
      EXPECT_EQ(File(), "") << c.name;
      // Moves made now are not written: the record would not start at the start.
      p.Click(again.game.SquareAt(1, 2), -35, -25);
      p.Click(again.game.SquareAt(1, 3), -35, -15);
      EXPECT_EQ(again.game.dran, 2) << c.name;
      EXPECT_EQ(File(), "") << c.name;
    }
    { std::ofstream(record, std::ios::binary) << good; }
  }
  // A missing record with the game at the start is a record of no moves.
  fs::remove(record);
  log.clear();
  Table fresh;
  fresh.game.CreatePieces(StartPosition());
  TPlayController p(
      fresh.game, fresh.board, TPlayOptions{}, [this](const std::string& s) { log.push_back(s); }, record);
  const TPosition start = StartPosition();
  p.BeginRecord(&start);
  EXPECT_TRUE(p.Recording());
  EXPECT_TRUE(log.empty()) << Log();
}

TEST(MoveRecordFile, KilledWritesLeaveTheOldOrTheNewRecord) {
  const fs::path dir = fs::temp_directory_path() / ("tavlor_kill_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "Moves.txt").string();
  std::vector<std::string> longer;
  // 3000 moves make b far longer than a, so a half-written file would match neither.
  for (int i = 0; i < 3000; ++i) longer.push_back(i % 2 ? "g8f6" : "b1c3");
  const std::string a = FormatMoveRecord({"e2e4"});
  const std::string b = FormatMoveRecord(longer);
  std::string why;
  ASSERT_TRUE(ReplaceFileAtomically(path, a, &why)) << why;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child rewrites the file in a loop that never ends; only SIGKILL stops it, at a point
      // that shifts from round to round.
      for (int i = 0;; ++i) ReplaceFileAtomically(path, i % 2 ? a : b, nullptr);
    }
    // The kill comes 300 µs to 8000 µs after the fork, 700 µs later each round, so it lands at
    // different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + round * 700));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> moves;
    ASSERT_EQ(LoadMoveRecord(path, moves, &why), TLoadResult::Ok) << why;
    const std::string now = FormatMoveRecord(moves);
    // Whatever the point of the kill, the file must load as a whole record, the old or the new
    // one.
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << moves.size() << " moves";
  }
  fs::remove_all(dir);
}

}  // namespace
