/*
 * Maps the engine's path forms (plain paths, "abstract::" bare names, "zip::archive//entry" and
 * "incbin::" embedded names) to real files, and reads their bytes under a size cap.
 * RegisterAbstractPath scans directories recursively, including the entries of .pak archives, into
 * a lower-case bare-name index that AbstractPath looks up. ResolveFilePath makes a path absolute
 * and, off Windows, repairs letter case one component at a time. ReadFileBytes dispatches on the
 * scheme to ReadPlain, ReadZip or the embedded table; an abstract name is resolved first and then
 * read through the same function. ScriptReadPath and ScriptSavePath check names from scripts
 * against the registered roots and a save directory by following links, and TByteReader walks a
 * byte buffer little-endian, setting its failure flag and jumping to the end on any overrun.
 */
#include "engine/core/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/core/log.h"

#ifdef _WIN32
// No FIFOs to fear and nothing to exec; files are read as bytes, never as text.
constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
// Non-blocking so that a FIFO cannot stall the open.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

namespace {
// Index: lower-case bare name -> full path in the disk's real case.
std::unordered_map<std::string, std::string>& Index() {
  // Allocated once and never freed, so the table stays usable even while other statics are being
  // destroyed; the same holds for the two tables below.
  static auto* index = new std::unordered_map<std::string, std::string>;
  return *index;
}
// The directories registered so far, in order, as resolved on disk.
std::vector<std::string>& Directories() {
  static auto* dirs = new std::vector<std::string>;
  return *dirs;
}
// Embedded files keyed by EmbeddedKey, holding the bytes registered for each name.
std::unordered_map<std::string, std::vector<uint8_t>>& Embedded() {
  static auto* files = new std::unordered_map<std::string, std::vector<uint8_t>>;
  return *files;
}

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Scheme before the first "::" in lower case ("" when none) and the rest.
std::pair<std::string, std::string> SplitScheme(const std::string& path) {
  // Splits at the first "::". For example, "Zip::a.pak//x" gives {"zip", "a.pak//x"}, while "C:/x"
  // has no "::" and comes back whole with an empty scheme.
  size_t at = path.find("::");
  if (at == std::string::npos) return {"", path};
  return {ToLower(path.substr(0, at)), path.substr(at + 2)};
}

bool StatPath(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

// "incbin::Logo.png" and "logo.png" both give the key "logo.png"; any other scheme stays in the
// key, so "zip::A" gives "zip::a".
std::string EmbeddedKey(const std::string& name) {
  auto [scheme, rest] = SplitScheme(name);
  return ToLower(scheme == "incbin" ? rest : name);
}

// The real-case name of `name` inside directory `dir`, matched without case.
std::string MatchNoCase(const std::string& dir, const std::string& name) {
  // ListDirectory sorts its names, so when several entries differ only in case, the first in byte
  // order wins; an empty dir stands for the root.
  std::string want = ToLower(name);
  for (const std::string& entry : ListDirectory(dir.empty() ? "/" : dir))
    if (ToLower(entry) == want) return entry;
  return "";
}

void IndexArchive(const std::string& archivePath) {
  // Each entry with an extension is indexed under its lower-case bare name. Because this runs
  // after the archive itself was indexed, an entry overwrites any earlier file or entry with the
  // same bare name.
  unzFile zf = unzOpen64(archivePath.c_str());
  if (!zf) {
    AppLog("Failed to open archive \"" + archivePath + "\"", kLogWarning);
    return;
  }
  auto& index = Index();
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    unz_file_info64 info;
    char name[1024];
    // Names longer than the buffer are cut to 1023 bytes; any error stops the walk, keeping the
    // entries indexed so far.
    if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // size_filename is the full stored length, so it is bounded by what the buffer can actually
    // hold.
    std::string entry(name, std::min<size_t>(info.size_filename, sizeof name - 1));
    entry = Slashes(entry);
    // Directory entries have no extension and are not indexed.
    if (ExtractExt(entry).empty()) continue;
    // For example, "Data\Tex\Wall.PNG" in /g/a.pak is indexed as key "wall.png" with value
    // "zip::/g/a.pak//Data/Tex/Wall.PNG".
    index[ToLower(StripDir(entry))] = "zip::" + archivePath + "//" + entry;
  }
  unzClose(zf);
}

#ifdef _WIN32
// Windows has no inode numbers in stat: a directory is known by its name,
// which the file system compares without case.
using TDirIdentity = std::string;
TDirIdentity DirIdentity(const std::string& dir, const struct stat&) { return ToLower(dir); }
#else
using TDirIdentity = std::pair<dev_t, ino_t>;
TDirIdentity DirIdentity(const std::string&, const struct stat& st) { return {st.st_dev, st.st_ino}; }
#endif

// Depth-first over the sorted listing, so the order is repeatable. A later name with the same
// lower-case form overwrites an earlier one. stat follows links, so linked directories are entered
// too.
void Scan(const std::string& dir, std::set<TDirIdentity>& visited) {
  struct stat st;
  if (!StatPath(dir, &st) || !S_ISDIR(st.st_mode)) return;
  // A directory reached twice (a link that loops) is scanned once.
  if (!visited.insert(DirIdentity(dir, st)).second) return;
  auto& index = Index();
  for (const std::string& name : ListDirectory(dir)) {
    // Avoids a doubled slash when scanning the root.
    std::string full = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat es;
    // Dangling links, FIFOs and the like are skipped; the scan goes on.
    if (!StatPath(full, &es)) continue;
    if (S_ISREG(es.st_mode)) {
      index[ToLower(name)] = full;
      // A .pak is indexed under its own name and then has its entries added as well.
      if (ToLower(ExtractExt(name)) == "pak") IndexArchive(full);
    } else if (S_ISDIR(es.st_mode)) {
      Scan(full, visited);
    }
  }
}

std::string CapText(size_t maxBytes) { return "the cap of " + std::to_string(maxBytes) + " bytes"; }

void LogTooLarge(const std::string& path, size_t maxBytes) {
  AppLog("File " + Quote(path) + " is larger than " + CapText(maxBytes) + "; it is not read", kLogWarning);
}

// The path's case is repaired first, so a name that differs from the disk only in case is still
// read.
bool ReadPlain(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes) {
  std::string real = ResolveFilePath(path);
  if (real.empty()) return false;
  // Non-blocking so that a FIFO cannot stall the open; the type is checked on
  // the opened descriptor, so a file swapped after the check is no danger.
  int fd = ::open(real.c_str(), kReadFlags);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    AppLog("File " + Quote(real) + " is not a regular file (a directory, FIFO or device); it is not read", kLogWarning);
    ::close(fd);
    return false;
  }
  // st_size is signed; both the stated size and the bytes actually read are held to the cap.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    LogTooLarge(real, maxBytes);
    ::close(fd);
    return false;
  }
  // Only a hint: the loop below reads until end of file, whatever the stated size.
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // A file that grows while it is read still stops at the cap.
    if (out.size() + size_t(n) > maxBytes) {
      LogTooLarge(real, maxBytes);
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  // On failure out may hold a partial read; ReadFileBytes clears it.
  return ok;
}

// rest is "archive//entry" with forward slashes; the archive part gets its case repaired, and the
// entry is located without case.
bool ReadZip(const std::string& rest, std::vector<uint8_t>& out, size_t maxBytes) {
  size_t sep = rest.find("//");
  if (sep == std::string::npos) return false;
  std::string archive = ResolveFilePath(rest.substr(0, sep));
  std::string entry = rest.substr(sep + 2);
  if (archive.empty()) return false;
  unzFile zf = unzOpen64(archive.c_str());
  if (!zf) return false;
  bool ok = false;
  auto tooLarge = [&] {
    AppLog("Archive entry " + Quote(entry) + " in " + Quote(archive) + " is larger than " + CapText(maxBytes) +
               "; it is refused",
           kLogWarning);
  };
  // Case 2: entry names compared without case.
  unz_file_info64 info;
  if (unzLocateFile(zf, entry.c_str(), 2) == UNZ_OK &&
      unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
    if (info.uncompressed_size > maxBytes) {
      tooLarge();
    } else if (unzOpenCurrentFile(zf) == UNZ_OK) {
      uint8_t buf[65536];
      int n;
      bool capped = false;
      // The stored size may lie: inflating stops as soon as the cap is passed.
      while ((n = unzReadCurrentFile(zf, buf, sizeof buf)) > 0) {
        if (out.size() + size_t(n) > maxBytes) {
          capped = true;
          break;
        }
        out.insert(out.end(), buf, buf + n);
      }
      // Success needs the end of the entry (n == 0), not a negative error code, and no cut at the
      // cap.
      ok = !capped && n == 0;
      // Closing checks the CRC of what was read (meaningless after a cut).
      if (unzCloseCurrentFile(zf) != UNZ_OK && !capped) ok = false;
      if (capped)
        tooLarge();
      else if (!ok)
        AppLog("Corrupt archive entry \"" + entry + "\" in \"" + archive + "\"", kLogWarning);
    }
  }
  unzClose(zf);
  return ok;
}
}  // namespace

// ASCII only: bytes outside A–Z, including UTF-8 sequences, are left unchanged.
std::string ToLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Either slash counts; "a/b\c.txt" gives "c.txt".
std::string StripDir(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string ExtractDir(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? "" : path.substr(0, at);
}

// Looks only in the last component: "dir.v2/file" gives "", "x.tar.gz" gives "gz", and ".hidden"
// gives "hidden".
std::string ExtractExt(const std::string& path) {
  std::string name = StripDir(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// A dot before the last slash is not an extension: "a.b/c" is returned unchanged, while "a/b.c"
// gives "a/b".
std::string StripExt(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Works on the text alone, apart from reading the current directory; the file system is not
// checked. For example, with cwd /home/u, "../x/./y" gives "/home/x/y". A ".." at the root is
// dropped, so "/.." gives "/".
std::string AbsolutePath(const std::string& path) {
  std::string p = Slashes(path);
#ifdef _WIN32
  // The root is a drive ("c:"); "/x" is on the current directory's drive.
  char cwd[4096];
  std::string base = getcwd(cwd, sizeof cwd) ? Slashes(cwd) : "C:/";
  auto hasDrive = [](const std::string& s) {
    return s.size() >= 2 && std::isalpha((unsigned char)s[0]) && s[1] == ':';
  };
  std::string root = hasDrive(base) ? base.substr(0, 2) : "C:";
  if (hasDrive(p)) {
    root = p.substr(0, 2);
    p = p.substr(2);
    if (p.empty() || p[0] != '/') p = "/" + p;  // "c:x" taken from the drive's root
  } else if (p.empty() || p[0] != '/') {
    p = (hasDrive(base) ? base.substr(2) : base) + "/" + p;
  }
#else
  const std::string root;
  if (p.empty() || p[0] != '/') {
    char cwd[4096];
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    p = base + "/" + p;
  }
#endif
  std::vector<std::string> parts;
  size_t start = 0;
  // The condition uses <= so the part after the last slash is also taken; empty parts from "//"
  // are skipped.
  while (start <= p.size()) {
    size_t at = p.find('/', start);
    if (at == std::string::npos) at = p.size();
    std::string part = p.substr(start, at - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = at + 1;
  }
  std::string r = root;
  for (const std::string& part : parts) r += "/" + part;
  // When every part cancels out, the root itself is returned with a slash: "/" on POSIX, and "C:/"
  // for drive C on Windows.
  return r == root ? root + "/" : r;
}

// Returns "" for an empty name, a name holding NUL, or a path that does not exist. For example,
// "/Data/Tex" on a disk holding /data/tex: "/Data" fails stat, MatchNoCase lists "/" and finds
// "data", and then "/data/Tex" becomes "/data/tex".
std::string ResolveFilePath(const std::string& path) {
  if (path.empty() || HasNul(path)) return "";
  std::string abs = AbsolutePath(path);
  struct stat st;
  if (StatPath(abs, &st)) return abs;
#ifdef _WIN32
  return "";  // the file system already matched without case
#endif
  // Component by component, matching without case where the exact name misses.
  std::string cur;
  // Starts after the leading slash that AbsolutePath always gives on POSIX.
  size_t start = 1;
  while (start <= abs.size()) {
    size_t at = abs.find('/', start);
    if (at == std::string::npos) at = abs.size();
    std::string part = abs.substr(start, at - start);
    start = at + 1;
    if (part.empty()) continue;
    std::string next = cur + "/" + part;
    if (!StatPath(next, &st)) {
      std::string match = MatchNoCase(cur, part);
      if (match.empty()) return "";
      next = cur + "/" + match;
    }
    cur = next;
  }
  // cur is empty only when the path had no components.
  return cur.empty() ? "/" : cur;
}

// stat follows links; devices, FIFOs and sockets report None.
TFileType FileType(const std::string& path) {
  std::string real = ResolveFilePath(path);
  struct stat st;
  if (real.empty() || !StatPath(real, &st)) return TFileType::None;
  if (S_ISREG(st.st_mode)) return TFileType::File;
  if (S_ISDIR(st.st_mode)) return TFileType::Directory;
  return TFileType::None;
}

// Missing paths give 0 rather than an error.
std::time_t FileTime(const std::string& path) {
  std::string real = ResolveFilePath(path);
  struct stat st;
  if (real.empty() || !StatPath(real, &st)) return 0;
  return st.st_mtime;
}

// Sorted byte-wise; a directory that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Registering a directory again rescans it and overwrites its index entries, but its place in the
// list stays where it was first added.
void RegisterAbstractPath(const std::string& directory) {
  std::string dir = ResolveFilePath(directory);
  if (dir.empty()) return;
  std::set<TDirIdentity> visited;
  Scan(dir, visited);
  auto& dirs = Directories();
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
}

const std::vector<std::string>& RegisteredDirectories() { return Directories(); }

// Builds the text of a not-found message, naming where the lookup searched.
std::string SearchReport(const std::string& path) {
  auto [scheme, rest] = SplitScheme(path);
  if (scheme == "abstract") {
    const auto& dirs = Directories();
    const std::string name = "Looked for \"" + StripDir(Slashes(rest)) + "\"";
    if (dirs.empty()) return name + " but no directory is registered (RegisterAbstractPath, " + kDataDirVariable + ").";
    std::string list;
    for (const std::string& d : dirs) list += (list.empty() ? "" : ", ") + ("\"" + d + "\"");
    return name + " in the registered directories: " + list + ".";
  }
  // A plain path is shown absolute; other schemes are shown as given.
  if (scheme.empty()) return "Looked for \"" + AbsolutePath(path) + "\".";
  return "Looked for \"" + path + "\".";
}

// The environment variable wins over the installed location when it is set and non-empty. Returns
// the resolved directory, or "" with a warning.
std::string RegisterDataDirectory(const std::string& installed) {
  const char* chosen = std::getenv(kDataDirVariable);
  std::string dir = chosen && *chosen ? chosen : installed;
  if (dir.empty()) return "";
  std::string real = ResolveFilePath(dir);
  if (real.empty() || FileType(real) != TFileType::Directory) {
    AppLog("Data directory \"" + dir + "\" not found" +
               (chosen && *chosen ? std::string(" (") + kDataDirVariable + ")" : ""),
           kLogWarning);
    return "";
  }
  RegisterAbstractPath(real);
  return real;
}

// Gives a plain real path, a "zip::" path, an incbin name unchanged, or "" when nothing matches.
std::string AbstractPath(const std::string& path) {
  if (HasNul(path)) return "";
  // The hot case first, without building intermediate strings.
  constexpr std::string_view kScheme = "abstract", kPrefix = "abstract::";
  size_t sep = path.find("::");
  // The sep test means exactly eight characters come before "::". The key keeps any folder part,
  // so "abstract::Tex/Wall.png" looks up "tex/wall.png", which bare-name indexing never stores.
  if (sep == kScheme.size() && ToLower(path.substr(0, kScheme.size())) == kScheme) {
    std::string key(path.size() - kPrefix.size(), '\0');
    for (size_t i = kPrefix.size(); i < path.size(); ++i) {
      char c = path[i];
      key[i - kPrefix.size()] = c == '\\' ? '/' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    const auto& index = Index();
    auto it = index.find(key);
    return it == index.end() ? "" : it->second;
  }
  auto [scheme, rest] = SplitScheme(path);
  if (scheme.empty()) return ResolveFilePath(path);
  // The archive is made real when it exists and absolute otherwise; the entry name is kept as
  // given.
  if (scheme == "zip") {
    std::string r = Slashes(rest);
    size_t sep = r.find("//");
    if (sep == std::string::npos) return "";
    std::string archive = r.substr(0, sep);
    std::string real = ResolveFilePath(archive);
    return "zip::" + (real.empty() ? AbsolutePath(archive) : real) + "//" + r.substr(sep + 2);
  }
  if (scheme == "incbin") return path;
  // Other schemes are only normalised as text and are not checked against the disk.
  return ToLower(Slashes(path));
}

// Embedded files stay registered.
void ClearAbstractPaths() {
  Index().clear();
  Directories().clear();
}
size_t AbstractPathCount() { return Index().size(); }

// The bytes are copied, so the caller's buffer may be freed afterwards.
void RegisterEmbeddedFile(const std::string& name, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  RegisterEmbeddedFile(name, std::vector<uint8_t>(p, p + size));
}

// A second registration under the same key replaces the first.
void RegisterEmbeddedFile(const std::string& name, std::vector<uint8_t> bytes) {
  Embedded()[EmbeddedKey(name)] = std::move(bytes);
}

// The pointer points into the table; a later registration of the same key changes the bytes it
// sees.
const std::vector<uint8_t>* FindEmbeddedFile(const std::string& name) {
  auto& files = Embedded();
  auto it = files.find(EmbeddedKey(name));
  return it == files.end() ? nullptr : &it->second;
}

// An abstract name recurses once with the index value, which is always a plain or "zip::" path;
// unknown schemes fail.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes) {
  out.clear();
  auto [scheme, rest] = SplitScheme(path);
  bool ok = false;
  if (scheme.empty()) {
    ok = ReadPlain(path, out, maxBytes);
  } else if (scheme == "abstract") {
    std::string resolved = AbstractPath(path);
    ok = !resolved.empty() && ReadFileBytes(resolved, out, maxBytes);
  } else if (scheme == "zip") {
    ok = ReadZip(Slashes(rest), out, maxBytes);
  } else if (scheme == "incbin") {
    // Embedded files are part of the program and need no cap.
    if (const auto* bytes = FindEmbeddedFile(rest)) {
      out = *bytes;
      ok = true;
    }
  }
  // Callers never see a partial read after a failure.
  if (!ok) out.clear();
  return ok;
}

// The bytes are copied unchanged: no decoding is done, and NUL bytes are kept.
bool ReadFileText(const std::string& path, std::string& out, size_t maxBytes) {
  std::vector<uint8_t> bytes;
  bool ok = ReadFileBytes(path, bytes, maxBytes);
  out.assign(bytes.begin(), bytes.end());
  return ok;
}

// Each Line call consumes text up to and including one '\n' and drops a trailing '\r'.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, size_t maxBytes) {
  lines.clear();
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, maxBytes)) return false;
  TByteReader r(bytes);
  while (!r.Eof()) lines.push_back(r.Line());
  return true;
}

// Truncates or creates the file; it does not create missing directories, so fopen fails for them.
bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
  if (HasNul(path)) {
    AppLog("File name " + Quote(path.substr(0, path.find('\0'))) + "... holds a NUL; nothing is written", kLogWarning);
    return false;
  }
  std::string target = Slashes(path);
  // Write into the real-case directory when only its case differs.
  std::string dir = ExtractDir(target);
  if (!dir.empty()) {
    std::string realDir = ResolveFilePath(dir);
    // For example, writing "Save/Slot.dat" when the disk has "save/slot.dat" writes into that
    // existing file, not a second one differing only in case.
    if (!realDir.empty()) target = realDir + "/" + StripDir(target);
  }
  std::string existing = ResolveFilePath(target);
  if (!existing.empty()) target = existing;
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) return false;
  // Success needs every byte written and a clean close, since buffered write errors can first
  // appear at fclose.
  bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Only bytes below 0x20 and DEL count, so UTF-8 names pass.
bool HasControlCharacter(const std::string& path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

namespace {

// The path with every symbolic link followed; "" when it does not exist.
std::string RealPath(const std::string& path) {
  if (path.empty()) return "";
  // With a null buffer, realpath allocates the result, which is freed below.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string r = real;
  std::free(real);
  return r;
}

// Compares whole components: "/data2" is not below "/data", "/data" is below itself, and the root
// "/" holds everything.
bool Below(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The directories a script's reads may reach, as real paths.
std::vector<std::string> ReadRoots(const TScriptPathRules& rules) {
  std::vector<std::string> roots;
  for (const std::string& d : {rules.folder, rules.saveDirectory})
    if (std::string r = RealPath(d); !r.empty()) roots.push_back(r);
  for (const std::string& d : Directories())
    if (std::string r = RealPath(d); !r.empty()) roots.push_back(r);
  return roots;
}

bool InsideAny(const std::string& real, const std::vector<std::string>& roots) {
  for (const std::string& root : roots)
    if (Below(real, root)) return true;
  return false;
}

// A name that does not exist (yet): its nearest existing folder must be
// inside, and so must every file the loader may make of it by adding an
// extension (a font "name" is read as "name.dds" and "name.ini").
bool MissingInside(const std::string& abs, const std::vector<std::string>& roots) {
  std::string dir = ExtractDir(abs);
  while (!dir.empty() && ResolveFilePath(dir).empty()) dir = ExtractDir(dir);
  std::string realDir = RealPath(dir.empty() ? "/" : dir);
  if (realDir.empty() || !InsideAny(realDir, roots)) return false;
  // Only the folder the name lies in can hold such files.
  if (ExtractDir(abs) != dir) return true;
  // The stem comes from the name as given, so a match ignores case.
  const std::string stem = ToLower(StripDir(abs)) + ".";
  for (const std::string& entry : ListDirectory(realDir)) {
    if (ToLower(entry).compare(0, stem.size(), stem) != 0) continue;
    std::string real = RealPath(realDir + "/" + entry);
    if (!real.empty() && !InsideAny(real, roots)) return false;
  }
  return true;
}

constexpr const char* kOutside = "is outside the registered paths.";

}  // namespace

// Returns the path to hand to the loader, or "" with error set. incbin names are returned without
// checks.
std::string ScriptReadPath(const std::string& path, const TScriptPathRules& rules, std::string& error) {
  error.clear();
  if (HasControlCharacter(path)) {
    error = "holds a control character.";
    return "";
  }
  auto [scheme, rest] = SplitScheme(path);
  if (scheme == "incbin") return path;
  const std::vector<std::string> roots = ReadRoots(rules);
  if (scheme == "abstract") {
    // A name with a folder is never in the index.
    if (Slashes(rest).find('/') != std::string::npos) {
      error = kOutside;
      return "";
    }
    std::string found = AbstractPath(path);
    // A missing abstract name passes through so that the loader's own message names it.
    if (found.empty()) return path;  // the loader reports it missing
    std::string file = found;
    // For a zip result only the archive file is checked: "zip::/g/a.pak//x.png" checks "/g/a.pak".
    if (found.rfind("zip::", 0) == 0) file = found.substr(5, found.find("//", 5) - 5);
    std::string real = RealPath(file);
    if (real.empty() || !InsideAny(real, roots)) {
      error = kOutside;
      return "";
    }
    return path;
  }
  std::string entry;
  std::string name = Slashes(rest);
  if (scheme == "zip") {
    size_t sep = name.find("//");
    if (sep == std::string::npos) {
      error = kOutside;
      return "";
    }
    entry = name.substr(sep + 2);
    name = name.substr(0, sep);
  } else if (!scheme.empty()) {
    error = kOutside;
    return "";
  }
  if (name.empty()) {
    error = kOutside;
    return "";
  }
  std::vector<std::string> candidates;
  // A leading slash is absolute. Otherwise the script folder is tried first, then the registered
  // directories in order; any ".." is collapsed before the check.
  if (name[0] == '/') {
    candidates.push_back(AbsolutePath(name));
  } else {
    if (!rules.folder.empty()) candidates.push_back(AbsolutePath(rules.folder + "/" + name));
    for (const std::string& d : Directories()) candidates.push_back(AbsolutePath(d + "/" + name));
  }
  if (candidates.empty()) {
    error = kOutside;
    return "";
  }
  std::string chosen;
  // The first candidate that exists decides: if it lies outside the roots, the call fails instead
  // of trying the next candidate.
  for (const std::string& c : candidates) {
    std::string found = ResolveFilePath(c);
    if (found.empty()) continue;
    // Checked where the links lead; handed on as found, the way the loaders
    // key what they share.
    std::string real = RealPath(found);
    if (real.empty() || !InsideAny(real, roots)) {
      error = kOutside;
      return "";
    }
    chosen = found;
    break;
  }
  if (chosen.empty()) {
    // Nothing of that name: the loader reports the first place looked at.
    if (!MissingInside(candidates[0], roots)) {
      error = kOutside;
      return "";
    }
    chosen = candidates[0];
  }
  // The zip entry is added back unchanged after the checked archive path.
  return scheme == "zip" ? "zip::" + chosen + "//" + entry : chosen;
}

// Returns the real path to write, or "" with error set; the target must lie in an existing folder
// below the real save directory.
std::string ScriptSavePath(const std::string& path, const TScriptPathRules& rules, std::string& error) {
  error.clear();
  if (HasControlCharacter(path)) {
    error = "holds a control character.";
    return "";
  }
  const std::string saveReal = RealPath(rules.saveDirectory);
  if (saveReal.empty()) {
    error = "names a file to write, and this script has no save directory.";
    return "";
  }
  std::string name = Slashes(path);
  const std::string outside = "is outside the save directory \"" + saveReal + "\".";
  // Any scheme is refused; saves are plain files only.
  if (name.empty() || name.find("::") != std::string::npos) {
    error = outside;
    return "";
  }
  // A relative name is taken from the save directory. The text is checked against both the
  // directory as written and its real form, since an absolute name may use either.
  std::string abs = AbsolutePath(name[0] == '/' ? name : rules.saveDirectory + "/" + name);
  if (!Below(abs, AbsolutePath(rules.saveDirectory)) && !Below(abs, saveReal)) {
    error = outside;
    return "";
  }
  // The parent folder must exist, and its real path, with links followed, must lie below the save
  // directory.
  std::string dir = RealPath(ResolveFilePath(ExtractDir(abs)));
  if (dir.empty()) {
    error = "is in a folder that does not exist.";
    return "";
  }
  if (!Below(dir, saveReal)) {
    error = outside;
    return "";
  }
  // Keep the case of a file that is there already.
  std::string file = StripDir(abs);
  if (std::string match = MatchNoCase(dir, file); !match.empty()) file = match;
  std::string target = dir + "/" + file;
  struct stat st;
  // lstat does not follow links, so an existing link is refused even when it points inside; a file
  // that does not exist yet is accepted.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = S_ISLNK(st.st_mode) ? "is a symbolic link." : "is not a regular file.";
    return "";
  }
  // The save directory itself is never returned as a file to write.
  if (target == saveReal) {
    error = outside;
    return "";
  }
  return target;
}

// Little-endian: the low byte comes first.
void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  AppendU16(out, static_cast<uint16_t>(v));
  AppendU16(out, static_cast<uint16_t>(v >> 16));
}

// ---- TByteReader ----------------------------------------------------------------

bool TByteReader::Seek(size_t pos) {
  // Seeking to exactly size_ is allowed; beyond that the reader fails and parks at the end.
  if (pos > size_) {
    failed_ = true;
    pos_ = size_;
    return false;
  }
  pos_ = pos;
  return true;
}

bool TByteReader::Skip(size_t n) {
  if (n > Remaining()) {
    failed_ = true;
    pos_ = size_;
    return false;
  }
  pos_ += n;
  return true;
}

// On an overrun nothing is copied, out is zero-filled and the position jumps to the end, so later
// reads fail too.
bool TByteReader::Read(void* out, size_t n) {
  if (n > Remaining()) {
    std::memset(out, 0, n);
    failed_ = true;
    pos_ = size_;
    return false;
  }
  if (n) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return true;
}

// An overrun yields 0 here and in the wider reads below, thanks to Read's zero-fill.
uint8_t TByteReader::U8() {
  uint8_t v;
  Read(&v, 1);
  return v;
}

uint16_t TByteReader::U16() {
  uint8_t b[2];
  Read(b, 2);
  // For example, bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TByteReader::U32() {
  uint8_t b[4];
  Read(b, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// Same bits read as two's complement: 0xFFFFFFFF gives -1.
int32_t TByteReader::I32() { return static_cast<int32_t>(U32()); }

// The four bytes are copied bit for bit into a float, with no conversion.
float TByteReader::F32() {
  uint32_t u = U32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::string TByteReader::Str(size_t n) {
  if (n > Remaining()) {
    failed_ = true;
    pos_ = size_;
    return "";
  }
  std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return s;
}

// The terminator is consumed but not returned; without one the reader fails and yields "". A NUL
// right at the position yields an empty string.
std::string TByteReader::CStr() {
  const void* nul = Remaining() ? std::memchr(data_ + pos_, 0, Remaining()) : nullptr;
  if (!nul) {
    failed_ = true;
    pos_ = size_;
    return "";
  }
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_ + pos_));
  std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n + 1;
  return s;
}

// Never sets the failure flag: at the end it returns "". Only a '\r' right before the '\n' is
// dropped.
std::string TByteReader::Line() {
  size_t end = pos_;
  while (end < size_ && data_[end] != '\n') ++end;
  std::string s(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
  pos_ = end < size_ ? end + 1 : size_;
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}
