/*
 * Reads the command-line options and runs turn-taking and the record around TChessGame. A person's
 * click and the computer's move both end in AfterClick, which appends the move text and a snapshot
 * and rewrites the record. moves_ and positions_ are cut at the same index, and positions_ stays
 * one entry longer. The computer's move spans frames: a search is started and polled, then its two
 * clicks come some frames apart.
 */
#include "game/play.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

const char* TeamName(int team) { return team == 1 ? "white" : "black"; }

// Kinds, squares and side to move agree; the moved flags may not (a loaded
// game has lost them).
bool SameBoard(const std::vector<Rueck>& a, const std::vector<Rueck>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].typ != b[k].typ || a[k].x != b[k].x || a[k].y != b[k].y || a[k].exist != b[k].exist ||
        a[k].dran != b[k].dran)
      return false;
  }
  return true;
}

}  // namespace

TPlayOptions ParsePlayOptions(int argc, const char* const* argv, std::vector<std::string>& problems) {
  TPlayOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    // Only an argument starting with "--" is split, at its first '='. "--computer=both" gives the
    // name "--computer" and the value "both".
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (arg != "--computer" && arg != "--think-ms") {
      problems.push_back("Unknown argument \"" + arg + "\" ignored.");
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        problems.push_back("Argument " + arg + " needs a value; it is ignored.");
        continue;
      }
      // The next argument is taken whatever it is. In "--computer --think-ms 500", "--think-ms" is
      // rejected as a side and "500" is then reported as unknown.
      value = argv[++i];
    }
    if (arg == "--computer") {
      static const std::pair<const char*, int> kSides[] = {{"none", 0}, {"white", 1}, {"black", 2}, {"both", 3}};
      const auto it =
          std::find_if(std::begin(kSides), std::end(kSides), [&](const auto& s) { return value == s.first; });
      if (it == std::end(kSides))
        problems.push_back("--computer \"" + value +
                           "\" is not white, black, both or none; nobody plays the computer.");
      else
        options.computerSides = it->second;
    } else {
      char* end = nullptr;
      errno = 0;
      const long ms = std::strtol(value.c_str(), &end, 10);
      // strtol must use the whole string with no range error. "2s" stops at 's' and "" parses
      // nothing, so both keep the current value, which may be an earlier accepted one.
      if (value.empty() || *end != '\0' || errno != 0 || ms < 1 || ms > 3600000)
        problems.push_back("--think-ms \"" + value + "\" is not a number of milliseconds from 1 to 3600000; " +
                           std::to_string(options.thinkMs) + " is used.");
      else
        options.thinkMs = static_cast<int>(ms);
    }
  }
  return options;
}

TPlayController::TPlayController(TChessGame& game, int board, const TPlayOptions& options, TLog log,
                                 std::string recordPath)
    : game_(game), board_(board), options_(options), log_(std::move(log)), recordPath_(std::move(recordPath)) {
  // Gives positions_ its one extra entry before any move is recorded.
  positions_.push_back(game_.Snapshot());
}

bool TPlayController::IsStartPosition(const TPosition& start) const {
  const TPosition now = game_.CurrentPosition();
  for (size_t k = 0; k < now.pieces.size(); ++k) {
    const TPieceRecord& p = now.pieces[k];
    const TPieceRecord& q = start.pieces[k];
    if (p.typ != q.typ || p.x != q.x || p.y != q.y || p.team != q.team || p.exist != q.exist) return false;
  }
  return now.dran == 1;
}

void TPlayController::BeginRecord(const TPosition* start) {
  moves_.clear();
  positions_.assign(1, game_.Snapshot());
  // A game still at its start needs no record: a missing or empty file stays silent and anchored,
  // and the first move writes a fresh record.
  anchored_ = start && IsStartPosition(*start);
  const std::string name = "\"" + recordPath_ + "\"";
  std::vector<std::string> moves;
  std::string why;
  switch (LoadMoveRecord(recordPath_, moves, &why)) {
    case TLoadResult::Missing:
      if (!anchored_) log_("No record of the moves to this position (" + name + " not found); it starts with F1.");
      return;
    case TLoadResult::Ok:
      if (moves.empty()) {
        if (!anchored_) log_("The record " + name + " is empty but the game is under way; it starts with F1.");
        return;
      }
      // Without a start position the moves cannot be replayed, so a non-empty record counts as
      // damaged.
      if (!start) {
        why = "the start position cannot be read to check it";
      } else {
        std::vector<std::vector<Rueck>> positions;
        if (ReplayMoveRecord(moves, *start, game_.CurrentPosition(), positions, &why)) {
          moves_ = std::move(moves);
          positions_ = std::move(positions);
          anchored_ = true;
          return;
        }
      }
      break;
    case TLoadResult::Unreadable:
    case TLoadResult::Invalid:
      break;
  }
  log_("The record " + name + " is damaged or does not lead to the saved position (" + why + "); it starts afresh" +
       (anchored_ ? "." : " with F1."));
  // Emptied, so a damaged record is reported once, not at every start.
  std::string failed;
  // Written directly rather than through WriteRecord, so the file is emptied even when the game is
  // not anchored.
  if (!ReplaceFileAtomically(recordPath_, "", &failed))
    log_("Failed to write the record " + name + ": " + failed + ".");
}

bool TPlayController::ClicksOpen() const { return !ComputerToMove(); }

void TPlayController::Click(int square, float px, float pz) {
  if (!ClicksOpen()) return;
  game_.HandleClick(square, px, pz);
  AfterClick();
}

void TPlayController::AfterClick() {
  const TMadeMove& m = game_.lastMove;
  // Only a click that made a move, by lastMove.made, is recorded. A promotion is written with its
  // "q".
  if (!m.made) return;
  moves_.push_back(RecordMoveText({m.sx, m.sy, m.tx, m.ty, m.promoted}));
  positions_.push_back(game_.Snapshot());
  WriteRecord();
}

void TPlayController::ToggleComputer() {
  // Any side to move but 2 counts as team 1. Team 1 is bit value 1 and team 2 bit value 2, so with
  // both sides on the computer (3) and white to move, the toggle leaves 2.
  const int team = game_.dran == 2 ? 2 : 1;
  if (ComputerToMove()) {
    CancelComputerMove();
    options_.computerSides &= ~(1 << (team - 1));
    log_(std::string("The player takes ") + TeamName(team) + " back from the computer.");
  } else {
    // A square chosen by the person must not become the computer's first click.
    game_.ClearSelection();
    options_.computerSides |= 1 << (team - 1);
    log_(std::string("The computer plays ") + TeamName(team) + ".");
  }
}

void TPlayController::CancelComputerMove() {
  player_.Stop();
  // pending_ is valid only between the computer's two clicks. The square its first click chose is
  // cleared so the person does not inherit it.
  if (pending_.valid()) {
    pending_ = TChessMove{};
    game_.ClearSelection();
  }
}

void TPlayController::StartPosition(const TPosition& start) {
  CancelComputerMove();
  game_.LoadStartPosition(start, game_.assets.templates[1][kPawn], game_.assets.templates[2][kPawn]);
  moves_.clear();
  positions_.assign(1, game_.Snapshot());
  anchored_ = true;
  WriteRecord();
}

void TPlayController::Undo() {
  const int pawn1 = game_.assets.templates[1][kPawn], pawn2 = game_.assets.templates[2][kPawn];
  if (options_.computerSides == 0) {
    game_.UndoMove(pawn1, pawn2);
    // The one-level undo goes back before the last move tried; the record
    // follows when that was a move made.
    const std::vector<Rueck> now = game_.Snapshot();
    // Walks from the newest snapshot to the oldest and stops at the first matching board. A match
    // at index moves_.size() means the board is unchanged, and no match leaves the record too.
    // Three moves undone back to positions_[2] truncate to two moves.
    for (size_t k = moves_.size() + 1; k-- > 0;) {
      if (!SameBoard(positions_[k], now)) continue;
      if (k < moves_.size()) {
        Truncate(k);
        WriteRecord();
      }
      break;
    }
    return;
  }
  CancelComputerMove();
  game_.ClearSelection();
  if (moves_.empty()) return;
  // Back to the person's turn: the computer's reply and the move before it,
  // or only the person's move while the computer was still thinking.
  size_t k = moves_.size() - 1;
  auto computerSide = [&](size_t i) {
    // positions_[i] is the board before move i, so its side to move tells who made that move. An
    // empty snapshot counts as team 1.
    const int team = positions_[i].empty() ? 1 : positions_[i].front().dran;
    return (options_.computerSides & (1 << (team - 1))) != 0;
  };
  // After a person's e2e4 and the computer's e7e5, k is 1 and black is the computer's, so k
  // becomes 0 and both moves go. While the computer still thinks after e2e4 alone, k is 0 and only
  // that move goes.
  if (k > 0 && computerSide(k)) --k;
  game_.RestoreSnapshot(positions_[k], pawn1, pawn2);
  Truncate(k);
  WriteRecord();
}

void TPlayController::ComputerClick(int x, int y) {
  // Wraps the click in the same HideForPick and ShowAfterPick calls that surround a person's pick
  // in the main loop.
  game_.HideForPick(board_);
  game_.ClickCell(x, y);
  game_.ShowAfterPick(board_);
}

void TPlayController::Frame() {
  const int team = game_.dran == 2 ? 2 : 1;
  auto handBack = [&](const std::string& why) {
    // Taking the side away from the computer keeps later frames from retrying it.
    options_.computerSides &= ~(1 << (team - 1));
    log_("The computer " + why + "; " + TeamName(team) + " goes back to the player.");
  };
  if (pending_.valid()) {
    // With pendingFrames_ at 8, the second click comes on the eighth Frame call after the first.
    if (--pendingFrames_ > 0) return;
    const TChessMove m = pending_;
    pending_ = TChessMove{};
    // Squares count from 0, eight to a row: a to of 12 gives column 5, row 2, that is e2.
    ComputerClick(m.to % 8 + 1, m.to / 8 + 1);
    if (!game_.lastMove.made) return handBack("was refused its move " + MoveText(m));
    AfterClick();
    return;
  }
  if (!ComputerToMove()) return;
  if (!player_.Thinking()) {
    TSearchLimits limits;
    limits.thinkMs = options_.thinkMs;
    player_.Start(TSearchBoard::FromGame(game_), limits);
    return;
  }
  const std::optional<TSearchResult> r = player_.Poll();
  if (!r) return;
  if (!r->best.valid()) return handBack("finds no move for " + std::string(TeamName(team)));
  log_("The computer (" + std::string(TeamName(team)) + ") plays " + MoveText(r->best) + ": depth " +
       std::to_string(r->depth) + ", " + std::to_string(r->nodes) + " positions, score " + std::to_string(r->score) +
       ".");
  game_.ClearSelection();
  ComputerClick(r->best.from % 8 + 1, r->best.from / 8 + 1);
  // clickStage 1 after the first click means the piece is chosen. Otherwise the side goes back to
  // the person.
  if (game_.clickStage != 1) return handBack("could not choose the piece on " + MoveText(r->best).substr(0, 2));
  pending_ = r->best;
  // At least one frame's wait, even when clickDelayFrames is zero or negative.
  pendingFrames_ = std::max(1, clickDelayFrames);
}

void TPlayController::Truncate(size_t moves) {
  moves_.resize(moves);
  // Keeps the board before each kept move and the board after the last one.
  positions_.resize(moves + 1);
}

void TPlayController::WriteRecord() {
  // Each call rewrites the whole file from moves_.
  if (!anchored_) return;
  std::string why;
  if (!ReplaceFileAtomically(recordPath_, FormatMoveRecord(moves_), &why))
    log_("Failed to write the record \"" + recordPath_ + "\": " + why + ".");
}
