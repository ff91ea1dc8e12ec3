// The terrain commands: thin checks around TTerrain.
#include <algorithm>

#include "engine/core/log.h"
#include "engine/scene/world.h"
#include "engine/terrain/terrain.h"

namespace {

// For a layer outside 0 to kTerrainMaxLayers - 1, logs a warning naming the command and returns
// false, and the caller changes nothing.
bool GoodLayer(const char* command, int layer) {
  if (layer >= 0 && layer < kTerrainMaxLayers) return true;
  AppLog(std::string(command) + ": layer " + std::to_string(layer) + " is not 0 to 4; nothing is changed.",
         kLogWarning);
  return false;
}

// Grids above this side would need gigabytes.
constexpr int kMaxResolution = 8192;

}  // namespace

// Returns null when there is no current world or the resolution is outside 2 to kMaxResolution.
// Resolution is set before Initialize because Initialize sizes every grid from it.
TTerrain* CreateTerrain(int resolution) {
  TWorld* w = CurrentWorld();
  if (!w) return nullptr;
  if (resolution < 2 || resolution > kMaxResolution) {
    AppLog("CreateTerrain: the resolution must be 2 to 8192; no terrain is made.", kLogWarning);
    return nullptr;
  }
  auto* t = new TTerrain();
  t->resolution = resolution;
  t->Initialize();
  return t;
}

// An out-of-range detail is clamped rather than refused; for example, -3 becomes 0. The value is
// stored once for all terrains.
void TerrainDetail(int detail) {
  if (detail < 0 || detail >= kTerrainDetailLevels) {
    AppLog("TerrainDetail: the detail must be 0 to 4; it is clamped.", kLogWarning);
    detail = std::clamp(detail, 0, kTerrainDetailLevels - 1);
  }
  TerrainShared().detail = detail;
}

// In these wrappers a null terrain makes the setters do nothing and the getters return 0. For load
// and save, that 0 looks the same as a failure.
void SetTerrainHeight(TTerrain* terrain, int x, int y, float height, int update) {
  if (terrain) terrain->SetHeight(x, y, height, update);
}

float TerrainHeight(TTerrain* terrain, int x, int y) { return terrain ? terrain->GetHeight(x, y) : 0; }

void UpdateTerrainNormals(TTerrain* terrain, int x, int y, int width, int height) {
  if (terrain) terrain->UpdateNormals(x, y, width, height);
}

// Slot 0 holds the diffuse texture and slot 1 the normal map. A null texture is stored as given.
void SetTerrainTexture(TTerrain* terrain, TTexture* texture, int slot, int layer) {
  if (!terrain || !GoodLayer("SetTerrainTexture", layer)) return;
  if (slot != 0 && slot != 1) {
    AppLog("SetTerrainTexture: the slot must be 0 (diffuse) or 1 (normal map); nothing is changed.", kLogWarning);
    return;
  }
  terrain->layer[layer].texture[slot] = texture;
}

void SetTerrainTextureScale(TTerrain* terrain, float scale, int layer) {
  if (terrain && GoodLayer("SetTerrainTextureScale", layer)) terrain->layer[layer].scale = scale;
}

void SetTerrainTextureRotation(TTerrain* terrain, float rotation, int layer) {
  if (terrain && GoodLayer("SetTerrainTextureRotation", layer)) terrain->layer[layer].rotation = rotation;
}

// The four bounds are stored exactly as given, without any ordering check.
void SetTerrainTextureConstraints(TTerrain* terrain, float minslope, float maxslope, float minheight, float maxheight,
                                  int layer) {
  if (!terrain || !GoodLayer("SetTerrainTextureConstraints", layer)) return;
  TLayer& l = terrain->layer[layer];
  l.minslope = minslope;
  l.maxslope = maxslope;
  l.minheight = minheight;
  l.maxheight = maxheight;
}

// Only modes 0 and 1 are accepted, and the mode is stored directly as the layer's verticalMapping.
void SetTerrainTextureMappingMode(TTerrain* terrain, int mode, int layer) {
  if (!terrain || !GoodLayer("SetTerrainTextureMappingMode", layer)) return;
  if (mode != 0 && mode != 1) {
    AppLog("SetTerrainTextureMappingMode: the mode must be 0 or 1; nothing is changed.", kLogWarning);
    return;
  }
  terrain->layer[layer].verticalMapping = mode;
}

float TerrainElevation(TTerrain* terrain, float x, float z) { return terrain ? terrain->GetElevation(x, z) : 0; }

void BlendTerrainTexture(TTerrain* terrain, int x, int y, float alpha, int layer) {
  if (terrain) terrain->SetAlpha(x, y, alpha, layer);
}

int LoadTerrainHeightmap(TTerrain* terrain, const std::string& path) {
  return terrain ? terrain->LoadHeightmap(path) : 0;
}

int SaveTerrainHeightmap(TTerrain* terrain, const std::string& path) {
  return terrain ? terrain->SaveHeightmap(path, 75) : 0;
}

int LoadTerrainAlphaMap(TTerrain* terrain, const std::string& path) {
  return terrain ? terrain->LoadAlphaMap(path) : 0;
}

int SaveTerrainAlphamap(TTerrain* terrain, const std::string& path) {
  return terrain ? terrain->SaveAlphaMap(path) : 0;
}

// The update flag is passed through to the terrain unchanged.
void SetTerrainTileVisibility(TTerrain* terrain, int x, int y, int visible, int update) {
  if (terrain) terrain->SetTileVisibility(x, y, visible, update);
}

// Null terrain reads as 0.
int TerrainTileVisibility(TTerrain* terrain, int x, int y) { return terrain ? terrain->GetTileVisibility(x, y) : 0; }
