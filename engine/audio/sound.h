#pragma once
// Sound samples: the WAV and Ogg Vorbis decoders, one OpenAL buffer per
// resolved path (TSoundReference, shared) and the handles given to users
// (TSound). Sources that play them sit above the scene layer (engine/sound).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/object.h"

// Decoded samples, little-endian, interleaved.
struct TSoundData {
  int channels = 0;  // 1 or 2
  int bits = 0;      // 8 (unsigned) or 16 (signed)
  int rate = 0;      // frames per second
  std::vector<uint8_t> samples;
  size_t Frames() const { return channels && bits ? samples.size() / size_t(channels * bits / 8) : 0; }
};

// Files and decoded data above these sizes are refused rather than exhausting
// memory on a garbled length field.
inline constexpr size_t kMaxSoundFileBytes = size_t(256) << 20;
inline constexpr size_t kMaxSoundSampleBytes = size_t(256) << 20;

// Decodes PCM WAV (RIFF, or RIFX with big-endian samples; 8 or 16 bits, one
// or two channels) or Ogg Vorbis, told apart by their first bytes. False, with
// the reason in `error`, for anything truncated, garbled or too large.
bool DecodeSound(const uint8_t* data, size_t size, TSoundData& out, std::string& error);

class TSound;

// One loaded sample: the registry maps its resolved path to it.
class TSoundReference : public TObject {
 public:
  TSoundReference();            // opens audio and generates the buffer
  ~TSoundReference() override;  // "Deleting sound ..." and the buffer is deleted

  std::string name;
  unsigned Buffer = 0;
  int refcount = 0;        // TSound handles on it
  int countsources = 0;    // sources made from it that still own an OpenAL source
  int lastsourcetime = 0;  // app time in ms of the last source made from it
  // Audio generation the buffer was made in; after StopOpenAL it is stale.
  int generation = 0;
  int channels = 0, bits = 0, rate = 0;
  size_t frames = 0;

  // Leaves the registry, if the registry still maps `name` to it.
  void Free();
  TSound* Instance();
  // True when Buffer names a live OpenAL buffer of the current context.
  bool BufferLive() const;
  // Decodes and uploads; null (reason logged) when the file cannot be read
  // or decoded. The reference is entered in the registry.
  static TSoundReference* Load(const std::string& path);
};

// The handle users hold.
class TSound : public TObject {
 public:
  explicit TSound(TSoundReference* reference);
  ~TSound() override;
  TRef<TSoundReference> reference;
  int ActiveSources() const { return reference->countsources; }
  int GetLastSourceTime() const { return reference->lastsourcetime; }
};

// The sound registry: resolved path -> reference. Its only users are the
// functions of this file pair, so it can move onto a shared cache in one step.
TSoundReference* FindSoundReference(const std::string& resolvedPath);
size_t SoundRegistrySize();
// Forgets every reference (StopOpenAL: their buffer names are meaningless).
void ClearSoundRegistry();

#include "engine/audio/commands.h"  // LoadSound
