#pragma once
// Renders what the listener hears through OpenAL Soft's loopback device, so
// sound tests check real mixed samples without sound hardware.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/sound.h"
#include "engine/scene/world.h"
#include "engine/sound/listener.h"
#include "engine/sound/module.h"
#include "engine/sound/source.h"
#include "tests/audio/sound_fixtures.h"
#include "tests/common/log_capture.h"

inline constexpr int kRate = 48000;

struct TLevels {
  double left = 0, right = 0;
};

class Rendered : public ::testing::Test {
 protected:
  void SetUp() override {
    StopOpenAL();
    ASSERT_TRUE(OpenAudioLoopback(kRate));
    RegisterSoundWithScene();
    dir = std::filesystem::temp_directory_path() / ("vt_sound_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (world) FreeWorld(world);
    StopOpenAL();
    std::filesystem::remove_all(dir);
  }
  // A mono 16-bit sound of the given samples, loaded through LoadSound.
  TSound* Sound(const std::string& name, const std::vector<float>& samples, int channels = 1) {
    const std::string path = (dir / name).string();
    soundfix::WriteFile(path, soundfix::Wav(samples, channels, 16, kRate));
    return LoadSound(path);
  }
  std::vector<float> Render(int frames) {
    std::vector<float> out(2 * size_t(frames));
    RenderAudio(out.data(), frames);
    return out;
  }
  // RMS of each channel over `frames` frames, after `settle` frames that let
  // OpenAL's gain ramps finish.
  TLevels Levels(int frames, int settle = 2048) {
    Render(settle);
    std::vector<float> s = Render(frames);
    TLevels l;
    for (int i = 0; i < frames; ++i) {
      l.left += double(s[2 * size_t(i)]) * s[2 * size_t(i)];
      l.right += double(s[2 * size_t(i) + 1]) * s[2 * size_t(i) + 1];
    }
    l.left = std::sqrt(l.left / frames);
    l.right = std::sqrt(l.right / frames);
    return l;
  }
  std::filesystem::path dir;
  TWorld* world = nullptr;
};
