/*
 * Exercises the saved-position text format end to end: lenient reading of single values, splitting
 * text into lines, formatting a position and reading it back, validation that says why a file is
 * refused, and saving and loading real files in a scratch directory. A position is 32 pieces of
 * six lines each (kind, column, row, team, exist, free separator), followed by one line for the
 * side to move, so 193 lines in all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/position_file.h"

namespace fs = std::filesystem;

namespace {

// Pieces cycle through kinds 1..6, columns 1..8, rows 1..4 and both teams. Piece 7 is captured
// with column and row 0, and side 2 is to move, so every round trip also carries a captured piece
// and the second side.
TPosition Sample() {
  TPosition pos;
  for (int k = 0; k < 32; ++k) pos.pieces[k] = {1 + k % 6, 1 + k % 8, 1 + k / 8, 1 + k % 2, 1};
  pos.pieces[7] = {3, 0, 0, 2, 0};  // captured
  pos.dran = 2;
  return pos;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir : public ::testing::Test {
 protected:
  fs::path dir;
  // The directory name joins the process id and the test name so no two tests share files. It is
  // wiped before and after each test.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tavlor_pos_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST(PositionValue, ReadsLikeTheFileFormatSays) {
  // The cases read a value the way atoi does: leading blanks and one sign are skipped, and digits
  // are read up to the first other character. No digits gives 0, and an overflow stops at
  // 2147483647, so a 70-dash separator reads as 0.
  const std::pair<std::string, int> cases[] = {
      {"5", 5},
      {"  7", 7},
      {"\t+3", 3},
      {"-4", -4},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"3 4", 3},
      {"--1", 0},
      {"99999999999999", 2147483647},
      {std::string(70, '-'), 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParsePositionValue(text), value) << '"' << text << '"';
}

TEST(PositionLines, SplitAtLfDroppingCr) {
  // Only LF ends a line, and a CR just before it is dropped. A final line ending adds no empty
  // line, and empty text gives no lines at all.
  EXPECT_EQ(SplitPositionLines("1\r\n2\n\r\n3"), (std::vector<std::string>{"1", "2", "", "3"}));
  EXPECT_EQ(SplitPositionLines("1\r\n2\r\n"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(SplitPositionLines("").empty());
}

TEST(PositionFormat, IsCrLfTextOfTheExpectedSizeAndReadsBack) {
  TPosition pos;
  for (int k = 0; k < 32; ++k) pos.pieces[k] = {1 + k % 6, 1 + k % 8, 1 + k / 8, 1 + k % 2, 1};
  pos.dran = 1;
  const std::string text = FormatPosition(pos);
  // Every value here is one digit, so each piece is five 3-byte lines plus a 72-byte separator, 87
  // bytes. 32 × 87 = 2784, and the side-to-move line adds 3 for 2787.
  EXPECT_EQ(text.size(), 2787u);
  EXPECT_EQ(text.substr(0, 3), "1\r\n");
  EXPECT_NE(text.find("\r\n" + std::string(70, '-') + "\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "1\r\n");

  const std::vector<std::string> lines = SplitPositionLines(text);
  ASSERT_EQ(lines.size(), 193u);
  const TPosition back = ParsePosition(lines);
  std::string why;
  EXPECT_TRUE(ValidatePosition(lines, back, &why)) << why;
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(back.pieces[k].typ, pos.pieces[k].typ);
    EXPECT_EQ(back.pieces[k].x, pos.pieces[k].x);
    EXPECT_EQ(back.pieces[k].y, pos.pieces[k].y);
    EXPECT_EQ(back.pieces[k].team, pos.pieces[k].team);
    EXPECT_EQ(back.pieces[k].exist, pos.pieces[k].exist);
  }
}

TEST(PositionValidation, RefusesFilesThatCannotBeTrusted) {
  const std::string good = FormatPosition(Sample());
  auto lines = [&](auto edit) {
    std::vector<std::string> l = SplitPositionLines(good);
    edit(l);
    return l;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool ok;
  };
  const Case cases[] = {
      {"well formed", lines([](auto&) {}), true},
      {"separator text is free", lines([](auto& l) { l[5] = "anything"; }), true},
      {"short", lines([](auto& l) { l.resize(150); }), false},
      {"empty", {}, false},
      {"kind 0", lines([](auto& l) { l[0] = "0"; }), false},
      {"kind 7", lines([](auto& l) { l[6] = "7"; }), false},
      {"garbled kind", lines([](auto& l) { l[12] = "Turm"; }), false},
      {"column 9", lines([](auto& l) { l[1] = "9"; }), false},
      {"row 0 on the board", lines([](auto& l) { l[2] = "0"; }), false},
      {"negative column", lines([](auto& l) { l[1] = "-2"; }), false},
      {"team 3", lines([](auto& l) { l[3] = "3"; }), false},
      {"exist 2", lines([](auto& l) { l[4] = "2"; }), false},
      {"side to move 0", lines([](auto& l) { l[192] = ""; }), false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ValidatePosition(c.lines, ParsePosition(c.lines), &why), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
}

TEST_F(TempDir, SaveCreatesTheDirectoryAndLoadReadsItBack) {
  // A backslash joins the file name to the path, yet the file appears as DATA/Save.dat under the
  // scratch directory, which had no DATA directory before the save.
  const std::string path = (dir / "DATA").string() + "\\Save.dat";
  std::string why;
  ASSERT_TRUE(SavePositionFile(path, Sample(), &why)) << why;
  EXPECT_EQ(ReadAll(dir / "DATA" / "Save.dat"), FormatPosition(Sample()));
  EXPECT_FALSE(fs::exists(dir / "DATA" / "Save.dat.tmp"));
  TPosition back;
  ASSERT_EQ(LoadPositionFile(path, back, &why), TLoadResult::Ok) << why;
  EXPECT_EQ(back.dran, 2);
  EXPECT_EQ(back.pieces[7].exist, 0);
  EXPECT_EQ(back.pieces[31].typ, Sample().pieces[31].typ);
}

TEST_F(TempDir, FailedSaveKeepsTheOldFile) {
  const fs::path target = dir / "Save.dat";
  std::string why;
  ASSERT_TRUE(SavePositionFile(target.string(), Sample(), &why));
  const std::string before = ReadAll(target);
  // The temporary file cannot be created: something else already sits there.
  fs::create_directories(dir / "Save.dat.tmp" / "blocker");
  TPosition other = Sample();
  other.dran = 1;
  // With the temporary path taken by a non-empty directory, the save reports failure with a
  // reason, and the target still holds the bytes of the earlier save.
  EXPECT_FALSE(SavePositionFile(target.string(), other, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadAll(target), before);
}

TEST_F(TempDir, LoadTellsMissingFromGarbled) {
  TPosition pos;
  std::string why;
  // A file that does not exist is Missing, while one that exists but is short or empty is Invalid;
  // for the short file the reason mentions lines.
  EXPECT_EQ(LoadPositionFile((dir / "none.dat").string(), pos, &why), TLoadResult::Missing);
  std::ofstream(dir / "short.dat", std::ios::binary) << "1\r\n2\r\n";
  EXPECT_EQ(LoadPositionFile((dir / "short.dat").string(), pos, &why), TLoadResult::Invalid);
  EXPECT_NE(why.find("lines"), std::string::npos);
  std::ofstream(dir / "empty.dat", std::ios::binary) << "";
  EXPECT_EQ(LoadPositionFile((dir / "empty.dat").string(), pos, &why), TLoadResult::Invalid);
}

}  // namespace
