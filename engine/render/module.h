#pragma once
// Creates the back buffer object and fills the scene's hook that starts the
// renderer with the first world. Idempotent.
void RenderModuleInit();
// Releases the renderer's shader and texture caches (each is made again on
// its next use). Runs at exit; a program may call it earlier, before it
// closes its window.
void RenderModuleShutdown();
