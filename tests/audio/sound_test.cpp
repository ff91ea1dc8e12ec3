/*
 * Checks sound decoding and loading. DecodeSound turns in-memory WAV and Ogg bytes from the
 * fixtures into a TSoundData, or fails with an error string. LoadSound reads files written into a
 * per-test directory into OpenAL buffers. Loaded sounds are handles that share one reference per
 * resolved path; that reference holds the buffer and a refcount and is kept in a registry. The
 * tests follow that registry, the load and delete log lines, and what StopOpenAL leaves behind.
 */
#include <gtest/gtest.h>

#include <AL/al.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/sound.h"
#include "engine/core/paths.h"
#include "tests/audio/sound_fixtures.h"
#include "tests/common/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace soundfix;

// SetUp makes a directory unique to this process and test and opens audio; TearDown stops OpenAL,
// which empties the sound registry, then clears the abstract paths and deletes the files.
class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vt_sound_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    OpenAudio();
  }
  void TearDown() override {
    StopOpenAL();
    ClearAbstractPaths();
    fs::remove_all(dir);
  }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir / name).string();
    WriteFile(path, bytes);
    return path;
  }
  fs::path dir;
};

TEST(SoundDecode, WavFormatsKeepEverySample) {
  struct Case {
    int channels, bits;
    bool big;
  } cases[] = {{1, 8, false}, {2, 8, false}, {1, 16, false}, {2, 16, false}, {2, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit" + (c.big ? " RIFX" : ""));
    std::vector<float> samples = Tone(1000, 22050, 440, 0.5f, c.channels);
    // Pinning the first sample to -1 gives a value whose encoded bytes are known for each depth;
    // the rest of the samples stay a 440 Hz sine.
    samples[0] = -1.0f;  // a known first sample
    std::vector<uint8_t> bytes = Wav(samples, c.channels, c.bits, 22050, c.big);
    TSoundData d;
    std::string error;
    ASSERT_TRUE(DecodeSound(bytes.data(), bytes.size(), d, error)) << error;
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.rate, 22050);
    EXPECT_EQ(d.Frames(), 1000u);
    if (c.bits == 8) {
      EXPECT_EQ(d.samples[0], 1);  // 128 - 127
    } else {
      EXPECT_EQ(d.samples[0], 0x01);  // -32767 little-endian, whatever the file's order
      EXPECT_EQ(d.samples[1], 0x80);
    }
  }
}

TEST(SoundDecode, OggToneDecodesToItsExactLength) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    // Half a second at 44100 Hz is 22050 frames, and the decoded frame count must match it
    // exactly.
    std::vector<float> tone = Tone(22050, 44100, 440, 0.5f, channels);
    std::vector<uint8_t> bytes = Ogg(tone, channels, 44100);
    TSoundData d;
    std::string error;
    ASSERT_TRUE(DecodeSound(bytes.data(), bytes.size(), d, error)) << error;
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.bits, 16);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.Frames(), 22050u);
    // Lossy, but the tone survives: compare the decoded middle with the source.
    double err = 0, ref = 0;
    const auto* pcm = reinterpret_cast<const int16_t*>(d.samples.data());
    // The indices count interleaved samples, so the window of frames 5000 to 17000 is scaled by
    // the channel count; the error energy must stay under 1% of the tone energy.
    for (size_t i = 5000 * size_t(channels); i < 17000 * size_t(channels); ++i) {
      double v = pcm[i] / 32768.0;
      err += (v - tone[i]) * (v - tone[i]);
      ref += tone[i] * tone[i];
    }
    EXPECT_LT(err / ref, 0.01);
  }
}

TEST(SoundDecode, MalformedFilesAreRefusedWithAReason) {
  std::vector<uint8_t> wav = Wav(Tone(400, 8000, 300, 0.5f), 1, 16, 8000);
  std::vector<uint8_t> ogg = Ogg(Tone(8000, 8000, 300, 0.5f), 1, 8000);
  auto patched = [](std::vector<uint8_t> b, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + ptrdiff_t(at));
    return b;
  };
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  std::vector<uint8_t> garbledOgg = ogg;
  // Every seventh byte of the middle third is flipped with 0x5A, while the first and last thirds
  // stay intact.
  for (size_t i = ogg.size() / 3; i < ogg.size() * 2 / 3; i += 7) garbledOgg[i] ^= 0x5A;
  std::vector<uint8_t> oggWithTail = ogg;
  oggWithTail.insert(oggWithTail.end(), {'j', 'u', 'n', 'k'});
  // The patch offsets follow the 44-byte WAV header: 8 is the WAVE id, 12 the first chunk id
  // (renamed data, so data comes before fmt), 20 the format tag (2 instead of PCM's 1), 22
  // channels, 24 rate, 34 bits, and 40 the data length, where F0 FF FF FF claims far more samples
  // than the file holds.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "unknown"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "unknown"},
      {"RIFF header only", cut(wav, 12), "truncated"},
      {"WAV cut in its samples", cut(wav, wav.size() - 100), "truncated"},
      {"WAV data length past 4 GiB", patched(wav, 40, {0xF0, 0xFF, 0xFF, 0xFF}), "truncated"},
      {"WAV 24-bit", patched(wav, 34, {24, 0}), "unsupported"},
      {"WAV 3 channels", patched(wav, 22, {3, 0}), "unsupported"},
      {"WAV ADPCM", patched(wav, 20, {2, 0}), "unsupported"},
      {"WAV rate 0", patched(wav, 24, {0, 0, 0, 0}), "unsupported"},
      {"WAV data before format", patched(wav, 12, {'d', 'a', 't', 'a'}), "garbled"},
      {"WAV not WAVE", patched(wav, 8, {'A', 'V', 'I', ' '}), "not a WAV"},
      {"Ogg cut in half", cut(ogg, ogg.size() / 2), "truncated"},
      {"Ogg headers only", cut(ogg, 200), "truncated"},
      {"Ogg garbled in the middle", garbledOgg, "garbled"},
      {"Ogg with trailing bytes", oggWithTail, "truncated"},
      {"Ogg capture only", {'O', 'g', 'g', 'S'}, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSoundData d;
    std::string error;
    // Each case must return false and contain its reason as a substring of the error text.
    EXPECT_FALSE(DecodeSound(c.bytes.data(), c.bytes.size(), d, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The buffer size must equal frames × channels × bits/8: 300 bytes for m8.wav, 1200 for s16.wav,
// and 20000 for the stereo 5000-frame Ogg, which decodes to 16 bits.
TEST_F(SoundFiles, BuffersHoldTheDecodedFormat) {
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    int channels, bits, frames;
  } cases[] = {
      {"m8.wav", Wav(Tone(300, 11025, 200, 0.5f), 1, 8, 11025), 1, 8, 300},
      {"s8.wav", Wav(Tone(300, 11025, 200, 0.5f, 2), 2, 8, 11025), 2, 8, 300},
      {"m16.wav", Wav(Tone(300, 11025, 200, 0.5f), 1, 16, 11025), 1, 16, 300},
      {"s16.wav", Wav(Tone(300, 11025, 200, 0.5f, 2), 2, 16, 11025, true), 2, 16, 300},
      {"tone.ogg", Ogg(Tone(5000, 11025, 200, 0.5f, 2), 2, 11025), 2, 16, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TRef<TSound> s = LoadSound(Put(c.file, c.bytes));
    ASSERT_TRUE(s);
    ALint channels = 0, bits = 0, size = 0, rate = 0;
    const ALuint b = s->reference->Buffer;
    alGetBufferi(b, AL_CHANNELS, &channels);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_SIZE, &size);
    alGetBufferi(b, AL_FREQUENCY, &rate);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(rate, 11025);
    EXPECT_EQ(size, c.frames * c.channels * c.bits / 8);
  }
}

TEST_F(SoundFiles, OnePathOneBufferSharedByHandles) {
  const std::string path = Put("Shared.wav", Wav(Tone(100, 8000, 300, 0.5f), 1, 16, 8000));
  // Once the directory is registered, the abstract name shared.wav must resolve to the same
  // reference as the file written as Shared.wav.
  RegisterAbstractPath(dir.string());
  TRef<TSound> a, b;
  std::string log = CaptureLog([&] {
    a = LoadSound(path);
    b = LoadSound("abstract::shared.wav");
  });
  ASSERT_TRUE(a && b);
  // Two distinct handles share one reference with a refcount of 2, and the log shows a single
  // load.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->reference, b->reference);
  EXPECT_EQ(a->reference->refcount, 2);
  EXPECT_EQ(Occurrences(log, "Loading sound \"" + path + "\"..."), 1) << log;
  EXPECT_EQ(SoundRegistrySize(), 1u);

  const ALuint buffer = a->reference->Buffer;
  // Dropping one handle keeps the registry entry; dropping the last one logs the deletion, empties
  // the registry and deletes the OpenAL buffer.
  a.reset();
  EXPECT_EQ(SoundRegistrySize(), 1u);
  log = CaptureLog([&] { b.reset(); });
  EXPECT_EQ(log, "Deleting sound \"" + path + "\".\n");
  EXPECT_EQ(SoundRegistrySize(), 0u);
  EXPECT_FALSE(alIsBuffer(buffer));
  // Gone from the registry: the next load reads the file again.
  log = CaptureLog([&] { a = LoadSound(path); });
  EXPECT_EQ(Occurrences(log, "Loading sound"), 1);
}

// A WAV missing its last 10 bytes and a file that does not exist both give null, log the warning
// together with the path, and leave nothing registered.
TEST_F(SoundFiles, BadOrMissingFilesGiveNullAndTheWarning) {
  std::vector<uint8_t> wav = Wav(Tone(100, 8000, 300, 0.5f), 1, 16, 8000);
  wav.resize(wav.size() - 10);
  const std::string bad = Put("cut.wav", wav);
  for (const std::string& path : {bad, (dir / "missing.ogg").string()}) {
    SCOPED_TRACE(path);
    TSound* s = nullptr;
    std::string log = CaptureLog([&] { s = LoadSound(path); });
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(log.find("Warning: Failed to load sound.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(path), std::string::npos) << log;
  }
  EXPECT_EQ(SoundRegistrySize(), 0u);
}

TEST_F(SoundFiles, StopOpenALForgetsEveryBufferAndTheRegistry) {
  const std::string path = Put("a.wav", Wav(Tone(100, 8000, 300, 0.5f), 1, 16, 8000));
  TRef<TSound> old = LoadSound(path);
  ASSERT_TRUE(old && old->reference->BufferLive());
  // StopOpenAL empties the registry and marks the old reference's buffer dead, while the old
  // handle still holds that reference.
  StopOpenAL();
  EXPECT_EQ(SoundRegistrySize(), 0u);
  EXPECT_FALSE(old->reference->BufferLive());
  // A new context may hand out the same buffer number: it belongs to the new load only.
  TRef<TSound> fresh = LoadSound(path);
  ASSERT_TRUE(fresh);
  // The reload builds a new reference, and the registry lookup for the path returns it rather than
  // the stale one.
  EXPECT_NE(fresh->reference, old->reference);
  EXPECT_TRUE(fresh->reference->BufferLive());
  const ALuint buffer = fresh->reference->Buffer;
  old.reset();  // the stale reference must not delete the new buffer
  EXPECT_TRUE(alIsBuffer(buffer));
  EXPECT_EQ(FindSoundReference(path), fresh->reference);
}

}  // namespace
