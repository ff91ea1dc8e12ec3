/*
 * Watches the source files of cached resources for saves and has them read again. On systems other
 * than Windows, TFileWatcher keeps one inotify watch per directory spelling and the set of file
 * paths asked for. Directories are watched because a file moved over the old name shows up as an
 * event in its directory. Changed drains pending events and returns each watched path that was
 * saved, once. The live-reload state decides once whether reloading is on. It creates the watcher
 * on the first active poll, registers the cached sources again whenever the cache generation
 * changes, and passes changed paths to ReloadResourcesOf.
 */
#include "engine/core/platform/watcher.h"

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/platform/commands.h"
#include "engine/core/resources.h"

namespace {

#ifndef _WIN32
// What a save looks like: a write that is closed, or a file moved over the
// old name. A creation alone is not one: the new file is still empty.
constexpr uint32_t kChangeEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

// "a/b.png" gives "a", "/b.png" gives "/" and "b.png" gives ".".
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#endif

struct TLiveReload {
  bool decided = false;  // the environment is read once, on the first poll
  bool on = false;
  std::unique_ptr<TFileWatcher> watcher;
  // The cache generation whose sources were last registered with the watcher.
  unsigned generation = 0;
};
TLiveReload& Live() {
  static TLiveReload state;
  return state;
}

}  // namespace

#ifndef _WIN32
// Non-blocking, so Changed returns at once when nothing is pending. A failure leaves fd_ negative,
// and then every call does nothing.
TFileWatcher::TFileWatcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) AppLog(std::string("Cannot watch files for changes: ") + std::strerror(errno), kLogWarning);
}

TFileWatcher::~TFileWatcher() {
  if (fd_ >= 0) close(fd_);
}

bool TFileWatcher::Watch(const std::string& path) {
  if (fd_ < 0) return false;
  // A path already watched succeeds without a new watch.
  if (files_.count(path)) return true;
  struct stat st;
  // Only existing regular files can be watched.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string dir = DirOf(path);
  if (!dirWatch_.count(dir)) {
    int wd = inotify_add_watch(fd_, dir.c_str(), kChangeEvents);
    if (wd < 0) {
      AppLog("Cannot watch " + Quote(dir) + " for changes: " + std::strerror(errno), kLogWarning);
      return false;
    }
    dirWatch_[dir] = wd;  // two spellings of one directory share the descriptor
  }
  files_.insert(path);
  return true;
}

std::vector<std::string> TFileWatcher::Changed() {
  std::set<std::string> changed;
  if (fd_ >= 0) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;  // EAGAIN: nothing more now
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        // Events vary in length: each one is a header followed by len bytes of name.
        at += ssize_t(sizeof(inotify_event) + e->len);
        // An event without a name concerns the directory itself and is skipped.
        if (!e->len) continue;
        // Every spelling of the directory the file was watched under.
        for (const auto& [dir, wd] : dirWatch_) {
          if (wd != e->wd) continue;
          std::string path = (dir == "/" ? "" : dir) + "/" + e->name;
          // A file watched as "s.glsl" has directory ".", so "./s.glsl" misses and the bare name
          // is tried instead.
          if (dir == "." && !files_.count(path)) path = e->name;
          if (files_.count(path)) changed.insert(path);
        }
      }
    }
  }
  // The set drops repeats when one file changes several times between calls.
  return {changed.begin(), changed.end()};
}

bool TFileWatcher::Ok() const { return fd_ >= 0; }
#endif

void LiveReload(int on) {
  TLiveReload& live = Live();
  live.decided = true;
  live.on = on != 0;
  // Switching off drops the watcher; switching on creates one at the next poll. A call before the
  // first poll overrides the environment.
  if (!live.on) live.watcher.reset();
}

int LiveReloadActive() {
  TLiveReload& live = Live();
  if (!live.decided) {
    const char* env = std::getenv("VT_LIVE_RELOAD");
    // Only exactly "1" turns reloading on.
    live.on = env && std::strcmp(env, "1") == 0;
    live.decided = true;
  }
  return live.on ? 1 : 0;
}

void PollLiveReload() {
  if (!LiveReloadActive()) return;
  TLiveReload& live = Live();
  if (!live.watcher) {
    live.watcher = std::make_unique<TFileWatcher>();
    // One less than the current generation, so this first poll registers every source.
    live.generation = CacheGeneration() - 1;
    AppLog("Live reload is on: changed shader, material and texture files are read again.");
  }
  if (live.generation != CacheGeneration()) {
    live.generation = CacheGeneration();
    for (const std::string& f : CachedResourceSources()) live.watcher->Watch(f);
  }
  std::vector<std::string> changed = live.watcher->Changed();
  if (!changed.empty()) ReloadResourcesOf(changed);
}
