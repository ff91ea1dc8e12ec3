#include "engine/sound/module.h"

#include "engine/scene/services.h"
#include "engine/sound/source.h"

namespace {
class SoundSourceService final : public TSoundService {
 public:
  // EmitSound places the source right after making it; it starts there.
  TEntitySource* MakeSource(TObject* sound, int loop, float range, float volume) override {
    TSource* s = TSource::Create(dynamic_cast<TSound*>(sound), loop ? 1 : 0);
    if (!s) return nullptr;
    s->SetVolume(volume);
    s->SetRange(range);
    s->startWhenPlaced = true;
    return s;
  }
  // Released sources that have finished give their OpenAL source back every
  // frame, not only when the next source is made.
  void CollectFinishedSources(TWorld&) override { TSource::CollectGarbage(); }
};
}  // namespace

void RegisterSoundWithScene() {
  static SoundSourceService service;
  SetSoundService(&service);
}

void SoundModuleInit() { RegisterSoundWithScene(); }
