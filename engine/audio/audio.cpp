#include "engine/audio/audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <dlfcn.h>

#include "engine/audio/module.h"
#include "engine/core/log.h"

namespace {

std::function<bool()> g_override;
void* g_library = nullptr;      // our own handle on the library: the yes/no check
bool g_libraryFailed = false;   // a failed load is not retried
ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;

}  // namespace

void AudioModuleInit() {}

bool SoundLibraryCheck() {
    if (g_override) return g_override();
    if (g_library) return true;
    if (g_libraryFailed) return false;
    // The library is linked, so this finds the loaded copy; it still answers
    // honestly if the shared object went missing behind a static build.
    g_library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!g_library) g_libraryFailed = true;
    return g_library != nullptr;
}

void SetSoundLibraryOverride(std::function<bool()> check) { g_override = std::move(check); }

bool AudioActive() { return g_context != nullptr; }

static void ApplyListener(const TMat4& m) {
    const float* f = m.Pointer();
    alListener3f(AL_POSITION, f[12], f[13], f[14]);
    // "at" from the second row and "up" from the third: OpenAL's right-hand
    // side (at x up) is then the entity's +X, so left and right come out as in
    // the engine's left-handed space.
    const float orientation[6] = {f[4], f[5], f[6], f[8], f[9], f[10]};
    alListenerfv(AL_ORIENTATION, orientation);
}

void OpenAudio() {
    if (g_context) return;
    if (!SoundLibraryCheck()) RuntimeError("Failed to initialize OpenAL.");
    g_device = alcOpenDevice(nullptr);
    if (!g_device) return;
    g_context = alcCreateContext(g_device, nullptr);
    if (!g_context) {
        alcCloseDevice(g_device);
        g_device = nullptr;
        return;
    }
    alcMakeContextCurrent(g_context);
    ApplyListener(TMat4::Identity());
    alDistanceModel(AL_LINEAR_DISTANCE);
}

void SetListenerMatrix(const TMat4& m) {
    OpenAudio();
    if (!g_context) return;
    ApplyListener(m);
}

void StopOpenAL() {
    if (g_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_context);
        alcCloseDevice(g_device);
    }
    g_context = nullptr;
    g_device = nullptr;
    if (g_library) dlclose(g_library);
    g_library = nullptr;
    g_libraryFailed = false;
}
