#pragma once
// Sound sources: one OpenAL source each, playing a TSound. A source released
// while it still plays keeps playing (pending) until a later collection finds
// it stopped. When OpenAL has no source left, the oldest finished one is
// taken over, so a program that keeps many handles never goes silent.
#include "engine/audio/sound.h"
#include "engine/core/math.h"
#include "engine/scene/entity.h"

class TSource : public TEntitySource {
 public:
  ~TSource() override;

  TRef<TSound> sound;
  unsigned id = 0;  // OpenAL source name; 0 when it has none
  float range = 0;  // the last range set
  // Set by EmitSound's maker: the source starts once the entity has placed it,
  // so it is never heard at the listener first.
  bool startWhenPlaced = false;

  // Deletes the OpenAL sources of released sources that have stopped.
  static void CollectGarbage();
  // A new source, not playing; null for a null sound. Flags bit 0: loop.
  static TSource* Create(TSound* sound, int flags);

  void Resume();
  void Play();
  void Pause();
  void Stop() override;
  int GetState();  // 0 stopped or never played, 1 playing, 2 paused
  int State() override { return GetState(); }
  void SetVolume(float volume);
  void SetPitch(float pitch);
  void SetPositionf(float x, float y, float z);
  void SetPosition(const TVec3& p) override;
  // A point in world space, or null: the source then follows the listener.
  void SetPosition(const float* xyz);
  void SetRange(float range);
  void SetVelocity(const float* xyz);
  void SetLooping(int loop);

  // True while `id` is a live OpenAL source of the current context.
  bool Live() const;

 private:
  TSource() = default;
  void Detach();  // forgets the OpenAL source without touching it
  int generation_ = 0;
  bool owns_ = false;  // counted in the reference's countsources
};

#include "engine/sound/commands.h"  // CreateSource ... CountSources
