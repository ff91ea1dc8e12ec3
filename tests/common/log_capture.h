// What the engine logged while a piece of test code ran (the log goes to
// standard output), and how often a text occurs in it.
#pragma once
#include <gtest/gtest.h>

#include <string>

template <class F>
std::string CaptureLog(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

inline int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}
