/*
 * Wraps OpenAL sources for sounds, each tied to the audio context generation it was made in, so a
 * source is Live only while its id is nonzero and that generation is still active. Create first
 * collects finished released sources, then makes an id, or takes one over from the oldest held
 * source that has stopped when OpenAL has none left. A source destroyed while playing is moved to
 * the pending list, and CollectGarbage deletes its id once it stops. The sound reference's
 * `countsources` counts owning sources and pending ones; it is decremented exactly once, by
 * Detach, the destructor or the collection.
 */
#include "engine/sound/source.h"

#include <AL/al.h>

#include <cfloat>
#include <list>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"

namespace {

// A released source still playing, with the sound it keeps loaded.
struct TPendingSource {
  unsigned id;
  int generation;
  TRef<TSound> sound;
};

// Each entry still counts in `countsources` and keeps its sound alive through the TRef until the
// collection removes it.
std::vector<TPendingSource>& Pending() {
  static auto* pending = new std::vector<TPendingSource>();
  return *pending;
}

// Held sources that own an OpenAL source, oldest first: where a finished one
// is found when OpenAL runs out.
std::list<TSource*>& Held() {
  static auto* held = new std::list<TSource*>();
  return *held;
}

// An id from an earlier generation no longer names a source, so it is never handed to OpenAL.
bool SameContext(int generation) { return AudioActive() && generation == AudioGeneration(); }

}  // namespace

bool TSource::Live() const { return id != 0 && SameContext(generation_); }

void TSource::CollectGarbage() {
  auto& pending = Pending();
  // The index advances only when an entry stays; erase shifts the next entry into slot i. Entries
  // of a dead context are dropped without any OpenAL call.
  for (size_t i = 0; i < pending.size();) {
    TPendingSource& p = pending[i];
    if (SameContext(p.generation)) {
      ALint state = 0;
      alGetSourcei(p.id, AL_SOURCE_STATE, &state);
      if (state != AL_STOPPED) {
        ++i;
        continue;
      }
      DeleteAudioSource(p.id);
    }
    --p.sound->reference->countsources;
    pending.erase(pending.begin() + ptrdiff_t(i));
  }
}

void TSource::Detach() {
  // The donor stays alive but silent: with id 0 it is no longer Live, and it no longer counts
  // against its sound.
  if (owns_) --sound->reference->countsources;
  owns_ = false;
  id = 0;
  Held().remove(this);
}

TSource* TSource::Create(TSound* sound, int flags) {
  if (!sound) return nullptr;
  CollectGarbage();
  OpenAudio();
  auto* s = new TSource();
  s->sound = sound;
  TSoundReference* ref = sound->reference;
  ref->lastsourcetime = int(AppTime());
  // With audio closed the source is neither counted nor held.
  if (!AudioActive()) return s;
  s->generation_ = AudioGeneration();
  if (!GenAudioSource(s->id)) {
    // OpenAL's limit: take over the oldest held source that has finished.
    TSource* donor = nullptr;
    for (TSource* h : Held()) {
      ALint state = 0;
      if (h->Live()) alGetSourcei(h->id, AL_SOURCE_STATE, &state);
      // Only AL_STOPPED qualifies: a source that is playing, paused or never played is not taken,
      // and one that is not Live keeps state 0 and is skipped.
      if (state == AL_STOPPED) {
        donor = h;
        break;
      }
    }
    if (!donor) {
      AppLog("Out of sound sources: the new source stays silent.", kLogWarning);
      return s;
    }
    AppLog("Out of sound sources: the oldest finished source is reused.", kLogWarning);
    s->id = donor->id;
    donor->Detach();
    // Back to OpenAL's defaults for what the settings below do not cover.
    alSourcei(s->id, AL_BUFFER, 0);
    alSourcef(s->id, AL_GAIN, 1.0f);
    alSourcef(s->id, AL_PITCH, 1.0f);
    alSourcef(s->id, AL_MAX_DISTANCE, FLT_MAX);
    alSource3f(s->id, AL_POSITION, 0, 0, 0);
    alSource3f(s->id, AL_VELOCITY, 0, 0, 0);
    alSourcei(s->id, AL_LOOPING, AL_FALSE);
  }
  s->owns_ = true;
  ++ref->countsources;
  Held().push_back(s);
  // Relative at the origin, the source plays at the listener until SetPosition gives it a world
  // position.
  alSourcei(s->id, AL_SOURCE_RELATIVE, AL_TRUE);
  alSourcef(s->id, AL_REFERENCE_DISTANCE, 0.0f);
  alSourcef(s->id, AL_ROLLOFF_FACTOR, 1.0f);
  if (ref->BufferLive()) alSourcei(s->id, AL_BUFFER, ALint(ref->Buffer));
  // Bit 1 of `flags` turns on looping.
  if (flags & 1) alSourcei(s->id, AL_LOOPING, AL_TRUE);
  return s;
}

TSource::~TSource() {
  Held().remove(this);
  if (Live()) {
    const int state = GetState();
    // State 1 means playing (see GetState).
    if (state == 1) {
      // Nobody can stop it any more: a loop ends with its current pass.
      alSourcei(id, AL_LOOPING, AL_FALSE);
      Pending().push_back({id, generation_, sound});
      return;  // countsources stays until the collection deletes it
    }
    // A paused source could never be resumed again, so it goes now.
    alSourceStop(id);
    DeleteAudioSource(id);
  }
  // `owns_` is false for a source that never got an id or lost it to Detach, so the count is never
  // decremented twice.
  if (owns_) --sound->reference->countsources;
}

void TSource::Play() {
  if (!Live()) return;
  // Stopping and rewinding first makes Play always start from the beginning.
  alSourceStop(id);
  alSourceRewind(id);
  alSourcePlay(id);
}

void TSource::Resume() {
  // OpenAL restarts a playing source on alSourcePlay, so a playing source is left alone.
  if (!Live() || GetState() == 1) return;
  alSourcePlay(id);
}

void TSource::Pause() {
  if (Live()) alSourcePause(id);
}

void TSource::Stop() {
  if (Live()) alSourceStop(id);
}

int TSource::GetState() {
  if (!Live()) return 0;
  ALint state = 0;
  alGetSourcei(id, AL_SOURCE_STATE, &state);
  // 1 playing, 2 paused, 0 for stopped, initial or not Live.
  return state == AL_PLAYING ? 1 : state == AL_PAUSED ? 2 : 0;
}

void TSource::SetVolume(float volume) {
  if (Live()) alSourcef(id, AL_GAIN, volume);
}

void TSource::SetPitch(float pitch) {
  if (Live()) alSourcef(id, AL_PITCH, pitch);
}

void TSource::SetPositionf(float x, float y, float z) {
  const float p[3] = {x, y, z};
  SetPosition(p);
}

void TSource::SetPosition(const TVec3& v) { SetPositionf(v.x, v.y, v.z); }

void TSource::SetPosition(const float* xyz) {
  // A null position attaches the source to the listener; any other puts it at that world position.
  if (Live()) {
    if (xyz) {
      alSourcei(id, AL_SOURCE_RELATIVE, AL_FALSE);
      alSource3f(id, AL_POSITION, xyz[0], xyz[1], xyz[2]);
    } else {
      alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(id, AL_POSITION, 0, 0, 0);
    }
  }
  // Set by the scene's MakeSource: the first placement starts playback once, even when the source
  // is not Live, in which case Play does nothing.
  if (startWhenPlaced) {
    startWhenPlaced = false;
    Play();
  }
}

void TSource::SetRange(float r) {
  // The range is kept even when the source is not Live.
  range = r;
  if (Live()) alSourcef(id, AL_MAX_DISTANCE, r);
}

void TSource::SetVelocity(const float* xyz) {
  if (Live() && xyz) alSource3f(id, AL_VELOCITY, xyz[0], xyz[1], xyz[2]);
}

void TSource::SetLooping(int loop) {
  if (Live()) alSourcei(id, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

// ---------------------------------------------------------------- commands

TSource* CreateSource(TSound* sound, int flags) { return TSource::Create(sound, flags); }
TSource* CueSound(TSound* sound, int flags) { return TSource::Create(sound, flags); }

TSource* PlaySound(TSound* sound, int flags) {
  TSource* s = CueSound(sound, flags);
  if (s) s->Play();
  return s;
}

void PlaySource(TSource* source) {
  if (source) source->Play();
}
void PauseSource(TSource* source) {
  if (source) source->Pause();
}
void ResumeSource(TSource* source) {
  if (source) source->Resume();
}
void StopSource(TSource* source) {
  if (source) source->Stop();
}
int GetSourceState(TSource* source) { return source ? source->GetState() : 0; }
void SetSourceVolume(TSource* source, float volume) {
  if (source) source->SetVolume(volume);
}
void SetSourcePitch(TSource* source, float pitch) {
  if (source) source->SetPitch(pitch);
}
void SetSourceRange(TSource* source, float range) {
  if (source) source->SetRange(range);
}
void SetSourcePosition(TSource* source, const float* xyz) {
  if (source) source->SetPosition(xyz);
}

// A null sound gives the audio layer's own count of all sources.
int CountSources(TSound* sound) { return sound ? sound->ActiveSources() : AudioSourceCount(); }
