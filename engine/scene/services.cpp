/*
 * Keeps one registered pointer per service in file-level statics. Each setter swaps in the new
 * pointer and returns the old one. Each getter returns the current pointer, which is null while
 * nothing is registered.
 */
#include "engine/scene/services.h"

#include <utility>

namespace {
// Not owned here: replacing a service never deletes the previous one.
TRendererService* g_renderer = nullptr;
TMessageBoxService* g_messageBox = nullptr;
TSoundService* g_sound = nullptr;
TScriptService* g_script = nullptr;
TCollisionTableService* g_collisionTable = nullptr;
}  // namespace

TRendererService* SetRendererService(TRendererService* s) { return std::exchange(g_renderer, s); }
TRendererService* RendererService() { return g_renderer; }
TMessageBoxService* SetMessageBoxService(TMessageBoxService* s) { return std::exchange(g_messageBox, s); }
TMessageBoxService* MessageBoxService() { return g_messageBox; }
TSoundService* SetSoundService(TSoundService* s) { return std::exchange(g_sound, s); }
TSoundService* SoundService() { return g_sound; }
TScriptService* SetScriptService(TScriptService* s) { return std::exchange(g_script, s); }
TScriptService* ScriptService() { return g_script; }
TCollisionTableService* SetCollisionTableService(TCollisionTableService* s) {
  return std::exchange(g_collisionTable, s);
}
TCollisionTableService* CollisionTableService() { return g_collisionTable; }
