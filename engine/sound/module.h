#pragma once
// Sound start-up (idempotent): lets the scene layer make sources for EmitSound
// and retire released ones in its world update.
void SoundModuleInit();
// The scene's calls into this layer, in one place.
void RegisterSoundWithScene();
