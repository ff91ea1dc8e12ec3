// The operating-system services on Linux and other POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "engine/core/platform/os.h"

// Implements the operating-system services on POSIX. RunProcess starts a child with posix_spawnp
// and collects its output through two pipes, and OpenURL launches xdg-open without waiting for it.
// ReplaceFileDurably replaces a file through a temporary file, fsync and rename, UserDataDir
// builds the per-user path from XDG_DATA_HOME or HOME, and the ICU and dlopen wrappers cover
// lower-casing and shared libraries. The functions share no state, and both spawning functions
// pass environ so each child inherits this process's environment.
extern char** environ;

namespace vtplatform {
namespace {
// Bounds each poll wait; the drain loop re-polls after this long even when no pipe is ready.
constexpr int kPollMilliseconds = 100;
// The shell's status for a program that could not be run.
constexpr int kExitNotStarted = 127;
}  // namespace

bool RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err,
                int* exitCode) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return false;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout and stderr become the pipe write ends; its copies of the read ends are
  // closed so only the parent holds them.
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  std::vector<char*> argv;
  // argv[0] is the program name exactly as given, followed by args in order.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or read would never return 0 and the drain loop would
  // never end.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return false;
  }
  // Drain both pipes while waiting, so a chatty program cannot block on a
  // full pipe.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, kPollMilliseconds) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // POLLHUP and POLLERR count as ready so a closed pipe gets one more read, which returns 0
      // and retires it.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? out : err).append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Retries only when a signal interrupted the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // posix_spawnp reports a missing program through exit status 127 on some
  // C libraries.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNotStarted && out.empty() && err.empty()) return false;
  // A child ended by a signal yields -1.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

std::string ProgramIn(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  // Only execute permission is checked, and no ".exe" variant is tried here.
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

bool OpenURL(const std::string& address) {
  std::string program = "xdg-open", arg = address;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // The handler may outlive this call; reap it without blocking the caller.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool ReplaceFileDurably(const std::string& target, const std::string& bytes, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // The temporary sits beside target, so the rename stays within one directory; an existing file
  // with that name is truncated.
  const std::string temp = target + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create " + temp + ": " + std::strerror(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot write " + temp + ": " + err);
    }
    written += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // errno is saved at once because close may overwrite it.
  const int syncErr = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    // An fsync failure is reported in preference to a close failure.
    const std::string err = std::strerror(synced ? errno : syncErr);
    ::unlink(temp.c_str());
    return fail("cannot flush " + temp + ": " + err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail("cannot replace " + target + ": " + err);
  }
  // The rename lives in the directory: sync it too, or a power loss can bring
  // the old file back.
  const fs::path t(target);
  const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here returns false even though the rename already put the new bytes in place.
  if (dfd < 0 || ::fsync(dfd) != 0) {
    const std::string err = std::strerror(errno);
    if (dfd >= 0) ::close(dfd);
    return fail("cannot flush directory " + dir.string() + ": " + err);
  }
  ::close(dfd);
  return true;
}

std::string UserDataDir(const std::string& app) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Relative values are ignored; "/tmp" with app "game" gives "/tmp/game".
  if (xdg && *xdg == '/') return std::string(xdg) + "/" + app;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/share/" + app;
  return "";
}

std::string LowerCaseUTF8(const std::string& text) {
  // Full lower-casing, not per letter: some capitals lower to two code points
  // (and the root locale keeps the result the same on every machine).
  std::string k;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(k);
  return k;
}

// RTLD_NOW resolves every symbol at open, so a missing one fails here; RTLD_GLOBAL lets later
// libraries use its symbols.
void* OpenSharedLibrary(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL); }

void CloseSharedLibrary(void* library) {
  if (library) dlclose(library);
}

}  // namespace vtplatform
