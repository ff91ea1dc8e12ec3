/*
 * Reads, checks and writes the position file, and supplies the file helpers the move record
 * shares. A load reads a capped regular file whole, splits it into lines, parses fixed line
 * indexes and validates the result before the caller sees it. Each piece takes five value lines
 * and a dash separator, followed by the side to move, every line ending in CR LF. Saves go through
 * ReplaceFileAtomically.
 */
#include "game/position_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include "engine/core/platform/os.h"

// No FIFOs to fear and no exec to survive; bytes are read as they are.
constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
// O_CLOEXEC keeps the descriptor out of any program started by exec.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

int ParsePositionValue(std::string_view line) {
  size_t i = 0;
  // Leading blanks and one sign are taken, then digits up to the first non-digit. A line with no
  // digits gives 0.
  while (i < line.size() &&
         (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  long long value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    // Saturate rather than overflow on absurdly long digit runs.
    if (value < 1000000000LL) value = value * 10 + (line[i] - '0');
    ++i;
  }
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int>(negative ? -value : value);
}

std::vector<std::string> SplitPositionLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : bytes) {
    // CR is dropped wherever it stands, so CR LF and LF files split alike. Empty lines between
    // others are kept.
    if (c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
    } else if (c != '\r') {
      current.push_back(c);
    }
  }
  // A last line without LF is kept only if it is not empty, so a trailing LF adds no empty line.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

TPosition ParsePosition(const std::vector<std::string>& lines) {
  TPosition pos;
  // Lines past the end read as 0, and ValidatePosition rejects the short file by its line count.
  auto value = [&](size_t index) { return index < lines.size() ? ParsePositionValue(lines[index]) : 0; };
  // Index 6*k+5, the separator line of each block, is never read, so its content does not matter.
  for (size_t k = 0; k < pos.pieces.size(); ++k) {
    TPieceRecord& p = pos.pieces[k];
    p.typ = value(6 * k + 0);
    p.x = value(6 * k + 1);
    p.y = value(6 * k + 2);
    p.team = value(6 * k + 3);
    p.exist = value(6 * k + 4);
  }
  pos.dran = value(192);
  return pos;
}

bool ValidatePosition(const std::vector<std::string>& lines, const TPosition& pos, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (lines.size() < static_cast<size_t>(kPositionLines))
    return fail("only " + std::to_string(lines.size()) + " of " + std::to_string(kPositionLines) + " lines");
  for (size_t k = 0; k < pos.pieces.size(); ++k) {
    const TPieceRecord& p = pos.pieces[k];
    const std::string piece = "piece " + std::to_string(k + 1) + ": ";
    if (p.typ < 1 || p.typ > 6) return fail(piece + "kind " + std::to_string(p.typ) + " is not 1..6");
    if (p.team != 1 && p.team != 2) return fail(piece + "team " + std::to_string(p.team) + " is not 1 or 2");
    if (p.exist != 0 && p.exist != 1) return fail(piece + "exist " + std::to_string(p.exist) + " is not 0 or 1");
    // A piece that is gone may have 0 for x and y. One that exists needs both in 1..8, so exist 0
    // at (0,0) passes and exist 1 at (0,5) fails.
    const int lo = p.exist ? 1 : 0;
    if (p.x < lo || p.x > 8 || p.y < lo || p.y > 8)
      return fail(piece + "square " + std::to_string(p.x) + "," + std::to_string(p.y) + " is off the board");
  }
  if (pos.dran != 1 && pos.dran != 2) return fail("side to move " + std::to_string(pos.dran) + " is not 1 or 2");
  return true;
}

std::string FormatPosition(const TPosition& pos) {
  std::string out;
  out.reserve(2800);
  auto line = [&](const std::string& text) {
    out += text;
    out += "\r\n";
  };
  const std::string separator(70, '-');
  for (const TPieceRecord& p : pos.pieces) {
    line(std::to_string(p.typ));
    line(std::to_string(p.x));
    line(std::to_string(p.y));
    line(std::to_string(p.team));
    line(std::to_string(p.exist));
    line(separator);
  }
  line(std::to_string(pos.dran));
  return out;
}

// Lets backslash paths such as "DATA\Moves.txt" open on POSIX, where a backslash is an ordinary
// name character. Windows accepts either slash.
std::string NativeGamePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

TLoadResult ReadSmallFile(const std::string& path, long cap, std::string& out, std::string* why) {
  auto result = [&](TLoadResult r, const std::string& text) {
    if (why) *why = text;
    return r;
  };
  // Non-blocking, so a FIFO in the file's place cannot stall the start-up.
  const int fd = ::open(NativeGamePath(path).c_str(), kReadFlags);
  if (fd < 0) {
    // A missing file gets its own result so callers can tell "no file yet" from a broken one.
    if (errno == ENOENT) return result(TLoadResult::Missing, "file not found");
    return result(TLoadResult::Unreadable, std::string("cannot be read: ") + std::strerror(errno));
  }
  struct stat st;
  // Directories, devices and FIFOs are refused before any read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return result(TLoadResult::Unreadable, "not a regular file");
  }
  const std::string tooLarge = "larger than the cap of " + std::to_string(cap) + " bytes";
  // The fstat size is checked first, so an oversized file is never read.
  if (st.st_size > cap) {
    ::close(fd);
    return result(TLoadResult::Unreadable, tooLarge);
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      return result(TLoadResult::Unreadable, "cannot be read: " + err);
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    // A file that keeps growing while it is read is cut off too.
    if (bytes.size() > size_t(cap)) {
      ::close(fd);
      return result(TLoadResult::Unreadable, tooLarge);
    }
  }
  ::close(fd);
  out = std::move(bytes);
  return TLoadResult::Ok;
}

TLoadResult LoadPositionFile(const std::string& path, TPosition& out, std::string* why) {
  std::string bytes;
  const TLoadResult read = ReadSmallFile(path, kMaxPositionBytes, bytes, why);
  if (read != TLoadResult::Ok) return read;
  const std::vector<std::string> lines = SplitPositionLines(bytes);
  TPosition pos = ParsePosition(lines);
  // out keeps its old value when validation fails.
  if (!ValidatePosition(lines, pos, why)) return TLoadResult::Invalid;
  out = pos;
  return TLoadResult::Ok;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, std::string* why) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  const fs::path target(NativeGamePath(path));
  std::error_code ec;
  if (target.has_parent_path()) {
    // Missing parent directories are made first, so the first write of "DATA\Moves.txt" can create
    // DATA.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("cannot create directory " + target.parent_path().string() + ": " + ec.message());
  }
#ifdef _WIN32
  return vtplatform::ReplaceFileDurably(target.string(), bytes, why);
#else
  // The temporary file sits beside the target, so the rename stays within one file system.
  const fs::path temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create " + temp.string() + ": " + std::strerror(errno));
  size_t written = 0;
  // write may take fewer bytes than asked, so it loops until all are written, retrying on EINTR.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot write " + temp.string() + ": " + err);
    }
    written += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // errno is saved before close, which may change it. The fsync error is reported in preference to
  // the close error.
  const int syncErr = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const std::string err = std::strerror(synced ? errno : syncErr);
    ::unlink(temp.c_str());
    return fail("cannot flush " + temp.string() + ": " + err);
  }
  // rename replaces the target in one step, so a reader sees either the old file or the new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail("cannot replace " + target.string() + ": " + err);
  }
  // The rename lives in the directory: sync it too, or a power loss can bring
  // the old file back.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a false return here still leaves the new contents under
  // the target's name.
  if (dfd < 0 || ::fsync(dfd) != 0) {
    const std::string err = std::strerror(errno);
    if (dfd >= 0) ::close(dfd);
    return fail("cannot flush directory " + dir.string() + ": " + err);
  }
  ::close(dfd);
  return true;
#endif
}

bool SavePositionFile(const std::string& path, const TPosition& pos, std::string* why) {
  return ReplaceFileAtomically(path, FormatPosition(pos), why);
}
