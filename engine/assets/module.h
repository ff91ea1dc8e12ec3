#pragma once
// Registers the loaders for mesh ("gmf"), texture ("dds", "raw", "r16",
// "r32") and material ("mat") extensions. Idempotent.
void AssetsModuleInit();
