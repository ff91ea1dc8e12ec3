/*
 * Routes log lines to the console and to a log file named after the executable. Text written to
 * std::cout gathers in LogStreamBuf until a newline, then goes through WriteLine, which holds a
 * mutex, echoes to stdout and appends to the file, opening it on the first line. InstallLogStream
 * swaps cout's buffer and installs a terminate handler that flushes the log, prints the escaping
 * exception's message and exits with 255.
 */
#include "engine/core/log.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "engine/core/executable.h"
#include "engine/core/module.h"

namespace {
struct LogState {
  std::mutex mutex;
  std::FILE* logstream = nullptr;
  bool writestreamopenfailed = false;
  bool logFileEnabled = true;  // on from the start; nothing turns it off
};

LogState& State() {
  static LogState* state = new LogState;  // lives until the process ends
  return *state;
}

// std::cout's buffer once the engine starts: whole lines go through the log.
class LogStreamBuf : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    // EOF is not a character; not_eof reports success to the stream.
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    if (ch == '\n') {
      TLogStream::WriteLine(pending_);
      pending_.clear();
    } else {
      // Text after the last newline waits here and is written only when a newline arrives.
      pending_.push_back(static_cast<char>(ch));
    }
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Each character goes through overflow, so lines split across several writes join correctly.
    for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
    return n;
  }

 private:
  std::string pending_;
};

[[noreturn]] void OnTerminate() {
  std::string message = "Unhandled exception";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrowing the current exception is how its message is read; other exception types keep
      // the default text.
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      message = x.what();
    } catch (...) {
    }
  }
  // _Exit skips destructors and atexit handlers, so the buffers are flushed by hand first.
  TLogStream::Flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Exit code -1, which the system reports as 255.
  std::_Exit(255);
}
}  // namespace

std::string ExecutablePath() {
#ifdef _WIN32
  std::wstring wide(MAX_PATH, L'\0');
  DWORD len;
  // GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles until the
  // path fits or reaches 32768 characters; a result still truncated gives "".
  while ((len = GetModuleFileNameW(nullptr, wide.data(), DWORD(wide.size()))) >= wide.size() && wide.size() < 32768)
    wide.resize(wide.size() * 2);
  if (len == 0 || len >= wide.size()) return "";
  // The first call measures the UTF-8 length, the second fills the string.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(len), nullptr, 0, nullptr, nullptr);
  std::string path(size_t(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(len), path.data(), n, nullptr, nullptr);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
#else
  char buf[4096];
  // readlink adds no terminator, so the string is built from its returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
#endif
}

std::string TLogStream::LogFileNameFor(const std::string& exePath) {
  size_t slash = exePath.find_last_of("/\\");
  // Either separator is accepted: C:\g\a.b.c and /g/a.b.c both give a.log.
  std::string name = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + ".log";
}

void TLogStream::WriteLine(const std::string& line) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (!s.logFileEnabled) return;
  if (!s.logstream) {
    // A failed open is remembered, so later lines reach the console only and the open is not
    // retried.
    if (s.writestreamopenfailed) return;
    // The name has no directory, so the file lands in the working directory; "wb" empties an
    // earlier log and keeps the CR LF ends exact.
    s.logstream = std::fopen(LogFileNameFor(ExecutablePath()).c_str(), "wb");
    if (!s.logstream) {
      s.writestreamopenfailed = true;
      return;
    }
  }
  std::fwrite(line.data(), 1, line.size(), s.logstream);
  std::fwrite("\r\n", 1, 2, s.logstream);
  // Each line reaches the file at once, so a crash keeps the lines before it.
  std::fflush(s.logstream);
}

void TLogStream::Flush() {
  std::fflush(stdout);
  LogState& s = State();
  if (s.logstream) std::fflush(s.logstream);
}

void Print(const std::string& text) { TLogStream::WriteLine(text); }

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

void AppLog(const std::string& text, int flags) {
  std::string line = text;
  if (flags & kLogWarning) line = "Warning: " + line;
  // The error prefix goes on last, so both flags give "Error: Warning: text"; the line is printed
  // before the exception is raised.
  if (flags & kLogError) line = "Error: " + line;
  Print(line);
  if (flags & kLogError) RuntimeError(line);
}

void RuntimeError(const std::string& message) { throw TRuntimeException(message); }

void InstallLogStream() {
  // The engine starts from a static constructor, possibly before the
  // standard streams exist; this makes sure they do.
  static std::ios_base::Init streamsReady;
  static LogStreamBuf* buf = new LogStreamBuf;
  // Text in cout's old buffer goes out before the swap; the new buffer is never deleted, so cout
  // stays usable to the end.
  std::cout.flush();
  std::cout.rdbuf(buf);
  std::set_terminate(OnTerminate);
}
