// The application log and the run-time error path.
//
// Every line goes to the console and to a log file in the working directory
// named after the executable up to its first "." (a.b.c -> a.log), with CR LF
// line ends. Each line is flushed at once so a crash keeps what explains it.
#pragma once

#include <stdexcept>
#include <string>

enum : int {
  kLogWarning = 1,  // "Warning: " in front
  kLogError = 2,    // "Error: " in front, then a run-time error is raised
};

#include "engine/core/commands.h"  // AppLog, Print
// `text` in double quotes, as log lines show paths and names.
std::string Quote(const std::string& text);

// The run-time error. Nothing in the engine catches it: when it leaves the
// program, its message goes to standard error and the process ends with
// exit code -1 (255).
class TRuntimeException : public std::runtime_error {
 public:
  explicit TRuntimeException(const std::string& message) : std::runtime_error(message) {}
};
[[noreturn]] void RuntimeError(const std::string& message);

// The log stream object: installed as standard output's buffer by
// CoreModuleInit, so std::cout lines reach the log file too.
class TLogStream {
 public:
  // Writes one line (without its line end) to the console and the log file.
  static void WriteLine(const std::string& line);
  // The log file name for an executable path: base name up to its first ".",
  // plus ".log".
  static std::string LogFileNameFor(const std::string& exePath);
  // Flushes console and file (the error path calls it before the exit).
  static void Flush();
};
