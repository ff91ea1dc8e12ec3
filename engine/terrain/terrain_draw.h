#pragma once
// Drawing of terrains: the shader variants, their uniforms, the instanced
// batches by level of detail, and the draw kind through which the camera's
// geometry pass and the directional light's cascades draw every terrain.
#include "engine/terrain/terrain.h"

// Current shader with the terrain's uniforms set (mode 0 drawing, 1 the
// colour map); the layers' textures and the shader go into the terrain
// material. Null when the terrain has no GPU side.
TShader* PrepareTerrainShader(TTerrain* terrain, int mode);

// Registers the draw kind and makes new terrains get their GPU side.
void TerrainDrawInit();
