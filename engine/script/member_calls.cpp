#include "engine/script/member_calls.h"

#include <algorithm>
#include <array>
#include <memory>

#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/bodies/body.h"
#include "engine/models/model.h"
#include "engine/physics/collision_tree.h"
#include "engine/pick/pick.h"
#include "engine/render/buffer.h"
#include "engine/render/commands.h"
#include "engine/scene/commands.h"
#include "engine/scene/entity.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"
#include "engine/terrain/terrain.h"

using vtscript::Fail;

TLine ScriptLineOf(const TVec3& p0, const TVec3& p1) {
  return {p0.x, p0.y, p0.z, p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
}

void ScriptRenderWorld(TWorld& w, int mask) {
  TWorld* current = CurrentWorld();
  if (current != &w) SetWorld(&w);
  RenderWorld(mask);
  if (current && current != &w) SetWorld(current);
}

void ScriptRenderLights(TWorld& w, TBuffer* gbuffer) {
  TWorld* current = CurrentWorld();
  if (current != &w) SetWorld(&w);
  RenderLights(gbuffer);
  if (current && current != &w) SetWorld(current);
}

void InvokeModelScriptOf(TModel& model, const std::string& function) {
  if (TScriptService* script = ScriptService()) script->InvokeModelScript(model, function.c_str());
}

// ---- terrain --------------------------------------------------------------

// A layer index from a script: 0 to 4. The terrain reads any other number
// as "every channel", which a script's mistake must not reach.
int ScriptTerrainLayer(int layer, int index) {
  if (layer < 0 || layer >= TTerrain::MaxLayers) Fail("Value at index (%d) is not a terrain layer (0 to 4).", index);
  return layer;
}

TVec3 ScriptTerrainNormal(const TTerrain& t, int x, int y) {
  TVec3 n{0, 1, 0};  // left as it is outside the grid
  t.GetNormal(x, y, &n);
  return n;
}

// Sectors are not script values; a script gets how many share the vertex.
int ScriptTerrainSectorsAt(TTerrain& t, int x, int y) {
  std::array<TSector*, 4> found{};
  return t.GetSectorAtPoints(x, y, found);
}

// Two-dimensional, so reading it gives the usual refusal of such fields.
std::vector<std::vector<TSector*>> ScriptTerrainSectorGrid(TTerrain& t) {
  std::vector<std::vector<TSector*>> grid(size_t(std::max(t.sectors, 0)));
  for (int i = 0; i < t.sectors; ++i)
    for (int j = 0; j < t.sectors; ++j) grid[size_t(i)].push_back(t.Sector(i, j));
  return grid;
}

void ScriptTerrainColorMap(TTerrain& t, int size) {
  if (t.gpu) t.gpu->ColorMapRequested(&t, size);
}

// The resolution of a terrain from NewTTerrain, given before Initialize;
// the grid, the collision field and the maps are sized by it once made.
void ScriptSetTerrainResolution(TTerrain& t, int resolution) {
  if (!t.heights.empty()) Fail("Field \"resolution\" is read-only once the terrain is initialized.");
  if (resolution < 2 || resolution > 8192) Fail("Value at index (%d) is not a resolution (2 to 8192).", 3);
  t.resolution = resolution;
}

// A grid needs a resolution. A terrain made before gives its GPU objects
// back first: the new drawing side makes them anew.
void ScriptInitializeTerrain(TTerrain& t) {
  if (t.resolution < 2) Fail("Terrain at index (%d) has no resolution: set it (2 to 8192) first.", 1);
  if (t.gpu) t.gpu->Freed(&t);
  t.Initialize();
}

// ---- field setters --------------------------------------------------------

// A body's mass goes to the simulation; other entities only keep the number.
void ScriptSetEntityMass(TEntity& e, float mass) {
  if (auto* body = dynamic_cast<TBody*>(&e))
    body->SetMass(mass);
  else
    e.mass = mass;
}

// An entity is always in a world.
void ScriptSetEntityWorld(TEntity& e, TWorld* world) {
  if (!world) Fail("Value at index (%d) is nil, not an object.", 3);
  if (!world->valid) Fail("Object at index (%d) was freed.", 3);
  e.SetWorld(world);
}

// The world owns its plane; nil takes the fluid away.
void ScriptSetFluidPlane(TWorld& w, const TPlane* plane) {
  if (plane) {
    if (!w.fluidplane) w.fluidplane = new TPlane();
    *w.fluidplane = *plane;
  } else {
    delete w.fluidplane;
    w.fluidplane = nullptr;
  }
}

// ---- ray casts ------------------------------------------------------------

std::optional<TVec3> ScriptBodyRayCast(const TBody& b, const TVec3& p0, const TVec3& p1) {
  TVec3 hit;
  if (!b.RayCastBody(p0, p1, &hit)) return std::nullopt;
  return hit;
}

// The hit in the surface's own space, as a pick without an entity.
TRef<TPick> ScriptSurfaceRayCast(TSurface& s, const TVec3& p0, const TVec3& p1) {
  TTreeHit hit;
  if (!s.RayCast(p0, p1, &hit)) return {};
  TRef<TPick> pick(new TPick);
  pick->surface = &s;
  pick->triangle = hit.triangle;
  pick->position = hit.position;
  pick->normal = hit.normal;
  pick->x = hit.position.x, pick->y = hit.position.y, pick->z = hit.position.z;
  pick->nx = hit.normal.x, pick->ny = hit.normal.y, pick->nz = hit.normal.z;
  return pick;
}

// ---- pixels ---------------------------------------------------------------

namespace {

constexpr int kMaxLevels = 16;

std::vector<int> Bytes(const TPixmap& pm) {
  std::vector<int> out;
  if (pm.width <= 0 || pm.height <= 0) return out;
  const TPixmap rgba = pm.format == TPixmap::kRGBA8888 ? pm : pm.Convert(TPixmap::kRGBA8888);
  out.reserve(size_t(rgba.width) * size_t(rgba.height) * 4);
  for (int y = 0; y < rgba.height; ++y) {
    const uint8_t* row = rgba.Row(y);
    for (int x = 0; x < rgba.width * 4; ++x) out.push_back(row[x]);
  }
  return out;
}

}  // namespace

std::vector<int> ScriptTextureGetPixels(TTexture& t, int level) {
  if (level < 0 || level >= kMaxLevels)
    Fail("Value at index (%d) is not a texture level (0 to %d).", 2, kMaxLevels - 1);
  if (level > 0 && t.Width(level) <= 0) return {};
  std::unique_ptr<TPixmap> pm = t.GetPixels(level, 0);
  return pm ? Bytes(*pm) : std::vector<int>{};
}

// The table holds the level's width x height pixels; anything else is
// refused before the upload.
int ScriptTextureSetPixels(TTexture& t, const std::vector<int>& rgba, int level) {
  if (level < 0 || level >= kMaxLevels)
    Fail("Value at index (%d) is not a texture level (0 to %d).", 3, kMaxLevels - 1);
  const int w = t.Width(level), h = t.Height(level);
  if (w <= 0 || h <= 0) return 0;
  if (rgba.size() != size_t(w) * size_t(h) * 4)
    Fail("Value at index (%d) holds %d numbers, not the %d of a %dx%d level.", 2, int(rgba.size()), w * h * 4, w, h);
  TPixmap pm = TPixmap::Create(w, h, TPixmap::kRGBA8888, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x)
      pm.Row(y)[x] = uint8_t(std::clamp(rgba[size_t(y) * size_t(w) * 4 + size_t(x)], 0, 255));
  return t.SetPixels(pm, level, 0) ? 1 : 0;
}

std::vector<int> ScriptBufferGetPixels(TBuffer& b) {
  const std::vector<uint8_t> bytes = b.GetPixels();
  return std::vector<int>(bytes.begin(), bytes.end());
}
