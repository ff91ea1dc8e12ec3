// Figures for sound: moving 200 emitting entities per frame, and loading a
// 10 s Ogg Vorbis file. Each engine figure has its reference in the same run
// (the same OpenAL calls in a plain loop; a plain libvorbisfile decode) and
// the ratio is printed at the end. Run: build/bin/bench_audio
#include <AL/al.h>
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/sound.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "engine/sound/listener.h"
#include "engine/sound/module.h"
#include "engine/sound/source.h"
#include "tests/audio/sound_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Both movement benchmarks use this count, so their per-item rates compare directly.
constexpr int kSources = 200;

// One directory per process id, removed at the end of main.
const std::string& TempDir() {
  static const std::string dir = [] {
    fs::path p = fs::temp_directory_path() / ("vt_bench_audio_" + std::to_string(getpid()));
    fs::create_directories(p);
    return p.string();
  }();
  return dir;
}

// Encoded on the first call only: 441,000 samples at 44,100 Hz make ten seconds, in two channels.
const std::string& OggFile() {
  static const std::string path = [] {
    std::string p = TempDir() + "/ten_seconds.ogg";
    soundfix::WriteFile(p, soundfix::Ogg(soundfix::Tone(441000, 44100, 440, 0.5f, 2), 2, 44100));
    return p;
  }();
  return path;
}

// Closes any device left by an earlier benchmark and opens a 44.1 kHz loopback device, so each
// benchmark starts fresh.
void StartAudio() {
  StopOpenAL();
  OpenAudioLoopback(44100);
  RegisterSoundWithScene();
}

// A circle of radius 20 in XZ at height i mod 7. Sources are spaced 0.0314 rad apart, so 200 of
// them go about once round. Example: source 100 at frame 0 has angle 3.14 and lands near (-20, 2,
// 0).
TVec3 Orbit(int i, int frame) {
  const float a = 0.01f * float(frame) + 0.0314f * float(i);
  return TVec3{20 * std::cos(a), float(i % 7), 20 * std::sin(a)};
}

}  // namespace

static void BM_MoveEmittingEntities_Engine(benchmark::State& state) {
  StartAudio();
  TWorld* world = CreateWorld();
  CreateListener();
  TRef<TSound> sound = [] {
    std::string p = TempDir() + "/hum.wav";
    soundfix::WriteFile(p, soundfix::Wav(soundfix::Tone(4410, 44100, 220, 0.5f), 1, 16, 44100));
    return TRef<TSound>(LoadSound(p));
  }();
  std::vector<TEntity*> movers;
  for (int i = 0; i < kSources; ++i) {
    TPivot* p = CreatePivot();
    EmitSound(p, sound.get(), 50, 1, 1);
    movers.push_back(p);
  }
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    // Only the moves are timed; creating the emitters stays outside the loop.
    for (int i = 0; i < kSources; ++i) PositionEntity(movers[size_t(i)], Orbit(i, frame));
  }
  state.SetItemsProcessed(state.iterations() * kSources);
  // Checked after timing that all 200 emitters still own a source.
  if (CountSources(nullptr) != kSources) state.SkipWithError("sources missing");
  FreeWorld(world);
  StopOpenAL();
}
BENCHMARK(BM_MoveEmittingEntities_Engine)->Unit(benchmark::kMicrosecond);

static void BM_MoveEmittingEntities_Reference(benchmark::State& state) {
  StartAudio();
  std::vector<ALuint> sources(kSources);
  alGenSources(kSources, sources.data());
  // The sources play with no buffer attached; each pass only updates their position state.
  for (ALuint s : sources) alSourcePlay(s);
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (int i = 0; i < kSources; ++i) {
      const TVec3 p = Orbit(i, frame);
      // Each source is set world-relative on every pass, and its position is sent.
      alSourcei(sources[size_t(i)], AL_SOURCE_RELATIVE, AL_FALSE);
      alSource3f(sources[size_t(i)], AL_POSITION, p.x, p.y, p.z);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSources);
  alDeleteSources(kSources, sources.data());
  StopOpenAL();
}
BENCHMARK(BM_MoveEmittingEntities_Reference)->Unit(benchmark::kMicrosecond);

static void BM_LoadOgg10s_Engine(benchmark::State& state) {
  const std::string path = OggFile();
  StartAudio();
  for (auto _ : state) {
    TRef<TSound> s = LoadSound(path);  // released at once: every pass reads the file again
    if (!s) state.SkipWithError("load failed");
  }
  StopOpenAL();
}
BENCHMARK(BM_LoadOgg10s_Engine)->Unit(benchmark::kMillisecond);

static void BM_LoadOgg10s_Reference(benchmark::State& state) {
  const std::string path = OggFile();
  for (auto _ : state) {
    OggVorbis_File vf;
    // Skips the benchmark and returns at once when the file will not open.
    if (ov_fopen(path.c_str(), &vf) != 0) return state.SkipWithError("open failed");
    std::vector<char> pcm;
    char chunk[8192];
    int section = 0;
    long n;
    while ((n = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) > 0) pcm.insert(pcm.end(), chunk, chunk + n);
    benchmark::DoNotOptimize(pcm.data());
    ov_clear(&vf);
  }
}
BENCHMARK(BM_LoadOgg10s_Reference)->Unit(benchmark::kMillisecond);

namespace {
// Keeps each run's CPU time per iteration (the machine may be shared) so the ratios can be printed after.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Each pair is registered with the same time unit, so the ratio of their times has no unit.
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The engine's loading lines go to standard output; the figures to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  RatioReporter reporter;
  // Both streams go to standard error, since standard output now goes to /dev/null.
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* base : {"BM_MoveEmittingEntities", "BM_LoadOgg10s"}) {
    const std::string b = base;
    auto e = reporter.times.find(b + "_Engine"), r = reporter.times.find(b + "_Reference");
    // Printed only when both halves ran (for example, not under a filter that keeps just one) and
    // the reference time is positive.
    if (e != reporter.times.end() && r != reporter.times.end() && r->second > 0)
      std::fprintf(stderr, "%s: engine / reference = %.2f\n", base, e->second / r->second);
  }
  // Removes the Ogg and WAV files written during the run.
  fs::remove_all(TempDir());
  return 0;
}
