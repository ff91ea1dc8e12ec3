/*
 * Tests the assetgen chess position file: the exact byte layout written for the start position,
 * that it parses back into a legal 32-piece setup, and how tolerantly value lines are read. It
 * also checks that the build's Start.dat matches the formatter and that --init-save seeds Save.dat
 * without overwriting an existing one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tools/assetgen/position_file.h"

using namespace vt::assetgen;
namespace fs = std::filesystem;

namespace {
// Binary mode keeps the CR LF pairs intact for byte comparison.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(PositionFile, StartFileHasTheExactLineFormat) {
  std::string text = FormatPositionFile(StartPosition(), 1);
  EXPECT_EQ(text.size(), 2787u);
  size_t lines = 0, at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    std::string line = text.substr(at, end - at);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    ++lines;
    if (lines % 6 == 0 && lines < 193) {
      EXPECT_EQ(line, std::string(70, '-')) << lines;
    }
    at = end + 2;
  }
  EXPECT_EQ(lines, 193u);
  // The last line holds the side value passed to the formatter.
  EXPECT_EQ(text.substr(text.size() - 3), "1\r\n");
}

TEST(PositionFile, StartPositionParsesBackToAFullChessSetup) {
  int side = 0;
  std::vector<PieceRecord> p = ParsePositionFile(FormatPositionFile(StartPosition(), 1), &side);
  ASSERT_EQ(p.size(), 32u);
  EXPECT_EQ(side, 1);
  std::set<std::pair<int, int>> cells;
  // Columns run from 1 to 8, so entry 0 only pads the table.
  const int backRank[9] = {0, 2, 3, 4, 5, 6, 4, 3, 2};  // by column; queen d, king e
  for (const PieceRecord& r : p) {
    EXPECT_EQ(r.exist, 1);
    EXPECT_TRUE(cells.insert({r.x, r.y}).second) << "two pieces on " << r.x << "," << r.y;
    ASSERT_TRUE(r.team == 1 || r.team == 2);
    // Team 1 has its back row at 1 and pawns at 2; team 2 mirrors this with 8 and 7.
    const int back = r.team == 1 ? 1 : 8, pawns = r.team == 1 ? 2 : 7;
    if (r.typ == 1) {
      EXPECT_EQ(r.y, pawns);
    } else {
      EXPECT_EQ(r.y, back);
      EXPECT_EQ(r.typ, backRank[r.x]) << "column " << r.x;
    }
  }
  EXPECT_EQ(cells.size(), 32u);
  // The square under team 1's left rook is dark by the game's colouring rule
  // (column odd and stored row 0 even), as on a real board.
  EXPECT_TRUE(p[0].x % 2 == 1 && (p[0].y - 1) % 2 == 0);
}

// The second line "5" sets piece 0's x, and nothing follows it. So y, every later piece and the
// side all read as 0, whether the line ends in LF or CR LF.
TEST(PositionFile, ValueLinesAreReadLikeTheGameReadsThem) {
  // typ of piece 0 from different spellings; later values missing read as 0.
  struct Case {
    const char* line;
    int value;
  } cases[] = {{"3", 3}, {"  +4\t", 4}, {"-2x", -2}, {"", 0}, {"abc", 0}, {"7 8", 7}};
  for (const Case& c : cases) {
    // The side starts at 9, so the check shows the parser overwrites it with 0.
    int side = 9;
    std::vector<PieceRecord> p = ParsePositionFile(std::string(c.line) + "\n5\r\n", &side);
    EXPECT_EQ(p[0].typ, c.value) << c.line;
    EXPECT_EQ(p[0].x, 5);
    EXPECT_EQ(p[0].y, 0);
    // Even from two lines the parser returns 32 records, so index 31 is valid.
    EXPECT_EQ(p[31].exist, 0);
    EXPECT_EQ(side, 0);
  }
}

TEST(PositionFile, BuildWritesStartAndKeepsAnExistingSave) {
  // Tests run in the build's bin directory; VT_DATA_DIR names it as well.
  const char* env = std::getenv("VT_DATA_DIR");
  const std::string bin = env ? env : fs::current_path().string();
  const std::string start = FormatPositionFile(StartPosition(), 1);
  EXPECT_EQ(ReadAll(fs::path(bin) / "DATA" / "Start.dat"), start);
  EXPECT_TRUE(fs::exists(fs::path(bin) / "DATA" / "Save.dat"));

  const fs::path tool = fs::path(bin) / "assetgen";
  fs::path dir = fs::temp_directory_path() / ("vt_assetgen_save_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "DATA");
  { std::ofstream(dir / "DATA" / "Start.dat", std::ios::binary) << start; }
  const std::string cmd = "\"" + tool.string() + "\" --init-save \"" + dir.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadAll(dir / "DATA" / "Save.dat"), start) << "first run gets the start position";

  // Only the side value differs from start, which is enough to tell the two files apart.
  const std::string played = FormatPositionFile(StartPosition(), 2);
  { std::ofstream(dir / "DATA" / "Save.dat", std::ios::binary | std::ios::trunc) << played; }
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadAll(dir / "DATA" / "Save.dat"), played) << "a saved game survives the build";
  fs::remove_all(dir);
}
