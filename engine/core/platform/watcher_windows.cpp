// TFileWatcher on Windows: one directory handle per watched directory with an
// overlapped ReadDirectoryChangesW always pending, collected without waiting.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/platform/watcher.h"

namespace {

// Takes the text before the last slash or backslash, e.g. "shaders/x.glsl" gives "shaders", a bare
// "x.glsl" gives "." and "/x.glsl" gives "/". This string is the key of dirs_, and Changed
// compares against it, so two spellings of one directory get separate handles.
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A UTF-8 byte never makes more than one UTF-16 unit, so a buffer of s.size() units is always big
// enough; a failed conversion returns 0 and leaves the string empty.
std::wstring Wide(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
  w.resize(size_t(std::max(n, 0)));
  return w;
}

// The file system does not tell case apart; neither does the match.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// What a save looks like: a write, or a file renamed or created under the name.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE;

}  // namespace

// The kernel writes FILE_NOTIFY_INFORMATION records into buffer while a read is pending;
// alignas(DWORD) lets Changed read them in place through a cast.
struct TFileWatcher::TDirectory {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  alignas(DWORD) char buffer[16384];
  bool pending = false;

  ~TDirectory() {
    if (handle != INVALID_HANDLE_VALUE) {
      // The pending read is cancelled, then waited for, before buffer and overlapped are freed,
      // because the kernel may still be writing into them; the event is closed last since the wait
      // uses it.
      CancelIo(handle);
      if (pending) {
        DWORD n;
        GetOverlappedResult(handle, &overlapped, &n, TRUE);
      }
      CloseHandle(handle);
    }
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  }
  bool Arm() {
    // FALSE watches only the directory itself, not its subdirectories; pending records whether a
    // read is outstanding, and Changed stops polling a directory once it is false.
    pending =
        ReadDirectoryChangesW(handle, buffer, sizeof buffer, FALSE, kNotifyFilter, nullptr, &overlapped, nullptr) != 0;
    return pending;
  }
};

TFileWatcher::TFileWatcher() = default;
TFileWatcher::~TFileWatcher() = default;

bool TFileWatcher::Ok() const { return true; }

bool TFileWatcher::Watch(const std::string& path) {
  // A path already watched returns true at once; the error_code overload returns false instead of
  // throwing for a path that cannot be checked.
  if (files_.count(path)) return true;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec)) return false;
  const std::string dir = DirOf(path);
  if (!dirs_.count(dir)) {
    auto d = std::make_unique<TDirectory>();
    d->handle =
        CreateFileW(Wide(dir).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    // The event is manual-reset, so Changed must reset it before arming the next read.
    d->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // On any failure d goes out of scope and its destructor closes whatever was opened; pending is
    // false then, so it does not wait.
    if (d->handle == INVALID_HANDLE_VALUE || !d->overlapped.hEvent || !d->Arm()) {
      AppLog("Cannot watch " + Quote(dir) + " for changes (error " + std::to_string(GetLastError()) + ")", kLogWarning);
      return false;
    }
    dirs_[dir] = std::move(d);
  }
  files_.insert(path);
  return true;
}

std::vector<std::string> TFileWatcher::Changed() {
  std::set<std::string> changed;
  for (auto& [dir, d] : dirs_) {
    DWORD n = 0;
    // FALSE makes GetOverlappedResult fail while the read is still pending instead of waiting; the
    // loop keeps going while re-armed reads complete at once with changes already queued.
    while (d->pending && GetOverlappedResult(d->handle, &d->overlapped, &n, FALSE)) {
      std::vector<std::wstring> names;
      bool overflow = n == 0;  // too many changes for the buffer: any file may have changed
      for (DWORD at = 0; n > 0;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(d->buffer + at);
        // Removals and the old name of a rename are ignored: a deleted file counts as changed only
        // when something takes its name again.
        if (info->Action == FILE_ACTION_MODIFIED || info->Action == FILE_ACTION_ADDED ||
            info->Action == FILE_ACTION_RENAMED_NEW_NAME)
          names.emplace_back(info->FileName, info->FileNameLength / sizeof(WCHAR));
        if (!info->NextEntryOffset) break;
        at += info->NextEntryOffset;
      }
      for (const std::string& f : files_) {
        if (DirOf(f) != dir) continue;
        const std::wstring name = Wide(NameOf(f));
        if (overflow || std::any_of(names.begin(), names.end(), [&](const auto& x) { return SameName(x, name); }))
          changed.insert(f);
      }
      // If Arm fails, pending stays false, so later calls skip this directory.
      ResetEvent(d->overlapped.hEvent);
      if (!d->Arm()) break;
    }
  }
  return {changed.begin(), changed.end()};
}
