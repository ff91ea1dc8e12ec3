// Who plays, and the record of the game: hands sides to the computer, plays
// its moves through the click handling, takes moves back and keeps
// "DATA\Moves.txt" in step with the position.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "game/chess.h"
#include "game/computer.h"
#include "game/move_record.h"

struct TPlayOptions {
  int computerSides = 0;  // bit 1: team 1 (white), bit 2: team 2 (black)
  int thinkMs = 1000;
};

// "--computer white|black|both|none", "--think-ms N" (also "--opt=value").
// A bad argument is named in `problems` (one line each) and leaves its default.
TPlayOptions ParsePlayOptions(int argc, const char* const* argv, std::vector<std::string>& problems);

class TPlayController {
 public:
  using TLog = std::function<void(const std::string&)>;
  // `board` is the board entity the clicks hide and show around a pick.
  TPlayController(TChessGame& game, int board, const TPlayOptions& options, TLog log,
                  std::string recordPath = kMovesPath);
  ~TPlayController() { Quit(); }

  // After the pieces are made at start-up: reads the record and checks it
  // leads from `start` (null when unknown) to the current position.
  void BeginRecord(const TPosition* start);

  // Whether a person's click is taken now: not while it is the computer's turn.
  bool ClicksOpen() const;
  // A person's click that picked `square` at world (px, pz).
  void Click(int square, float px, float pz);
  // Key C: the side to move goes to the computer, or back to the person.
  void ToggleComputer();
  // F1 with the start position read: sets it up, stops any search, empties the record.
  void StartPosition(const TPosition& start);
  // Space: one level back as ever when nobody plays the computer; against
  // the computer, the computer's move and the person's move before it.
  void Undo();
  // Once a frame: starts a search when the computer is to move, takes a
  // finished one's move and plays it click by click (the first click marks
  // the square; the second follows `clickDelayFrames` frames later).
  void Frame();
  // Stops a search at once (Escape, closing the window).
  void Quit() { player_.Stop(); }

  bool Thinking() const { return player_.Thinking(); }
  int ComputerSides() const { return options_.computerSides; }
  const std::vector<std::string>& Moves() const { return moves_; }
  bool Recording() const { return anchored_; }
  int clickDelayFrames = 8;

 private:
  bool ComputerToMove() const { return (options_.computerSides & (1 << (game_.dran - 1))) != 0; }
  void CancelComputerMove();
  void ComputerClick(int x, int y);
  void AfterClick();
  void Truncate(size_t moves);
  void WriteRecord();
  bool IsStartPosition(const TPosition& start) const;

  TChessGame& game_;
  int board_;
  TPlayOptions options_;
  TLog log_;
  std::string recordPath_;
  TComputerPlayer player_;
  // The computer's move between its first and its second click.
  TChessMove pending_;
  int pendingFrames_ = 0;
  // moves_[i] leads from positions_[i] to positions_[i + 1].
  std::vector<std::string> moves_;
  std::vector<std::vector<Rueck>> positions_;
  // The record starts at the start position: only then is it written.
  bool anchored_ = false;
};
