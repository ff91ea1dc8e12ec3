// The game's position files ("DATA/Start.dat", "DATA/Save.dat"): per piece
// five value lines (typ, x, y, team, exist) and a separator of 70 hyphens,
// then the side to move; every line ends in CR LF.
#pragma once

#include <string>
#include <vector>

namespace vt::assetgen {

struct PieceRecord {
  int typ = 0, x = 0, y = 0, team = 0, exist = 0;
};

// The 32 pieces of the start position: team 1's back rank (row 1), its pawns
// (row 2), team 2's pawns (row 7), team 2's back rank (row 8), each by column.
std::vector<PieceRecord> StartPosition();
std::string FormatPositionFile(const std::vector<PieceRecord>& pieces, int sideToMove);
// Reads like the game does: per value line, leading blanks skipped, optional
// sign, digits up to the first other character; no digits or a missing line
// gives 0; separator lines are skipped unread.
std::vector<PieceRecord> ParsePositionFile(const std::string& text, int* sideToMove);

}  // namespace vt::assetgen
