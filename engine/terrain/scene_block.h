#pragma once
// The "terrain" blocks of scene files: a terrain made from the block's
// settings and filled from the files beside the scene ("_height.raw",
// "_alpha.dds").
class TEntity;
struct TSceneBlock;
// Registers the builder with the scene reader.
void RegisterTerrainSceneBlocks();
