// The game's position files ("DATA\Start.dat", "DATA\Save.dat"): one value per
// line, CR LF line ends, six lines per piece (typ, x, y, team, exist, a
// separator of 70 hyphens) for 32 pieces, then the side to move.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct TPieceRecord {
  int typ = 0, x = 0, y = 0, team = 0, exist = 0;
};

struct TPosition {
  std::array<TPieceRecord, 32> pieces{};
  int dran = 0;
};

constexpr int kPositionLines = 193;

// A value line: leading blanks skipped, optional sign, digits up to the first
// other character; no digits gives 0.
int ParsePositionValue(std::string_view line);

// Splits file bytes into lines ending at LF, with CR dropped. A final line
// without LF counts; the empty rest after a final LF does not.
std::vector<std::string> SplitPositionLines(std::string_view bytes);

// Reads a position the lenient way: missing lines read as 0.
TPosition ParsePosition(const std::vector<std::string>& lines);

// Checks that a file can be trusted: enough lines, kinds 1..6, teams 1..2,
// exist 0..1, pieces on the board within 1..8, side to move 1..2. On failure
// `why` says what is wrong.
bool ValidatePosition(const std::vector<std::string>& lines, const TPosition& pos, std::string* why);

// The file's exact bytes (2,787 for single-digit values).
std::string FormatPosition(const TPosition& pos);

// "DATA\Save.dat" -> "DATA/Save.dat".
std::string NativeGamePath(std::string_view path);

// A valid file is under 3 KB; anything past this cap is not a position file.
constexpr long kMaxPositionBytes = 64 * 1024;

// Missing: no such file. Unreadable: there but cannot be read, not a regular
// file (a FIFO, a device, a directory) or larger than kMaxPositionBytes; such
// a file is refused at once, without reading it. Invalid: read but wrong.
enum class TLoadResult { Ok, Missing, Unreadable, Invalid };

// Reads a whole regular file of at most `cap` bytes (see TLoadResult).
TLoadResult ReadSmallFile(const std::string& path, long cap, std::string& out, std::string* why);

// Reads and validates a position file. `why` explains any result but Ok.
TLoadResult LoadPositionFile(const std::string& path, TPosition& out, std::string* why);

// Writes the file atomically: a temporary file next to it, flushed to disk,
// then renamed over the old one and the directory synced, so a failed save or
// a power loss never leaves a broken or empty file. Creates the directory when
// it is missing.
bool SavePositionFile(const std::string& path, const TPosition& pos, std::string* why);
// The same safe replace for any bytes (the move record uses it too).
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, std::string* why);
