#pragma once
// Terrain start-up: terrain picking, the controllers' hole test and the
// scene reader's terrain blocks; idempotent.
void TerrainModuleInit();
