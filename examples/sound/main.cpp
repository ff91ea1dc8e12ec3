// 3D sound around a camera: a listener rides on the camera, two looping hums
// orbit it a quarter turn apart, and a pivot sweeping from left to right emits a
// short blip twice a second.
//
//   sound_orbit                     plays on the default device until 600 frames
//   sound_orbit --headless          renders on a loopback device instead and
//               [--frames N]        checks what the listener heard: every frame
//               [--out file.wav]    audible, the hums swinging between the left
//                                   and right ears, the blips retired once done
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/vantrel.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFramesPerUpdate = kRate / 60;

void Put(std::ofstream& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(char(v >> (8 * i)));
}

// The header of a 16-bit PCM WAV at kRate with `frames` frames of `channels`.
void WriteWavHeader(std::ofstream& f, int channels, uint32_t frames) {
  const uint32_t block = 2 * uint32_t(channels), bytes = block * frames;
  f.write("RIFF", 4);
  Put(f, 36 + bytes, 4);
  f.write("WAVEfmt ", 8);
  Put(f, 16, 4);
  Put(f, 1, 2);
  Put(f, uint32_t(channels), 2);
  Put(f, kRate, 4);
  Put(f, block * kRate, 4);
  Put(f, block, 2);
  Put(f, 16, 2);
  f.write("data", 4);
  Put(f, bytes, 4);
}

// Mono 16-bit PCM WAV of a sine with short fades, so loops and blips do not click.
std::string WriteTone(const std::string& name, float hz, float seconds, float amplitude) {
  const int n = int(seconds * kRate);
  std::ofstream f(name, std::ios::binary);
  WriteWavHeader(f, 1, uint32_t(n));
  for (int i = 0; i < n; ++i) {
    const float fade = std::min(1.0f, std::min(float(i), float(n - 1 - i)) / 200.0f);
    const float v = amplitude * fade * std::sin(6.2831853f * hz * float(i) / kRate);
    Put(f, uint32_t(uint16_t(int16_t(std::lround(32767 * v)))), 2);
  }
  return name;
}

void WriteStereo(const std::string& path, const std::vector<float>& samples) {
  std::ofstream f(path, std::ios::binary);
  WriteWavHeader(f, 2, uint32_t(samples.size() / 2));
  for (float s : samples) Put(f, uint32_t(uint16_t(int16_t(std::lround(32767 * std::clamp(s, -1.0f, 1.0f))))), 2);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  int frames = 600;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--headless"))
      headless = true;
    else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
      out = argv[++i];
  }
  if (headless && !OpenAudioLoopback(kRate)) {
    std::fprintf(stderr, "no loopback device\n");
    return 1;
  }

  RegisterAbstractPath(AppDir());  // the engine's shaders sit next to the program
  // The world's renderer needs a GL context even though nothing is drawn here.
  if (!OpenWindow(320, 240, 0, 60, kWindowHidden)) {
    std::fprintf(stderr, "no window (an X display is needed)\n");
    return 1;
  }
  TWorld* world = CreateWorld();
  if (!world) return 1;
  TCamera* camera = CreateCamera(nullptr);
  CreateListener(camera);

  TRef<TSound> low = LoadSound(WriteTone("orbit_low.wav", 220, 1.0f, 0.4f));
  TRef<TSound> high = LoadSound(WriteTone("orbit_high.wav", 330, 1.0f, 0.4f));
  TRef<TSound> blip = LoadSound(WriteTone("orbit_blip.wav", 880, 0.15f, 0.5f));
  if (!low || !high || !blip) return 1;
  TRef<TSource> hums[2] = {CreateSource(low.get(), 1), CreateSource(high.get(), 1)};
  for (auto& h : hums) {
    SetSourceRange(h.get(), 30);
    PlaySource(h.get());
  }
  TPivot* sweeper = CreatePivot();

  std::vector<float> all, frame(2 * kFramesPerUpdate);
  int silentFrames = 0, leftHeavy = 0, rightHeavy = 0, blips = 0;
  for (int f = 0; f < frames; ++f) {
    // The camera turns slowly while the hums orbit it once every 2 s.
    TurnEntity(camera, TVec3{0, 0.5f, 0});
    const float a = 6.2831853f * float(f) / 120.0f;
    for (int k = 0; k < 2; ++k) {
      // A quarter turn apart at different radii, so the pair swings from ear to ear.
      const float r = k ? 12.0f : 6.0f, b = a + 1.5707963f * float(k);
      const float p[3] = {r * std::cos(b), 0, r * std::sin(b)};
      SetSourcePosition(hums[k].get(), p);
    }
    PositionEntity(sweeper, TVec3{-15 + 30 * float(f % 120) / 120.0f, 0, 4});
    if (f % 30 == 0 && EmitSound(sweeper, blip.get(), 30, 1, 0)) ++blips;
    UpdateWorld();

    if (headless) {
      RenderAudio(frame.data(), kFramesPerUpdate);
      double l = 0, r = 0;
      for (int i = 0; i < kFramesPerUpdate; ++i) {
        l += frame[2 * size_t(i)] * frame[2 * size_t(i)];
        r += frame[2 * size_t(i) + 1] * frame[2 * size_t(i) + 1];
      }
      l = std::sqrt(l / kFramesPerUpdate);
      r = std::sqrt(r / kFramesPerUpdate);
      if (l + r < 0.01) ++silentFrames;
      if (l > 1.5 * r) ++leftHeavy;
      if (r > 1.5 * l) ++rightHeavy;
      if (!out.empty()) all.insert(all.end(), frame.begin(), frame.end());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
  const int sources = CountSources(nullptr);
  std::fprintf(stderr, "frames %d, silent %d, left-heavy %d, right-heavy %d, blips %d, sources left %d\n", frames,
               silentFrames, leftHeavy, rightHeavy, blips, sources);
  if (!out.empty()) WriteStereo(out, all);
  for (auto& h : hums) h.reset();
  FreeWorld(world);
  StopOpenAL();
  if (!headless) return 0;
  // Both hums always in range; their sides swap as they orbit; finished blips
  // give their sources back (at most the one still playing remains).
  const bool ok = silentFrames == 0 && leftHeavy > frames / 10 && rightHeavy > frames / 10 && sources <= 3 &&
                  blips == (frames + 29) / 30;
  std::fprintf(stderr, ok ? "sound check passed\n" : "sound check FAILED\n");
  return ok ? 0 : 1;
}
