/*
 * Builds, writes and reads the game's position-file text. StartPosition lists the 32 opening
 * records; FormatPositionFile writes them in record order, each followed by a hyphen separator,
 * and then the side to move. ParsePositionFile splits the text on LF, drops CRs and reads the
 * lines back in the same order, always producing 32 records.
 */
#include "tools/assetgen/position_file.h"

#include <algorithm>
#include <cctype>

namespace vt::assetgen {

namespace {
int ParseValue(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool neg = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) neg = line[i++] == '-';
  long v = 0;
  bool any = false;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    any = true;
    // Digits past the cap are still consumed but no longer added, so v stays below 10^9 and fits
    // an int; "1234567890" reads as 123456789.
    if (v < 100000000) v = v * 10 + (line[i] - '0');
    ++i;
  }
  // A bare sign or a non-digit line such as "abc" gives 0.
  if (!any) return 0;
  return static_cast<int>(neg ? -v : v);
}
}  // namespace

std::vector<PieceRecord> StartPosition() {
  // Rook, knight, bishop, queen, king, bishop, knight, rook.
  const int backRank[8] = {2, 3, 4, 5, 6, 4, 3, 2};
  std::vector<PieceRecord> p;
  // Records are {typ, x = column, y = row, team, exist}.
  for (int c = 1; c <= 8; ++c) p.push_back({backRank[c - 1], c, 1, 1, 1});
  for (int c = 1; c <= 8; ++c) p.push_back({1, c, 2, 1, 1});
  for (int c = 1; c <= 8; ++c) p.push_back({1, c, 7, 2, 1});
  for (int c = 1; c <= 8; ++c) p.push_back({backRank[c - 1], c, 8, 2, 1});
  return p;
}

std::string FormatPositionFile(const std::vector<PieceRecord>& pieces, int sideToMove) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\r\n"; };
  for (const PieceRecord& r : pieces) {
    for (int v : {r.typ, r.x, r.y, r.team, r.exist}) line(std::to_string(v));
    line(std::string(70, '-'));
  }
  line(std::to_string(sideToMove));
  return out;
}

std::vector<PieceRecord> ParsePositionFile(const std::string& text, int* sideToMove) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string l = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
    lines.push_back(l);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  size_t next = 0;
  // Past the last line, next still advances and 0 is returned, so a short file yields zeroed
  // records instead of failing.
  auto value = [&]() { return next < lines.size() ? ParseValue(lines[next++]) : (++next, 0); };
  // Exactly 32 records whatever the text length; lines after the side to move are ignored.
  std::vector<PieceRecord> pieces(32);
  for (PieceRecord& r : pieces) {
    r.typ = value();
    r.x = value();
    r.y = value();
    r.team = value();
    r.exist = value();
    ++next;  // separator
  }
  int side = value();
  if (sideToMove) *sideToMove = side;
  return pieces;
}

}  // namespace vt::assetgen
