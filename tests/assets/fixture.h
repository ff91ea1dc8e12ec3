// Shared set-up for the asset tests: engine modules, a hidden GL window with
// GLEW, a current world, a scratch directory and log capture.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/paths.h"
#include "tests/common/log_capture.h"

namespace assets_test {

// Opens the hidden window and the world once per process; true when GL works.
bool EnsureEngine();
bool HaveGL();

// A fresh directory below the system temp dir, removed by the destructor.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  std::string File(const std::string& name) const { return (path / name).string(); }
  void Write(const std::string& name, const std::string& text) const;
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
};

// Runs f and returns every log line it printed.
}  // namespace assets_test

#define REQUIRE_GL()                                                            \
  do {                                                                          \
    ASSERT_TRUE(assets_test::HaveGL()) << "no OpenGL context (run under Xvfb)"; \
  } while (0)
