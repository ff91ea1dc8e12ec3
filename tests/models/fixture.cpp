/*
 * Scratch folders and the per-test world: ScratchDir makes a randomly named temp folder and
 * deletes it with its contents when destroyed; ModelTest creates a world per test, then frees it
 * and resets model detail to 0.
 */
#include "tests/models/fixture.h"

#include <fstream>
#include <random>

namespace models_test {

ScratchDir::ScratchDir() {
  std::random_device rd;
  path = std::filesystem::temp_directory_path() / ("vt_models_" + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload stops a failed removal from throwing.
  std::filesystem::remove_all(path, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(path / name, std::ios::binary) << text;
}

void ScratchDir::CopyModelFolder() const {
  for (const char* f : {"m.gmf", "mlod1.gmf", "m.ini", "m.phy"})
    std::filesystem::copy_file(std::filesystem::path(VT_TEST_MODEL_DIR) / f, path / f);
}

void ModelTest::SetUp() {
  world = CreateWorld();
  ASSERT_NE(world, nullptr);
}

void ModelTest::TearDown() {
  FreeWorld(world);
  ModelDetail(0);
}

}  // namespace models_test
