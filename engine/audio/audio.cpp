/*
 * Keeps one OpenAL device and context in file-level state: OpenAudio opens the default device on
 * demand, OpenAudioLoopback opens a loopback one instead, and StopOpenAL closes whichever is open.
 * Every source and buffer name made through GenAudioSource or GenAudioBuffer is recorded in a set,
 * so StopOpenAL can stop and delete them before destroying the context, and deletes of names not
 * in the set are ignored. StopOpenAL also bumps a generation counter, so holders of older names
 * can tell they are stale, and resets the library probe so the next open checks again.
 */
#include "engine/audio/audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/audio/module.h"
#include "engine/audio/sound.h"
#include "engine/core/log.h"
#include "engine/core/platform/os.h"

namespace {

// When set, SoundLibraryCheck returns its answer and does not touch g_library or the failure flag.
std::function<bool()> g_override;
void* g_library = nullptr;     // our own handle on the library: the yes/no check
bool g_libraryFailed = false;  // a failed load is not retried
ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
LPALCRENDERSAMPLESSOFT g_render = nullptr;  // set while the device is a loopback one
// Incremented only by StopOpenAL; callers compare a remembered value against it to spot names from
// a closed context.
int g_generation = 0;
// Membership gates the Delete functions, so a name deleted twice or not made here is ignored.
std::set<ALuint> g_sources, g_buffers;

}  // namespace

void AudioModuleInit() {}

bool SoundLibraryCheck() {
  // The override wins over both a cached success and a cached failure.
  if (g_override) return g_override();
  if (g_library) return true;
  if (g_libraryFailed) return false;
    // The library is linked, so this finds the loaded copy; it still answers
    // honestly if the shared object went missing behind a static build.
#ifdef _WIN32
  g_library = vtplatform::OpenSharedLibrary("OpenAL32.dll");
#else
  g_library = vtplatform::OpenSharedLibrary("libopenal.so.1");
#endif
  // The failure is remembered, so later calls return false at once until StopOpenAL clears the
  // flag.
  if (!g_library) g_libraryFailed = true;
  return g_library != nullptr;
}

void SetSoundLibraryOverride(std::function<bool()> check) { g_override = std::move(check); }

bool AudioActive() { return g_context != nullptr; }

int AudioGeneration() { return g_generation; }

static void ApplyListener(const TMat4& m) {
  // The matrix is read as 16 floats; elements 12 to 14 are the translation.
  const float* f = m.Pointer();
  alListener3f(AL_POSITION, f[12], f[13], f[14]);
  // "at" from the second row and "up" from the third: OpenAL's right-hand
  // side (at x up) is then the entity's +X, so left and right come out as in
  // the engine's left-handed space.
  const float orientation[6] = {f[4], f[5], f[6], f[8], f[9], f[10]};
  alListenerfv(AL_ORIENTATION, orientation);
}

static bool StartContext(const ALCint* attributes) {
  // On failure the device is closed and nulled, so callers see audio off and a later open can
  // start from scratch.
  g_context = alcCreateContext(g_device, attributes);
  if (!g_context) {
    alcCloseDevice(g_device);
    g_device = nullptr;
    return false;
  }
  // The new context starts with an identity listener and linear distance attenuation.
  alcMakeContextCurrent(g_context);
  ApplyListener(TMat4::Identity());
  alDistanceModel(AL_LINEAR_DISTANCE);
  return true;
}

void OpenAudio() {
  // An existing context means audio is already open, which makes repeated calls cheap.
  if (g_context) return;
  if (!SoundLibraryCheck()) RuntimeError("Failed to initialize OpenAL.");
  g_device = alcOpenDevice(nullptr);
  // Without a device g_context stays null, so the next call tries again.
  if (!g_device) return;
  StartContext(nullptr);
}

bool OpenAudioLoopback(int sampleRate) {
  if (g_context) return false;
  if (!SoundLibraryCheck()) RuntimeError("Failed to initialize OpenAL.");
  // The loopback entry points belong to an extension and are fetched by address; if either is
  // missing no device is opened.
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!open || !render) return false;
  g_device = open(nullptr);
  if (!g_device) return false;
  // Key/value pairs ended by 0: stereo 32-bit float output at the requested rate, with HRTF and
  // the output limiter off.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                               ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_FLOAT_SOFT,
                               ALC_FREQUENCY,
                               sampleRate,
                               ALC_HRTF_SOFT,
                               ALC_FALSE,
                               ALC_OUTPUT_LIMITER_SOFT,
                               ALC_FALSE,
                               0};
  if (!StartContext(attributes)) return false;
  // Set only after the context exists, so RenderAudio zero-fills whenever loopback opening failed.
  g_render = render;
  return true;
}

void RenderAudio(float* out, int frames) {
  if (frames <= 0) return;
  if (!g_context || !g_render) {
    // Two floats per frame: frames = 512 clears 1024 floats.
    std::fill(out, out + 2 * size_t(frames), 0.0f);
    return;
  }
  g_render(g_device, out, frames);
}

void SetListenerMatrix(const TMat4& m) {
  // Setting the listener counts as first use and may create the device.
  OpenAudio();
  if (!g_context) return;
  ApplyListener(m);
}

bool GenAudioSource(unsigned& id) {
  id = 0;
  if (!g_context) return false;
  // Clears any pending error so the check after alGenSources reflects only this call.
  alGetError();
  ALuint name = 0;
  alGenSources(1, &name);
  if (alGetError() != AL_NO_ERROR) return false;
  g_sources.insert(name);
  id = name;
  return true;
}

void DeleteAudioSource(unsigned id) {
  // Erase returns 0 for a name not in the set, which skips the OpenAL call.
  if (!g_context || !g_sources.erase(id)) return;
  ALuint name = id;
  alDeleteSources(1, &name);
}

int AudioSourceCount() { return int(g_sources.size()); }

bool GenAudioBuffer(unsigned& id) {
  id = 0;
  if (!g_context) return false;
  alGetError();
  ALuint name = 0;
  alGenBuffers(1, &name);
  if (alGetError() != AL_NO_ERROR) return false;
  g_buffers.insert(name);
  id = name;
  return true;
}

void DeleteAudioBuffer(unsigned id) {
  if (!g_context || !g_buffers.erase(id)) return;
  ALuint name = id;
  alDeleteBuffers(1, &name);
}

void StopOpenAL() {
  if (g_context) {
    // Sources first: a buffer still queued on a source cannot be deleted.
    std::vector<ALuint> sources(g_sources.begin(), g_sources.end());
    // Each source is stopped before the batch delete.
    for (ALuint s : sources) alSourceStop(s);
    if (!sources.empty()) alDeleteSources(ALsizei(sources.size()), sources.data());
    std::vector<ALuint> buffers(g_buffers.begin(), g_buffers.end());
    if (!buffers.empty()) alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
    // The context is released as current before it is destroyed.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_context);
    alcCloseDevice(g_device);
  }
  // This bookkeeping runs even with no context, so a second StopOpenAL still clears state and
  // bumps the generation.
  g_sources.clear();
  g_buffers.clear();
  // Cached sound references hold buffer names of the context just closed.
  ClearSoundRegistry();
  ++g_generation;
  g_context = nullptr;
  g_device = nullptr;
  g_render = nullptr;
  // The next SoundLibraryCheck probes the library again.
  vtplatform::CloseSharedLibrary(g_library);
  g_library = nullptr;
  g_libraryFailed = false;
}
