// Which position the game starts from when the saved game is missing or
// damaged, run in a scratch working directory as the game runs in its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "engine/core/log.h"
#include "game/scene.h"

namespace fs = std::filesystem;

namespace {

// Uses the same pattern as the position-file samples, with piece 0's column chosen by the caller,
// so a test can tell which file was read from pieces[0].x alone.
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
  // ReadSavedGame finds its files under DATA relative to the working directory. Each test
  // therefore runs inside a fresh scratch directory with an empty DATA folder, and TearDown
  // returns to the old directory.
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
  // Start.dat has column 3 and a good save has column 7, so an expected column of 3 means the save
  // was refused and the start position used.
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
  // The kind case turns piece 0's first line from 1 into 9, outside 1..6. The short case keeps
  // 1000 of the 2787 bytes, too few lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("DATA/Save.dat");
    if (c.present) Write("Save.dat", c.save);
    const TPosition pos = ReadSavedGame();
    EXPECT_EQ(pos.pieces[0].x, c.expectColumn);
  }
}

// A save that never ends, is special or cannot be opened falls back to the
// start position at once, and the log says which it was.
TEST_F(SavedGame, HugeEndlessOrSpecialSavesFallBackAtOnce) {
  // Each case puts something other than a small readable file at DATA/Save.dat. The log, captured
  // from standard output, must name the reason, while the start position (column 3) is returned.
  Write("Start.dat", FormatPosition(Position(1, 3)));
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* says;
  } const cases[] = {
      {"missing", [] {}, "\"DATA\\Save.dat\" not found"},
      {"fifo", [] { ASSERT_EQ(::mkfifo("DATA/Save.dat", 0644), 0); }, "is unreadable (not a regular file)"},
      {"endless", [] { fs::create_symlink("/dev/urandom", "DATA/Save.dat"); }, "is unreadable (not a regular file)"},
      {"directory", [] { fs::create_directory("DATA/Save.dat"); }, "is unreadable (not a regular file)"},
      {"sparse gigabyte",
       [] {
         Write("Save.dat", FormatPosition(Position(2, 7)));
         // Extending the good save to 1 GiB gives a sparse file far above the 65536-byte cap,
         // refused by its size.
         ASSERT_EQ(::truncate("DATA/Save.dat", off_t(1) << 30), 0);
       },
       "is unreadable (larger than the cap of 65536 bytes)"},
      {"link loop", [] { fs::create_symlink("Save.dat", "DATA/Save.dat"); }, "is unreadable (cannot be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears the directory case, and it removes symbolic links themselves rather
    // than what they point to.
    fs::remove_all("DATA/Save.dat");
    c.make();
    testing::internal::CaptureStdout();
    const TPosition pos = ReadSavedGame();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pos.pieces[0].x, 3);
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
  }
  fs::remove_all("DATA/Save.dat");
}

TEST_F(SavedGame, MissingStartPositionIsARunTimeErrorAndF1IsRefusedSafely) {
  Write("Save.dat", "garbage");
  // Without Start.dat there is nothing to fall back to, so a garbled save makes ReadSavedGame
  // throw TRuntimeException.
  EXPECT_THROW(ReadSavedGame(), TRuntimeException);
  TPosition pos = Position(2, 5);
  // Without a start file ReadStartPosition returns false and leaves the given position as it was.
  // Once the file exists it fills the position and returns true.
  EXPECT_FALSE(ReadStartPosition(pos));
  EXPECT_EQ(pos.pieces[0].x, 5);  // untouched
  Write("Start.dat", FormatPosition(Position(1, 4)));
  EXPECT_TRUE(ReadStartPosition(pos));
  EXPECT_EQ(pos.pieces[0].x, 4);
}

}  // namespace
