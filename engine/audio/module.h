#pragma once
// Audio start-up (idempotent): the device opens on first use, not here.
void AudioModuleInit();
