#pragma once
// The sound library and its device: yes/no library check, the default device
// and context opened on first use, the linear distance model, the listener
// set from an entity matrix, and StopOpenAL.
#include <functional>

#include "engine/core/math.h"

// Whether the sound library can be loaded (remembered; StopOpenAL forgets it).
bool SoundLibraryCheck();
// Tests replace the answer; an empty function restores the real check.
void SetSoundLibraryOverride(std::function<bool()> check);

// Opens the default device and a context when there is no context yet. A
// failed library check raises the run-time error "Failed to initialize
// OpenAL."; a device or context that cannot be opened leaves audio off (the
// next call tries again).
void OpenAudio();
// True while a context exists: sound operations do nothing otherwise.
bool AudioActive();
// Position from the translation, "at" from the second row, "up" from the
// third row (opens audio first).
void SetListenerMatrix(const TMat4& m);
#include "engine/audio/commands.h"  // StopOpenAL
// StopOpenAL deletes every source and buffer the engine made, empties the
// sound registry, closes context and device and forgets the library.

// Offline output: opens a loopback device (stereo, 32-bit float, no HRTF, no
// limiter) instead of the default one, so programs without sound hardware can
// render and inspect what the listener hears. False when audio is already on
// or the device cannot be made.
bool OpenAudioLoopback(int sampleRate);
// Mixes the next `frames` stereo frames (interleaved left, right) of the
// loopback device; zeros when audio is not on a loopback device.
void RenderAudio(float* out, int frames);

// Counts the contexts closed by StopOpenAL: an OpenAL name made under an
// earlier generation means nothing now (OpenAL hands the number out again).
int AudioGeneration();

// OpenAL names the engine owns, so that StopOpenAL can delete them all.
// GenAudioSource checks OpenAL's error code and gives false when no source
// could be made (OpenAL's limit reached) or audio is off.
bool GenAudioSource(unsigned& id);
void DeleteAudioSource(unsigned id);
// Number of OpenAL sources the engine owns.
int AudioSourceCount();
bool GenAudioBuffer(unsigned& id);
void DeleteAudioBuffer(unsigned id);
