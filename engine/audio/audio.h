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
