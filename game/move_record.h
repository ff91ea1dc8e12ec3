// The record of the game, "DATA\Moves.txt": the moves from the start position
// to the current one, one a line (CR LF), each the square left and the square
// reached ("e2e4"; a promotion adds "q": "e7e8q"). Columns a..h are the
// board's x 1..8, rows 1..8 its y, as the position file stores them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game/position_file.h"
#include "game/records.h"

inline constexpr const char* kMovesPath = "DATA\\Moves.txt";
// Thousands of games' worth of moves; anything larger is not a record.
constexpr long kMaxRecordBytes = 1024 * 1024;

struct TRecordMove {
  int sx = 0, sy = 0, tx = 0, ty = 0;
  bool promotes = false;
};

std::string RecordMoveText(const TRecordMove& m);
// False for anything but [a-h][1-8][a-h][1-8] with an optional "q".
bool ParseRecordMove(std::string_view text, TRecordMove& out);

std::string FormatMoveRecord(const std::vector<std::string>& moves);
// Splits and checks every line; `why` names the first bad line.
bool ParseMoveRecord(std::string_view bytes, std::vector<std::string>& moves, std::string* why);
TLoadResult LoadMoveRecord(const std::string& path, std::vector<std::string>& moves, std::string* why);

// Plays the record from `start` (team 1 to move, as F1 sets it up) through
// the game's own click handling. Every move must be made exactly as written
// (its "q" too) and the last position must be `current` piece by piece;
// `positions` then holds the snapshot before the first move and after each.
bool ReplayMoveRecord(const std::vector<std::string>& moves, const TPosition& start, const TPosition& current,
                      std::vector<std::vector<Rueck>>& positions, std::string* why);
