// Files watched for changes on disk (inotify), and the live reload of the
// resource cache built on it: shader, material and texture files that change
// are read again at the next Flip, so a running program shows an edit at once.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class TFileWatcher {
 public:
  TFileWatcher();  // a non-blocking inotify instance
  ~TFileWatcher();
  TFileWatcher(const TFileWatcher&) = delete;
  TFileWatcher& operator=(const TFileWatcher&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // Watches a regular file through its directory, so a save that replaces the
  // file (write to a temporary, rename over) counts as a change like one that
  // rewrites it. False for what is not a file on disk (an archive entry).
  bool Watch(const std::string& path);
  // The watched files that changed since the last call, each once; never waits.
  std::vector<std::string> Changed();

 private:
  int fd_ = -1;
  std::map<std::string, int> dirWatch_;  // directory as given -> watch descriptor
  std::set<std::string> files_;
};

// Live reload: off unless switched on by LiveReload(1) or by VT_LIVE_RELOAD=1
// in the environment. PollLiveReload (called by Flip) watches the sources of
// every cached resource and reloads those whose files changed.
void PollLiveReload();
