#include "engine/sound/module.h"

#include "engine/scene/hooks.h"
#include "engine/sound/source.h"

void RegisterSoundWithScene() {
    auto& hooks = SceneHooks();
    // EmitSound places the source right after making it; it starts there.
    hooks.makeSource = [](TObject* sound, int loop, float range, float volume) -> TEntitySource* {
        TSource* s = TSource::Create(dynamic_cast<TSound*>(sound), loop ? 1 : 0);
        if (!s) return nullptr;
        s->SetVolume(volume);
        s->SetRange(range);
        s->startWhenPlaced = true;
        return s;
    };
    // Released sources that have finished give their OpenAL source back every
    // frame, not only when the next source is made.
    hooks.collectFinishedSources = [](TWorld*) { TSource::CollectGarbage(); };
}

void SoundModuleInit() { RegisterSoundWithScene(); }
