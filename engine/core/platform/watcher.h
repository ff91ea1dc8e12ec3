// Files watched for changes on disk (inotify on Linux, directory change
// notifications on Windows), and the live reload of the
// resource cache built on it: shader, material and texture files that change
// are read again at the next Flip, so a running program shows an edit at once.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TFileWatcher {
 public:
  TFileWatcher();  // a non-blocking inotify instance, or nothing yet on Windows
  ~TFileWatcher();
  TFileWatcher(const TFileWatcher&) = delete;
  TFileWatcher& operator=(const TFileWatcher&) = delete;
  bool Ok() const;

  // Watches a regular file through its directory, so a save that replaces the
  // file (write to a temporary, rename over) counts as a change like one that
  // rewrites it. False for what is not a file on disk (an archive entry).
  bool Watch(const std::string& path);
  // The watched files that changed since the last call, each once; never waits.
  std::vector<std::string> Changed();

 private:
#ifdef _WIN32
  struct TDirectory;                                         // an open directory with its pending change read
  std::map<std::string, std::unique_ptr<TDirectory>> dirs_;  // directory as given
#else
  int fd_ = -1;
  std::map<std::string, int> dirWatch_;  // directory as given -> watch descriptor
#endif
  std::set<std::string> files_;
};

// Live reload: off unless switched on by LiveReload(1) or by VT_LIVE_RELOAD=1
// in the environment. PollLiveReload (called by Flip) watches the sources of
// every cached resource and reloads those whose files changed.
void PollLiveReload();
