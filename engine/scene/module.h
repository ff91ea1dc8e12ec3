#pragma once
// Scene start-up: nothing global needs building before main yet beyond the
// audio and physics layers below; idempotent.
void SceneModuleInit();
