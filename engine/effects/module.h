#pragma once
// Effects start-up: registers how emitters are drawn; idempotent.
void EffectsModuleInit();
