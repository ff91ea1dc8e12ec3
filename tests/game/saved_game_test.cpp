// Which position the game starts from when the saved game is missing or
// damaged, run in a scratch working directory as the game runs in its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "game/scene.h"

namespace fs = std::filesystem;

namespace {

TPosition Position(int dran, int firstColumn) {
  TPosition pos;
  for (int k = 0; k < 32; ++k) pos.pieces[k] = {1 + k % 6, 1 + k % 8, 1 + k / 8, 1 + k % 2, 1};
  pos.pieces[0].x = firstColumn;
  pos.dran = dran;
  return pos;
}

class SavedGame : public ::testing::Test {
 protected:
  fs::path old, dir;
  void SetUp() override {
    old = fs::current_path();
    dir = fs::temp_directory_path() / ("tavlor_saved_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "DATA");
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  static void Write(const char* name, const std::string& bytes) {
    std::ofstream(fs::path("DATA") / name, std::ios::binary) << bytes;
  }
};

TEST_F(SavedGame, GoodSaveIsUsedOtherwiseTheStartPosition) {
  Write("Start.dat", FormatPosition(Position(1, 3)));
  struct Case {
    const char* name;
    bool present;
    std::string save;
    int expectColumn;
  } const cases[] = {
      {"good save", true, FormatPosition(Position(2, 7)), 7},
      {"missing save", false, "", 3},
      {"empty save", true, "", 3},
      {"short save", true, FormatPosition(Position(2, 7)).substr(0, 1000), 3},
      {"kind out of range", true, "9\r\n" + FormatPosition(Position(2, 7)).substr(3), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("DATA/Save.dat");
    if (c.present) Write("Save.dat", c.save);
    const TPosition pos = ReadSavedGame();
    EXPECT_EQ(pos.pieces[0].x, c.expectColumn);
  }
}

TEST_F(SavedGame, MissingStartPositionIsARunTimeErrorAndF1IsRefusedSafely) {
  Write("Save.dat", "garbage");
  EXPECT_THROW(ReadSavedGame(), TRuntimeException);
  TPosition pos = Position(2, 5);
  EXPECT_FALSE(ReadStartPosition(pos));
  EXPECT_EQ(pos.pieces[0].x, 5);  // untouched
  Write("Start.dat", FormatPosition(Position(1, 4)));
  EXPECT_TRUE(ReadStartPosition(pos));
  EXPECT_EQ(pos.pieces[0].x, 4);
}

}  // namespace
