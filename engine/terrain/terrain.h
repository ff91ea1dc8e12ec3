#pragma once
// TTerrain: a square landscape of resolution x resolution height samples
// centred on the world origin. The heights exist once, as the 16-bit grid
// read directly by the physics height field, the CPU queries and (as the
// upload source) the GPU height texture; the tile attribute grid beside it
// marks hidden tiles (holes). The landscape is cut into sectors of 64 x 64
// tiles whose level of detail is chosen per camera on the CPU; drawing them
// belongs to the drawing code, which plugs in through TTerrainGPUSink.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/bodies/body.h"
#include "engine/core/geometry.h"
#include "engine/core/math.h"

class TCamera;
class TView;
class TTerrain;
class TMaterial;
class TShader;
class TBuffer;
class TQuadTree;
struct TPixmap;

inline constexpr int kTerrainMaxLayers = 5;
inline constexpr int kTerrainSectorTiles = 64;
inline constexpr int kTerrainDetailLevels = 5;
// Containers of the batch: one per level, room for more than the five used.
inline constexpr int kTerrainBatchLevels = 8;

// One texture layer. Layer 0 is the base; layers 1 to 4 are weighted by the
// alpha map's red, green, blue and alpha channels.
class TLayer {
 public:
  TVec4 color{1, 1, 1, 1};
  float scale = 1;
  float rotation = 0;  // degrees
  // Slot 0 the diffuse texture, slot 1 the normal map; counted references.
  std::array<TRef<TTexture>, 2> texture;
  int verticalMapping = 0;  // mapping mode: 0 from above, 1 vertical
  float minslope = 0, maxslope = 90, minheight = 0, maxheight = 8388610;
  int fit = 0;  // when set the texture scale is the terrain's whole size
};

// One sector of 64 x 64 tiles: sector (px, py) covers grid x from 64 px to
// 64 px + 64 and y likewise, the last sample shared with the neighbour.
class TSector {
 public:
  int px = 0, py = 0;
  TTerrain* terrain = nullptr;
  TVec3 offset;  // corner, in tile units from the terrain centre
  TVec3 center;  // offset + half a sector
  TAABB aabb;    // world box
  std::array<uint8_t, kTerrainMaxLayers> layeractive{};
  int renderTicks = 0;  // the world's renderTicks when last queued
  float dist = 0;       // squared distance from the LOD position at the last visibility pass
  // Per-camera occlusion query records of the drawing code.
  std::map<TEntity*, unsigned> activequeries, lastqueries;
  int counthiddentiles = 0;

  void ClearQueries(TEntity* camera);
  void Destroy() { terrain = nullptr; }
  // x and z from the centre and the sector size, y from the heights of the
  // 65 x 65 vertices it covers.
  void UpdateAABB();
  // -1 when the other sector is farther, else 1 (never 0): nearest first.
  int Compare(const TSector& other) const { return other.dist > dist ? -1 : 1; }
};

// The sectors one camera sees, by level of detail, in visiting order.
class TTerrainBatch {
 public:
  TTerrain* terrain = nullptr;
  // One container per level; a level with none is not drawn.
  std::array<std::vector<TSector*>, kTerrainBatchLevels> container;
  // Drawing-side instanced batch (owned by the drawing code).
  TObject* batch = nullptr;

  void Clear();
  // Draws every level's sectors with one instanced call for the view;
  // defined by the drawing code.
  void Draw(const TView& view, int shadow);
};

// What the CPU side tells the GPU side. Rectangles are in grid units;
// x = -1 means the whole grid. A terrain without a sink uploads nothing.
class TTerrainGPUSink {
 public:
  virtual ~TTerrainGPUSink() = default;
  // Heights of the rectangle changed (one texel for a single-vertex edit).
  virtual void HeightsChanged(TTerrain* terrain, int x, int y, int w, int h) = 0;
  // The normal map of the rectangle should be rebuilt from the heights.
  virtual void NormalsChanged(TTerrain* terrain, int x, int y, int w, int h) = 0;
  // Texels of the CPU alpha copy (RGBA, row by row) changed.
  virtual void AlphaChanged(TTerrain* terrain, int x, int y, int w, int h) = 0;
  // Tile attributes changed. `hidden` is the terrain's hidden-tile count
  // afterwards: the visibility texture exists exactly while it is above 0.
  virtual void VisibilityChanged(TTerrain* terrain, int x, int y, int w, int h, int hidden) = 0;
  // The colour map (the terrain drawn flat from above) should be rendered
  // at size x size: the alpha map or the layers changed as a whole.
  virtual void ColorMapRequested(TTerrain* terrain, int size) {}
  // The scale changed (the shared terrain scale and size are new).
  virtual void Rescaled(TTerrain* terrain) {}
  // The terrain is being freed: release every GPU object.
  virtual void Freed(TTerrain* terrain) {}
};
// Makes the sink of a new terrain (called by Initialize); null leaves it without.
using TTerrainGPUFactory = std::unique_ptr<TTerrainGPUSink> (*)(TTerrain* terrain);
void SetTerrainGPUFactory(TTerrainGPUFactory factory);

// Values read by the shader uniforms terrainscale and terrainsize, and the
// detail value added to every sector's level.
struct TTerrainShared {
  TVec3 scale{1, 500, 1};
  float size = 0;
  int detail = 0;
};
TTerrainShared& TerrainShared();

class TTerrain : public TBody {
 public:
  static constexpr int MaxLayers = kTerrainMaxLayers;

  TTerrain();
  ~TTerrain() override;

  // ---- fields ----
  float LODDistance = 150;
  int resolution = 0;
  float size = 0;
  // sectors x sectors, index px * sectors + py; use Sector(px, py).
  std::vector<TSector> sector;
  int sectors = 0;
  int detaillevels = kTerrainDetailLevels;
  int sectorresolution = kTerrainSectorTiles;
  float sectorsize = 0;
  int geometryscale = 1;
  float meterspertile = 1;
  TQuadTree* quadtree = nullptr;  // the vegetation quadtree (owned)
  std::array<TLayer, kTerrainMaxLayers> layer;
  int counthiddentiles = 0;
  TTerrainBatch terrainbatch;

  // The one store of the heights: resolution^2 samples, x + y * resolution,
  // value / 65535 is the height in [0, 1]. The physics height field reads it
  // in place, so its size never changes after Initialize.
  std::vector<uint16_t> heights;
  // Tile attributes, same layout: 255 visible, 0 hidden.
  std::vector<uint8_t> attributes;
  // CPU copy of the alpha map: resolution^2 RGBA texels, x + y * resolution.
  std::vector<uint8_t> alphamap;

  // ---- GPU-side state, owned by the drawing code (null until it fills them) ----
  TTexture* heightmap = nullptr;
  TTexture* normaltexture = nullptr;
  TTexture* alphatexture = nullptr;
  TTexture* visibilitytexture = nullptr;
  TTexture* colormap = nullptr;
  TBuffer* normalbuffer = nullptr;
  TBuffer* alphabuffer = nullptr;
  TBuffer* heightbuffer = nullptr;
  TBuffer* colormapbuffer = nullptr;
  TShader* filter_normals = nullptr;
  TMaterial* terrainmaterial = nullptr;
  int heightmapformat = 0;
  std::unique_ptr<TTerrainGPUSink> gpu;
  // ---- end of GPU-side state ----

  TSector* Sector(int px, int py) {
    return px >= 0 && py >= 0 && px < sectors && py < sectors ? &sector[size_t(px) * sectors + py] : nullptr;
  }
  float Altitude() const { return scale.y; }

  // ---- entity behaviour ----
  void Free() override;
  int GetClass() const override { return CLASS_TERRAIN; }
  void SetScale(const TVec3& v) override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  TList<TEntity>* KindList(TWorld* w) override;
  void UpdateMatrix(int updateChildren) override;
  void SetNewtonBodyMatrix() override;
  int Culled(TVisibilityTester* camera) override { return 0; }
  TQuadTree* VegetationTree() override { return quadtree; }
  int SetParent(TEntity* newParent, int global) override;
  TEntity* Copy(int recursive) override { return this; }
  void Reset() override {}
  float TerrainHeight(float x, float z) override { return GetElevation(x, z); }
  using TEntity::RayCast;
  // First visible face the segment meets (world units): 1 with the hit
  // point, the face's upward normal and its index (2 per tile, 2 * (x + y *
  // resolution) + 0 or 1), else 0. Hidden tiles are passed through; the
  // walk visits each tile under the segment once, so it always ends. Radius
  // and flags are not used.
  int RayCast(const TVec3& start, const TVec3& end, TVec3* hit, TVec3* normal, float radius = 0, int flags = 0,
              int* face = nullptr);

  // ---- grid ----
  // Makes the sectors, the physics field and the CPU copies for `resolution`.
  void Initialize();
  // Renders the terrain flat from above into a size x size colour map
  // (`colormap`, unit 12); drawing fades to it in the distance.
  void GenerateColorMap(int size) {
    if (gpu) gpu->ColorMapRequested(this, size);
  }
  void InitPhysics();
  void SetHeight(int x, int y, float h, int update);
  float GetHeight(int x, int y) const;
  // World units; 0 outside the terrain.
  float GetElevation(float wx, float wz) const;
  // World units; (0, 1, 0) outside the terrain.
  TVec3 CalcNormal(float wx, float wz) const;
  void GetNormal(int x, int y, TVec3* out) const;
  // resolution^2 samples.
  void SetHeightData(const uint16_t* data);
  void Scalet(float f);
  void Translatet(float f);
  void AddNoise(float strength, float range);
  void Smooth(int passes, void (*progress)(float done) = nullptr);
  void SetHeightmap(const TPixmap& pixmap);
  int LoadHeightmap(const std::string& path);
  int SaveHeightmap(const std::string& path, int quality = 75);
  static int LoadRaw(const std::string& path, void* buffer, size_t size);
  static int SaveRaw(const std::string& path, const void* buffer, size_t size);
  void UpdateHeightmap(int x, int y, int w, int h);
  void UpdateNormals(int x, int y, int w, int h);
  // The maps read back for scripts. The CPU grid is what the height texture
  // is uploaded from, so it is read instead of the texture. Heights: only the
  // whole grid (x = -1, w and h above 0), as a RAW file holds it; "" for any
  // other rectangle. Alpha: resolution^2 RGBA texels, x + y * resolution.
  std::string GetHeightmap(int x, int y, int w, int h) const;
  std::string GetAlphamap() const;

  // ---- sectors ----
  // The sectors containing grid vertex (x, y), in the order [c, r], [c, r-1],
  // [c-1, r-1], [c-1, r]; returns their number.
  int GetSectorAtPoints(int x, int y, std::array<TSector*, 4>& out);
  bool VertexIsSeam(int x, int y);
  void UpdateSectorAABBs();
  TTerrainBatch* DetermineVisibleSectors(TCamera* camera);

  // ---- layers and alpha ----
  int SetAlpha(int x, int y, float value, int layer);
  // resolution^2 RGBA texels.
  void SetAlphaData(const uint8_t* data);
  // Layers 1-4; other layers are refused (false, with a log line).
  bool GetLayerAlphaData(int layer, uint8_t* buffer) const;
  bool SetLayerAlphaData(int layer, const uint8_t* buffer);
  void ShiftAlphaChannelsLeft(int layer);
  int SaveAlphaMap(const std::string& path) const;
  int LoadAlphaMap(const std::string& path);

  // ---- hidden tiles ----
  void SetTileVisibility(int x, int y, int visible, int update);
  int GetTileVisibility(int x, int y) const;
  int GetVisibilityAtPoint(float wx, float wz) const;
  void UpdateVisibilityTexture(int x, int y, int w, int h);

 private:
  void RebuildField();
};

// The terrain's grid coordinates of a world point (fractional).
inline void TerrainGridOf(const TTerrain& t, float wx, float wz, float* gx, float* gz) {
  *gx = (wx + t.size / 2) / t.meterspertile;
  *gz = (wz + t.size / 2) / t.meterspertile;
}

#include "engine/terrain/commands.h"
