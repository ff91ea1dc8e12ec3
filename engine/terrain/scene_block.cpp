/*
 * Turns a scene file's terrain block into a terrain, using BuildTerrain as registered with the
 * scene reader. It creates the terrain from the block's resolution, applies the scale, loads the
 * height map beside the scene and fills each layer's textures, mapping, scale, rotation and
 * constraints. It then loads the alpha map beside the scene, and LoadSceneVegetation fills the
 * vegetation layers from the numbered settings and their instance files. A bad resolution is
 * reported as a problem and gives null; a missing file or texture only logs a warning.
 */
#include "engine/terrain/scene_block.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/models/scene_file.h"
#include "engine/terrain/terrain.h"
#include "engine/scene/services.h"
#include "engine/terrain/terrain_files.h"
#include "engine/terrain/vegetation.h"

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Returns the fallback when the setting is empty or does not begin with a number. For example,
// "2.5x" gives 2.5 and "x" gives the fallback.
float FloatSetting(const TSceneBlock& block, const std::string& key, float fallback) {
  const std::string& v = block.Setting(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const float f = std::strtof(v.c_str(), &end);
  return end != v.c_str() ? f : fallback;
}

// Only the file name is kept, so the texture is looked up by abstract path whatever directory the
// scene names. On failure it logs a warning and returns null.
TTexture* LayerTexture(const std::string& file) {
  TTexture* t = LoadTexture("abstract::" + StripDir(file), 0);
  if (!t) AppLog("Failed to load texture " + Quote(StripDir(file)) + ".", kLogWarning);
  return t;
}

// Vegetation settings n = 0..31 fill the next free layer k each; the
// instances of setting n are 64-byte matrix records in "<scene>_vegetation<n>.dat".
void LoadSceneVegetation(const TSceneBlock& block, TTerrain* t, const std::string& base) {
  // k counts the layers actually filled, because settings without a model or with a failed model
  // take no layer. For example, models in settings 0 and 3 fill layers 0 and 1. The loop stops at
  // once if the terrain has no quadtree.
  int k = 0;
  for (int n = 0; n < kTreeLayers && t->quadtree; ++n) {
    const std::string num = std::to_string(n), name = block.Setting("vegetationmodel" + num);
    if (name.empty()) continue;
    if (!SetVegetationLayerModel(t->quadtree, "abstract::" + name, k)) {
      const std::string text = "Failed to set vegetation model " + Quote(name) + ".";
      AppLog(text, kLogWarning);
      if (TMessageBoxService* box = MessageBoxService()) box->ShowSerious("Error", text.c_str());
      continue;
    }
    TTreeLayer& layer = VegetationOf(t->quadtree)->layers[size_t(k)];
    // A missing setting gives atoi 0, so shadows and billboards default to off. View range and LOD
    // distance instead keep the layer's own values.
    layer.castshadows = std::atoi(block.Setting("vegetationcastshadows" + num).c_str());
    layer.viewrange = FloatSetting(block, "vegetationviewrange" + num, layer.viewrange);
    layer.lodDistance = FloatSetting(block, "vegetationloddistance" + num, layer.lodDistance);
    layer.usebillboards = std::atoi(block.Setting("vegetationbillboards" + num).c_str());
    std::vector<uint8_t> bytes;
    const std::string file = base + "_vegetation" + num + ".dat";
    if (ReadFileBytes(file, bytes)) {
      // Whole records only: a torn last record is ignored.
      for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
        TMat4 m;
        // Each 64-byte record is copied byte for byte into the matrix's 16 floats.
        std::memcpy(m.Pointer(), bytes.data() + at, 64);
        t->quadtree->AddInstance(m, k, 0);
      }
    }
    // k advances after any model that succeeded, even when its instance file could not be read.
    ++k;
  }
}

TEntity* BuildTerrain(const TSceneBlock& block, TEntity* parent, const std::string& scenePath,
                      const TSceneProblem& problem) {
  // A missing or non-numeric resolution reads as 0, which CreateTerrain refuses.
  const int resolution = std::atoi(block.Setting("resolution").c_str());
  TTerrain* t = CreateTerrain(resolution);
  if (!t) {
    problem(block.SettingLine("resolution"), "the terrain's resolution gives no terrain");
    return nullptr;
  }
  if (parent) t->SetParent(parent, 0);
  t->SetCollisionType(1, 0);
  // The scale is changed only when an altitude is given. Metres per tile then default to 1, and an
  // unreadable altitude keeps the terrain's current one.
  if (!block.Setting("altitude").empty()) {
    const float m = FloatSetting(block, "meterspertile", 1.0f);
    t->SetScale(TVec3{m, FloatSetting(block, "altitude", t->Altitude()), m});
  }
  const std::string base = StripExt(scenePath);
  // The height map is always the file beside the scene, whatever "heightmap" says.
  const std::string heightFile = base + "_height.raw";
  if (!t->LoadHeightmap(heightFile)) AppLog("Failed to load heightmap " + Quote(heightFile) + ".", kLogWarning);
  for (int i = 0; i < kTerrainMaxLayers; ++i) {
    const std::string n = std::to_string(i);
    TLayer& l = t->layer[size_t(i)];
    if (!block.Setting("texture" + n).empty())
      if (TTexture* tex = LayerTexture(block.Setting("texture" + n))) l.texture[0] = tex;
    if (!block.Setting("bumpmap" + n).empty())
      if (TTexture* tex = LayerTexture(block.Setting("bumpmap" + n))) l.texture[1] = tex;
    // Any value other than 1 gives mode 0.
    const int mode = std::atoi(block.Setting("triplanarmapping" + n).c_str());
    l.verticalMapping = mode == 1 ? 1 : 0;
    l.scale = FloatSetting(block, "texturescale" + n, l.scale);
    l.rotation = FloatSetting(block, "texturerotation" + n, l.rotation);
    const std::string& c = block.Setting("constraints" + n);
    if (!c.empty()) {
      // With fewer than four numbers, the layer keeps its previous constraints.
      const std::vector<float> v = ParseSceneFloats(c, block.SettingLine("constraints" + n), problem);
      if (v.size() >= 4) {
        l.minslope = v[0];
        l.maxslope = v[1];
        l.minheight = v[2];
        l.maxheight = v[3];
      }
    }
  }
  const std::string alphaFile = base + "_alpha.dds";
  TPixmap alpha;
  if (!LoadTerrainAlphaPixmap(alphaFile, &alpha)) {
    AppLog("Failed to load alphamap " + alphaFile + ".", kLogWarning);
  } else if (alpha.width != t->resolution || alpha.height != t->resolution) {
    AppLog("Wrong size alphamap " + alphaFile + ".", kLogWarning);
  } else {
    std::vector<uint8_t> texels;
    if (TerrainAlphaFromPixmap(alpha, t->resolution, &texels)) t->SetAlphaData(texels.data());
    // The color map is generated whenever the size matched, even if the conversion to texels
    // failed.
    t->GenerateColorMap(1024);
  }
  // Vegetation comes last and is skipped entirely when the terrain has no quadtree.
  LoadSceneVegetation(block, t, base);
  return t;
}

}  // namespace

void RegisterTerrainSceneBlocks() { SetSceneTerrainBuilder(BuildTerrain); }
