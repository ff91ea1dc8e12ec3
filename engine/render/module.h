#pragma once
// Creates the back buffer object and fills the scene's hook that starts the
// renderer with the first world. Idempotent.
void RenderModuleInit();
