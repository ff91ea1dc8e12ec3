// Shared set-up for the model and scene-file tests: the engine modules the
// models layer needs, a fresh world per test, scratch folders and log capture.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/models/model.h"
#include "engine/scene/world.h"
#include "tests/common/log_capture.h"

namespace models_test {

// A fresh directory below the system temp dir, removed by the destructor.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  std::string File(const std::string& name) const { return (path / name).string(); }
  void Write(const std::string& name, const std::string& text) const;
  // Copies the build-time model folder ("m.gmf", "mlod1.gmf", "m.ini", "m.phy").
  void CopyModelFolder() const;
};

// Runs f and returns every log line it printed.
inline void ExpectNear(const TVec3& a, const TVec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TWorld* world = nullptr;
};

}  // namespace models_test
