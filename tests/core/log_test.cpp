/*
 * Tests the engine log both inside and outside the process. RunChild copies the log child program
 * under a chosen name into a fresh directory for each test. It runs the copy there with standard
 * output and standard error sent to files, and returns the exit status and both streams. The tests
 * compare these with the log file named after the copy. The in-process tests check the rule for
 * the log file name and the exception that the error flag raises.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/log.h"

namespace fs = std::filesystem;

namespace {
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ChildResult {
  int status = -1;
  std::string out, err;
};

// Runs a copy of the log child named `name` inside `dir` (its working directory).
ChildResult RunChild(const fs::path& dir, const std::string& name, const char* mode) {
  fs::path exe = dir / name;
  // The name of the copy decides the name of the log file, so the same program runs under a
  // different name in each case.
  fs::copy_file(VT_LOG_CHILD, exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all);
  pid_t pid = fork();
  if (pid == 0) {
    // Codes 100 and 101 mark a child that could not enter the directory or start the program, so a
    // failure in set-up shows as an unexpected status.
    if (chdir(dir.c_str()) != 0) _exit(100);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execl(exe.c_str(), exe.c_str(), mode, static_cast<char*>(nullptr));
    _exit(101);
  }
  ChildResult r;
  int st = 0;
  waitpid(pid, &st, 0);
  // A normal exit gives its code, from 0 to 255. A death by signal gives -1000 minus the signal
  // number, so SIGKILL (9) gives -1009, which no exit code can equal.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  r.out = Slurp(dir / "stdout.txt");
  r.err = Slurp(dir / "stderr.txt");
  return r;
}

class LogChild : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt_log_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};
}  // namespace

TEST(Log, FileNameIsTheExecutableUpToItsFirstDot) {
  struct Case {
    const char* exe;
    const char* log;
  } cases[] = {
      {"a.b.c.exe", "a.log"},
      {"/opt/game/Program.exe", "Program.log"},
      {"C:\\Games\\Tavlor.exe", "Tavlor.log"},
      {"/usr/bin/tavlor", "tavlor.log"},
      {"./dir.with.dots/run", "run.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(TLogStream::LogFileNameFor(c.exe), c.log) << c.exe;
}

TEST_F(LogChild, LinesReachConsoleAndFileWithPrefixes) {
  ChildResult r = RunChild(dir_, "a.b.c", "lines");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "plain\nWarning: careful\nthrough cout\nlast\n");
  // The console gets LF line ends and the file gets CR LF. Text written to std::cout reaches both.
  EXPECT_EQ(Slurp(dir_ / "a.log"), "plain\r\nWarning: careful\r\nthrough cout\r\nlast\r\n");

  ChildResult p = RunChild(dir_, "Program.exe", "lines");
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "Program.log"));
}

TEST_F(LogChild, ErrorFlagLogsThenEndsWithExitCodeMinusOne) {
  ChildResult r = RunChild(dir_, "a.b.c", "error");
  // An exit code of -1 reaches the parent as 255, because only its low eight bits are passed on.
  EXPECT_EQ(r.status, 255);
  // The line is in the file although the process ended abruptly.
  EXPECT_EQ(Slurp(dir_ / "a.log"), "before\r\nError: Warning: x\r\n");
  EXPECT_EQ(r.err, "Error: Warning: x\n");
  EXPECT_EQ(r.out.find("never reached"), std::string::npos);
}

TEST_F(LogChild, RuntimeErrorGoesToStandardError) {
  ChildResult r = RunChild(dir_, "game", "throw");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Failed to create world.\n");
  EXPECT_EQ(Slurp(dir_ / "game.log"), "before\r\n");
}

TEST_F(LogChild, ALogFileThatCannotBeCreatedLeavesTheConsole) {
  fs::create_directory(dir_ / "a.log");  // a directory where the file would go
  ChildResult r = RunChild(dir_, "a.b.c", "lines");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "plain\nWarning: careful\nthrough cout\nlast\n");
}

TEST(Log, ErrorFlagRaisesTheRuntimeExceptionWithThePrefixedText) {
  struct Case {
    int flags;
    bool raises;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  // Value 2 makes AppLog throw. Value 1 adds the warning prefix, which follows the error prefix
  // when both are set: 3 gives "Error: Warning: x".
  for (const Case& c : cases) {
    try {
      AppLog("x", c.flags);
      EXPECT_FALSE(c.raises) << c.flags;
    } catch (const TRuntimeException& e) {
      EXPECT_TRUE(c.raises) << c.flags;
      EXPECT_STREQ(e.what(), c.flags == 3 ? "Error: Warning: x" : "Error: x");
    }
  }
}
