// Sound file bytes (WAV or Ogg Vorbis; the two targets differ by corpus)
// through the decoder; whatever it accepts must be a well-formed sample block.
#include <cstdlib>

#include "engine/audio/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSoundData out;
  std::string error;
  if (DecodeSound(data, size, out, error)) {
    const size_t frame = size_t(out.channels) * size_t(out.bits / 8);
    if (out.channels < 1 || out.channels > 2 || (out.bits != 8 && out.bits != 16) || out.rate < 1 ||
        out.samples.empty() || out.samples.size() % frame != 0 || out.samples.size() > kMaxSoundSampleBytes)
      std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
