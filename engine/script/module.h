#pragma once
// Registers the script host for model scripts with the scene.
void ScriptModuleInit();
