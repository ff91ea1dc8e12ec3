#pragma once

#include "engine/core/resources.h"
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

// One loaded sample, shared through the resource cache by resolved path.
class TSoundReference : public TResource {
 public:
  static const TResourceKind kKind;
  TSoundReference();            // opens audio and generates the buffer
  ~TSoundReference() override;  // the buffer is deleted ("Deleting sound ..." by the cache)

  unsigned Buffer = 0;
  int countsources = 0;    // sources made from it that still own an OpenAL source
  int lastsourcetime = 0;  // app time in ms of the last source made from it
  // Audio generation the buffer was made in; after StopOpenAL it is stale.
  int generation = 0;
  int channels = 0, bits = 0, rate = 0;
  size_t frames = 0;

  TSound* Instance();
  // True when Buffer names a live OpenAL buffer of the current context.
  bool BufferLive() const;
  // Decodes and uploads; null (reason logged) when the file cannot be read
  // or decoded.
  static TSoundReference* Load(const std::string& path);
};

// The handle users hold; each is one user of its reference.
class TSound : public TResourceHandle<TSoundReference> {
 public:
  int ActiveSources() const { return reference->countsources; }
  int GetLastSourceTime() const { return reference->lastsourcetime; }
};

// The cached reference of a resolved path, or null.
TSoundReference* FindSoundReference(const std::string& resolvedPath);
// Sound references in the cache.
size_t SoundRegistrySize();
// Forgets every cached sound (StopOpenAL: their buffer names are meaningless).
void ClearSoundRegistry();

#include "engine/audio/commands.h"  // LoadSound
