// Terrain shader variants, their uniforms and the per-level instanced draw.
#include "engine/terrain/terrain_draw.h"

#include <GL/glew.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/core/log.h"
#include "engine/render/batch.h"
#include "engine/render/camera.h"
#include "engine/render/kinds.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/render/view.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"
#include "engine/terrain/patches.h"
#include "engine/terrain/terrain_gpu.h"

namespace {

// Variants by their 17 flags and the shadow quality their defines name, made
// on first use and kept.
std::map<int, TShader*>& ShaderCache() {
  // Allocated once and never deleted, so the map is not torn down with the other statics.
  static auto* cache = new std::map<int, TShader*>;
  return *cache;
}

void FailedShader() {
  if (TMessageBoxService* box = MessageBoxService()) box->ShowSerious("Error", "Failed to load shader.");
}

TShader* ShadowShader() {
  static TShader* shader = nullptr;
  static bool tried = false;
  // The tried flag makes the load happen once: a failed load is reported once, and every later
  // call returns null without retrying.
  if (!tried) {
    tried = true;
    shader = LoadShader("abstract::terrain_shadow.vert", "", "", 120);
    if (shader) shader->AddRef();  // kept for the program's life
    if (!shader) {
      AppLog("Failed to load shader.", kLogWarning);
      FailedShader();
    }
  }
  return shader;
}

// Sets both the shared shader environment and the shader's own uniforms; a variant that lacks
// either uniform skips it.
void SetTerrainScaleUniforms(TShader* shader, const TTerrain* t) {
  ShaderEnvironment().terrainScale = t->scale;
  ShaderEnvironment().terrainSize = t->size;
  TShaderReference* r = shader->reference;
  if (r->uniform_terrainscale) r->uniform_terrainscale->SetVec3(&t->scale.x);
  if (r->uniform_terrainsize) r->uniform_terrainsize->SetFloat(t->size);
}

}  // namespace

TShader* FindTerrainShader(int diffuse0, int diffuse1, int diffuse2, int diffuse3, int diffuse4, int bump0, int bump1,
                           int bump2, int bump3, int bump4, int vertical0, int vertical1, int vertical2, int vertical3,
                           int vertical4, int mode, int visibility) {
  const int diffuse[5] = {diffuse0, diffuse1, diffuse2, diffuse3, diffuse4};
  const int bump[5] = {bump0, bump1, bump2, bump3, bump4};
  const int vertical[5] = {vertical0, vertical1, vertical2, vertical3, vertical4};
  // Bits 0-4 are the diffuse flags, 5-9 the normal maps, 10-14 vertical mapping, 15 the mode and
  // 16 the visibility map; the shadow quality sits from bit 17 up. Example: only layer 0's diffuse
  // and normal map at quality 2 gives 1 + 32 + (2 << 17) = 262177.
  int key = 0, bit = 0;
  for (const int* group : {diffuse, bump, vertical})
    for (int i = 0; i < 5; ++i) key |= (group[i] ? 1 : 0) << bit++;
  key |= (mode ? 1 : 0) << bit++;
  key |= (visibility ? 1 : 0) << bit++;
  // The defines carry the frame's shadow quality (normal maps are off at 0),
  // so a variant made at one quality must not serve another.
  key |= FrameShadowQuality() << bit;
  auto it = ShaderCache().find(key);
  if (it != ShaderCache().end()) return it->second;

  // Layer i's diffuse texture is unit 2i and its normal map 2i + 1, the slots PrepareTerrainShader
  // fills with SetMaterialTexture. Example: layer 2 maps to texture4 and texture5.
  std::string defines = "#define VT_TERRAINLAYERS 5\n";
  if (visibility) defines += "#define VT_VISIBILITYMAP\n";
  for (int i = 0; i < 5; ++i) {
    if (diffuse[i]) defines += "#define VT_LAYER" + std::to_string(i) + " texture" + std::to_string(2 * i) + "\n";
    if (bump[i]) defines += "#define VT_BUMPMAP" + std::to_string(i) + " texture" + std::to_string(2 * i + 1) + "\n";
  }
  defines += "#define VT_VARIATIONMAP texture12\n";
  defines += "#define VT_LIGHTQUALITY" + std::to_string(FrameShadowQuality()) + "\n";
  for (int i = 0; i < 5; ++i)
    if (vertical[i]) defines += "#define VT_LAYER" + std::to_string(i) + "_VERTICAL\n";
  if (mode) defines += "#define VT_RENDERTERRAINCOLORMAP\n";
  TShader* shader = LoadShader(mode ? "abstract::terrain_flat.vert" : "abstract::terrain.vert",
                               "abstract::terrain.frag", defines, 120);
  if (!shader) {
    FailedShader();
    RuntimeError("Failed to load shader.");
  }
  // The cache holds its own reference, so the variant stays alive for every later lookup of the
  // same key.
  shader->AddRef();  // the cache's reference
  ShaderCache()[key] = shader;
  return shader;
}

TShader* PrepareTerrainShader(TTerrain* t, int mode) {
  // Returns before touching any GL state when the GPU side has not made the height texture or the
  // material yet.
  if (!t || !t->heightmap || !t->terrainmaterial) return nullptr;
  float scale[5], rotation[10], constraints[20] = {}, color[20];
  const float altitude = t->Altitude();
  for (int i = 0; i < 5; ++i) {
    const TLayer& L = t->layer[size_t(i)];
    // A fitted layer spans the whole terrain once. Example: resolution 1024 and scale.x 2 give a
    // scale of 2048.
    scale[i] = L.fit ? float(t->resolution) * t->scale.x : L.scale;
    // Degrees become a cosine and sine pair, so 90 degrees is sent as (0, 1).
    const float r = L.rotation * float(M_PI) / 180.0f;
    rotation[2 * i] = std::cos(r);
    rotation[2 * i + 1] = std::sin(r);
    color[4 * i] = L.color.x;
    color[4 * i + 1] = L.color.y;
    color[4 * i + 2] = L.color.z;
    color[4 * i + 3] = L.color.w;
    // Only layers 1-4 get constraints, in vec4s 0-3; the fifth of the five vec4s sent stays zero.
    if (i > 0) {
      // The defaults become slightly wider than the possible range so the
      // shader's soft edges never fade a layer left at its defaults.
      float* c = &constraints[4 * (i - 1)];
      c[0] = L.minslope == 0 ? -10 : L.minslope;
      c[1] = L.maxslope == 90 ? 100 : L.maxslope;
      c[2] = L.minheight == 0 ? -10 : L.minheight;
      // The height default is widened only when it equals the current altitude (scale.y). Example:
      // altitude 500 becomes 510.
      c[3] = L.maxheight == altitude ? altitude + 10 : L.maxheight;
    }
  }
  auto has = [&](int i, int slot) { return t->layer[size_t(i)].texture[size_t(slot)] ? 1 : 0; };
  auto vertical = [&](int i) { return t->layer[size_t(i)].verticalMapping == 1 ? 1 : 0; };
  TShader* shader = FindTerrainShader(has(0, 0), has(1, 0), has(2, 0), has(3, 0), has(4, 0), has(0, 1), has(1, 1),
                                      has(2, 1), has(3, 1), has(4, 1), vertical(0), vertical(1), vertical(2),
                                      vertical(3), vertical(4), mode, t->counthiddentiles != 0);
  SetShader(shader);
  TShaderReference* r = shader->reference;
  SetTerrainScaleUniforms(shader, t);
  if (TUniform* u = r->GetUniform("terrainaltitude", 0)) u->SetFloat(altitude);
  if (TUniform* u = r->GetUniform("terrainaspect", 0))
    u->SetFloat(altitude / (float(t->resolution) * t->meterspertile));
  if (TUniform* u = r->GetUniform("layerscale", 0)) u->SetFloatArray(scale, 5);
  if (TUniform* u = r->GetUniform("layerrotation", 0)) u->SetVec2(rotation, 5);
  if (TUniform* u = r->GetUniform("layerconstraints", 0)) u->SetVec4(constraints, 5);
  if (TUniform* u = r->GetUniform("layercolor", 0)) u->SetVec4(color, 5);
  if (TUniform* u = r->GetUniform("colormapfade", 0)) {
    // Across the fourth detail level the blend gives way to the colour map;
    // (0, 0) without one.
    const float level = t->LODDistance * t->meterspertile;
    // Example: LODDistance 150 and 2 metres per tile give a level of 300, so the fade runs from
    // 900 to 1200. The colour-map pass (mode 1) gets (0, 0).
    const float fade[2] = {mode == 0 && t->colormap ? 3 * level : 0, mode == 0 && t->colormap ? 4 * level : 0};
    u->SetVec2(fade, 1);
  }
  // All ten slots are set each time, and empty ones are passed as null.
  for (int i = 0; i < 5; ++i)
    for (int slot = 0; slot < 2; ++slot)
      SetMaterialTexture(t->terrainmaterial, t->layer[size_t(i)].texture[size_t(slot)].get(), 2 * i + slot);
  SetMaterialShader(t->terrainmaterial, shader, 0);
  return shader;
}

void TTerrainBatch::Draw(const TView& view, int shadow) {
  TCamera* camera = view.camera;
  TTerrain* t = terrain;
  if (!t || !t->heightmap || !t->terrainmaterial || !camera) return;
  TMaterial* material = t->terrainmaterial;
  material->reference->cullface = (camera->flippedaxes == 0 || camera->flippedaxes == 2) ? 1 : 0;
  // Shadow passes use one shared depth shader in material slot 1 and set only the scale uniforms.
  // If that shader failed to load, the uniforms are skipped, but the sectors are still submitted.
  if (shadow) {
    TShader* s = ShadowShader();
    SetMaterialShader(material, s, 1);
    if (s) {
      SetShader(s);
      SetTerrainScaleUniforms(s, t);
    }
  } else {
    PrepareTerrainShader(t, 0);
  }
  // The height texture's filter is changed only for this draw; 476 sets it back.
  t->heightmap->SetFilter(3);
  t->heightmap->Bind(kTerrainHeightUnit);
  if (t->normaltexture) t->normaltexture->Bind(kTerrainNormalUnit);
  if (t->alphatexture) t->alphatexture->Bind(kTerrainAlphaUnit);
  if (t->visibilitytexture) t->visibilitytexture->Bind(kTerrainVisibilityUnit);
  if (t->colormap) t->colormap->Bind(kTerrainColorMapUnit);
  // Unit 0 is made active again, so later binds by other code do not land on a terrain unit.
  glActiveTexture(GL_TEXTURE0);
  const float m = t->scale.x, half = float(t->resolution) / 2;
  // Bounded by both the terrain's levels and the number of containers; level L is drawn with patch
  // L + 1.
  for (int L = 0; L < t->detaillevels && L < kTerrainBatchLevels; ++L) {
    if (container[size_t(L)].empty()) continue;
    TSurface* patch = TerrainPatch(L + 1);
    if (!patch) continue;
    patch->Paint(material);
    TBatch* b = BatchOf(patch);
    // The shared patch batch is emptied before and after use, so instances from another terrain or
    // level never carry over.
    b->Clear();
    for (TSector* s : container[size_t(L)]) {
      if (view.stats) view.stats->terrainSectorsDrawn += 1;
      // The sector's corner from its place in the grid, so that each sector
      // starts exactly on its first grid sample.
      TMat4 mat = TMat4::Identity();
      // Example: px 3, resolution 1024 and scale.x 2 give tx = (192 - 512) * 2 = -640.
      mat.tx = (float(kTerrainSectorTiles * s->px) - half) * m;
      mat.tz = (float(kTerrainSectorTiles * s->py) - half) * m;
      b->AddInstance(mat.Pointer(), nullptr, nullptr);
    }
    DrawBatch(view, patch, shadow);
    b->Clear();
    // The patch is unpainted, so it does not keep pointing at this terrain's material.
    patch->Paint(nullptr);
  }
  t->heightmap->SetFilter(2);
  glActiveTexture(GL_TEXTURE0);
}

namespace {

// Terrains come from the view's world and are culled by sector when drawn.
void CollectTerrains(TView& view) {
  if (!view.world || !view.camera) return;
  // In a shadow pass, terrains are collected only for a light whose castTerrainShadows is set; any
  // other camera gets none.
  if (view.shadowPass) {
    auto* l = dynamic_cast<TLight*>(view.camera);
    if (!l || !l->castTerrainShadows) return;
  }
  std::vector<TEntity*>& queue = view.Queue(CLASS_TERRAIN);
  for (auto* l = view.world->terrains.FirstLink(); l; l = l->next)
    if (l->value && l->value->valid && !l->value->Hidden()) queue.push_back(l->value);
}

void DrawTerrains(TView& view, const std::vector<TEntity*>& terrains, int shadow) {
  for (TEntity* e : terrains) {
    auto* t = dynamic_cast<TTerrain*>(e);
    if (!t) continue;
    // Sectors are chosen anew for each view's own camera, and the batch is emptied afterwards so
    // the next view starts clean.
    TTerrainBatch* batch = t->DetermineVisibleSectors(view.camera);
    batch->Draw(view, shadow);
    batch->Clear();
  }
}

}  // namespace

void TerrainDrawInit() {
  // Installed before the kind is registered, so terrains made from now on get a GPU sink.
  InstallTerrainGPU();
  TDrawKind kind;
  // Not walked: each view collects the terrains of its world.
  kind.queuedByWalk = false;
  kind.collect = CollectTerrains;
  kind.draw = [](TView& view, const std::vector<TEntity*>& terrains) { DrawTerrains(view, terrains, 0); };
  kind.shadow = [](TView& view, const std::vector<TEntity*>& terrains) { DrawTerrains(view, terrains, 1); };
  // A light casts terrain shadows only when its flag is set and its world holds at least one
  // terrain.
  kind.castsShadows = [](const TView& view) {
    auto* l = dynamic_cast<TLight*>(view.camera);
    return l && l->castTerrainShadows && view.world && view.world->terrains.FirstLink() != nullptr;
  };
  RegisterDrawKind(CLASS_TERRAIN, kind);
}
