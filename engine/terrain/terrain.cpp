/*
 * Holds a terrain's grid: 16-bit heights, a byte of attributes per sample and a 4-byte alpha map.
 * The grid is cut into square sectors of kTerrainSectorTiles tiles, each with a box that follows
 * the heights; there is also a physics height field and an optional GPU side made by a registered
 * factory. Initialize must run after resolution is set, because it sizes every array, builds the
 * sectors, quadtree and field, and sends all heights to the GPU side. Edits change the grid first
 * and then notify the GPU side through UpdateHeightmap or UpdateNormals. SetScale rebuilds the
 * field from the grid.
 */
#include "engine/terrain/terrain.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/physics.h"
#include "engine/scene/group.h"
#include "engine/scene/internal.h"
#include "engine/scene/world.h"

namespace {

// Stays null until SetTerrainGPUFactory is called; terrains initialized before then get no GPU
// side.
TTerrainGPUFactory g_gpuFactory = nullptr;

// Maps a 0..1 height onto 0..65535 with truncation: 0.5 gives 32767, negatives give 0, and 1 or
// more saturates at 65535.
uint16_t Quantize(float h) {
  const float v = h * 65535.0f;
  if (!(v > 0)) return 0;  // NaN stores 0 too
  if (v >= 65535.0f) return 65535;
  return uint16_t(v);
}

}  // namespace

void SetTerrainGPUFactory(TTerrainGPUFactory factory) { g_gpuFactory = factory; }

// A single instance for every terrain, created on first use. Each Initialize or SetScale
// overwrites its scale and size with that terrain's values.
TTerrainShared& TerrainShared() {
  static TTerrainShared shared;
  return shared;
}

// ------------------------------------------------------------------ TSector

void TSector::ClearQueries(TEntity* camera) {
  activequeries.erase(camera);
  lastqueries.erase(camera);
}

// x and z come from the centre scaled by metres per tile. y covers the lowest and highest of the
// sector's samples, its shared far edge included.
void TSector::UpdateAABB() {
  if (!terrain) return;
  const TTerrain& t = *terrain;
  const float m = t.scale.x;
  aabb.x0 = center.x * m - t.sectorsize / 2;
  aabb.x1 = center.x * m + t.sectorsize / 2;
  aabb.z0 = center.z * m - t.sectorsize / 2;
  aabb.z1 = center.z * m + t.sectorsize / 2;
  uint16_t lo = 65535, hi = 0;
  const int n = t.resolution;
  for (int j = 0; j <= kTerrainSectorTiles; ++j) {
    // The far-edge sample is clamped to the grid's last row. With n = 2T for T-tile sectors,
    // sector 1's row 2T reads row 2T - 1.
    const int y = std::min(kTerrainSectorTiles * py + j, n - 1);
    const uint16_t* row = &t.heights[size_t(y) * n];
    for (int i = 0; i <= kTerrainSectorTiles; ++i) {
      const uint16_t v = row[std::min(kTerrainSectorTiles * px + i, n - 1)];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Stored heights are fractions of 65535 of the altitude; for example, 32767 with altitude 500
  // gives about 250.
  aabb.y0 = lo / 65535.0f * t.Altitude();
  aabb.y1 = hi / 65535.0f * t.Altitude();
  aabb.Update();
}

// ------------------------------------------------------------ TTerrainBatch

void TTerrainBatch::Clear() {
  for (auto& c : container) c.clear();
}

// ----------------------------------------------------------------- TTerrain

TTerrain::TTerrain() {
  SetClassKey("Terrain");
  if (world) {
    // The body constructor linked us as a body; a terrain lives in `terrains`.
    TList<TEntity>::Remove(kindlink);
    kindlink = world->terrains.AddLast(this);
    // Inside this constructor, AddToGroup resolves to TTerrain's own version, so the group link
    // moves to the group's terrains list.
    if (group) {
      RemoveFromGroup();
      grouplink = AddToGroup(group);
    }
  }
  scale = TVec3{1, 500, 1};
  castShadows = 0;
  terrainbatch.terrain = this;
}

TTerrain::~TTerrain() = default;

TList<TEntity>::Link TTerrain::AddToGroup(TGroup* g) { return g->terrains.AddLast(this); }

TList<TEntity>* TTerrain::KindList(TWorld* w) { return w ? &w->terrains : nullptr; }

// Does nothing once valid is false. keep holds a reference for the rest of the call. The GPU side
// is told before it is dropped, then the sectors, batch, quadtree and textures are cleared.
void TTerrain::Free() {
  if (!valid) return;
  TRef<TEntity> keep(this);
  if (gpu) gpu->Freed(this);
  gpu.reset();
  for (TSector& s : sector) s.Destroy();
  terrainbatch.Clear();
  if (quadtree) {
    quadtree->Release();
    quadtree = nullptr;
  }
  for (TLayer& l : layer) l.texture = {};
  TBody::Free();  // drops the physics body (which reads `heights`) first
}

void TTerrain::UpdateMatrix(int updateChildren) {
  // The field's origin is its corner; the terrain lies centred on the origin
  // whatever its position and rotation.
  mat = TMat4::Identity();
  // For example, 512 tiles at 2 metres gives size 1024, so the field's corner sits at (-512,
  // -512).
  mat.tx = -size / 2;
  mat.tz = -size / 2;
  if (TPhysicsBody* pb = Physics()) pb->SetMatrix(mat);
  if (updateChildren) UpdateChildren();
}

// Does nothing while PhysicsStepFlag() is set; otherwise it pushes the current matrix to the body.
void TTerrain::SetNewtonBodyMatrix() {
  if (PhysicsStepFlag()) return;
  if (TPhysicsBody* pb = Physics()) pb->SetMatrix(mat);
}

// Refuses, returning 0, to become its own parent or the child of one of its descendants, since
// either would form a cycle.
int TTerrain::SetParent(TEntity* newParent, int global) {
  if (newParent == this) return 0;
  if (newParent && newParent->IsDescendantOf(this)) return 0;
  // The old parent link is removed before the new one is added, so the terrain is in at most one
  // kids list. A null parent leaves it in none.
  TList<TEntity>::Remove(parentLink);
  parent = newParent;
  if (parent) parentLink = parent->kids.AddLast(this);
  return 1;
}

// A negative resolution is treated as 0, which gives empty grids and no sectors.
void TTerrain::Initialize() {
  const int n = std::max(resolution, 0);
  TTerrainShared& shared = TerrainShared();
  size = meterspertile * n;
  shared.scale = scale;
  shared.size = size;
  heights.assign(size_t(n) * n, 0);
  attributes.assign(size_t(n) * n, 255);
  alphamap.assign(size_t(n) * n * 4, 0);
  counthiddentiles = 0;
  // Any previous quadtree is released first, so calling Initialize again does not keep two of
  // them.
  if (quadtree) quadtree->Release();
  quadtree = TQuadTree::Create(3, float(n));
  if (quadtree) quadtree->AddRef();
  // The field is built after the grids so that it reads the zeroed heights.
  InitPhysics();
  // This is integer division, so tiles past the last whole sector fall in no sector.
  sectors = n / kTerrainSectorTiles;
  detaillevels = kTerrainDetailLevels;
  sectorresolution = kTerrainSectorTiles;
  // size / (n / T) equals T times metres per tile when n is a multiple of T.
  sectorsize = sectors > 0 ? size / (float(n) / kTerrainSectorTiles) : 0;
  sector.assign(size_t(sectors) * sectors, TSector());
  for (int i = 0; i < sectors; ++i)
    for (int j = 0; j < sectors; ++j) {
      TSector& s = *Sector(i, j);
      s.terrain = this;
      s.px = i;
      s.py = j;
      // The offsets centre the grid on the origin. With 4 sectors and size 1024, sector 0 starts
      // at -512 and sector 3 at 256.
      s.offset = TVec3{(float(i) / sectors - 0.5f) * size, 0, (float(j) / sectors - 0.5f) * size};
      s.center = s.offset + TVec3{sectorsize / 2, 0, sectorsize / 2};
      s.aabb.x0 = s.center.x - sectorsize / 2;
      s.aabb.x1 = s.center.x + sectorsize / 2;
      s.aabb.z0 = s.center.z - sectorsize / 2;
      s.aabb.z1 = s.center.z + sectorsize / 2;
      // Boxes start flat at y = 0, matching the zeroed heights.
      s.aabb.y0 = s.aabb.y1 = 0;
      s.aabb.Update();
    }
  UpdateMatrix(1);
  if (g_gpuFactory) gpu = g_gpuFactory(this);
  // Passing -1, -1 sends the whole grid.
  UpdateHeightmap(-1, -1, 1, 1);
}

void TTerrain::InitPhysics() { RebuildField(); }

void TTerrain::RebuildField() {
  FreeNewtonBody();
  shape.reset();
  // Below 2 samples, or with no physics world, the terrain stays without a body or shape, since
  // the old ones were already freed.
  if (resolution < 2 || !world || !world->newtonWorld) return;
  auto field = TShape::CreateHeightField(heights.data(), attributes.data(), resolution, meterspertile, Altitude());
  if (!field) {
    AppLog("Terrain: the scale gives no collision field; the terrain has no collisions.", kLogWarning);
    return;
  }
  TPhysicsBody* pb = TPhysicsBody::Create(world->newtonWorld, field, 0);
  if (!pb) return;
  pb->userData = this;
  newtonBody = pb;
  PushMaterial();  // a terrain's contacts use its own friction, elasticity and softness
  shape = std::move(field);
  UpdateMatrix(0);
}

void TTerrain::SetScale(const TVec3& v) {
  const TVec3 old = scale;
  scale = v;
  meterspertile = v.x;
  size = meterspertile * resolution;
  sectorsize = sectors > 0 ? size / (float(resolution) / kTerrainSectorTiles) : 0;
  TTerrainShared& shared = TerrainShared();
  shared.scale = scale;
  shared.size = size;
  // The grid itself is the truth: the new field reads it as it is, so no
  // edit is lost to a read-back from the GPU.
  RebuildField();
  UpdateSectorAABBs();
  // Instances scale by the ratio of new to old metres per tile, so going from 1 to 2 doubles their
  // spread. An old scale of 0 skips this to avoid dividing by zero.
  if (quadtree && old.x != 0) quadtree->Scale(v.x / old.x);
  if (gpu) gpu->Rescaled(this);
  // Normals depend on altitude and metres per tile (see GetNormal), so all of them are sent again.
  UpdateNormals(-1, -1, 1, 1);
}

// -------------------------------------------------------------------- heights

void TTerrain::SetHeight(int x, int y, float h, int update) {
  // Writes outside the grid are ignored.
  if (x < 0 || y < 0 || x >= resolution || y >= resolution) return;
  heights[size_t(x) + size_t(y) * resolution] = Quantize(h);
  if (update) UpdateHeightmap(x, y, 1, 1);
  // The stored value is read back so that the boxes use the quantized height rather than h.
  const float a = heights[size_t(x) + size_t(y) * resolution] / 65535.0f * Altitude();
  std::array<TSector*, 4> found{};
  const int count = GetSectorAtPoints(x, y, found);
  // Boxes only grow here: lowering a height keeps the old bounds until UpdateSectorAABBs runs.
  for (int i = 0; i < count; ++i) {
    found[i]->aabb.y0 = std::min(found[i]->aabb.y0, a);
    found[i]->aabb.y1 = std::max(found[i]->aabb.y1, a);
  }
}

// Reads outside the grid clamp to the border, so neighbours beyond the edge repeat it. The result
// is in 0..1.
float TTerrain::GetHeight(int x, int y) const {
  if (resolution <= 0) return 0;
  x = std::clamp(x, 0, resolution - 1);
  y = std::clamp(y, 0, resolution - 1);
  return heights[size_t(x) + size_t(y) * resolution] / 65535.0f;
}

float TTerrain::GetElevation(float wx, float wz) const {
  if (resolution <= 0 || !(meterspertile > 0)) return 0;
  float gx, gz;
  TerrainGridOf(*this, wx, wz, &gx, &gz);
  // Points outside the grid give 0. gx equal to resolution still passes and reads the clamped last
  // sample.
  if (!(gx >= 0) || !(gz >= 0) || gx > resolution || gz > resolution) return 0;
  const float x0 = std::floor(gx), z0 = std::floor(gz);
  const float x1 = std::ceil(gx), z1 = std::ceil(gz);
  const float fx = gx - x0, fz = gz - z0;
  const float h00 = GetHeight(int(x0), int(z0)), h10 = GetHeight(int(x1), int(z0));
  const float h01 = GetHeight(int(x0), int(z1)), h11 = GetHeight(int(x1), int(z1));
  // Bilinear blend: at gx 2.25, gz 3.5, columns 2 and 3 weigh 0.75 and 0.25 and rows 3 and 4 weigh
  // half each, and the result is scaled to world height.
  return ((h11 * fx + h01 * (1 - fx)) * fz + (h10 * fx + h00 * (1 - fx)) * (1 - fz)) * Altitude();
}

// Leaves *out unchanged outside the grid. The slopes are differences of weighted left/right and
// near/far neighbour sums, with diagonals weighted w = 1/sqrt(2) and divided by d = 1 + 2w. The
// third component is divided by a factor of altitude over metres per tile before normalising, and
// y and z then swap to give a y-up normal.
void TTerrain::GetNormal(int x, int y, TVec3* out) const {
  if (x < 0 || y < 0 || x >= resolution || y >= resolution) return;
  const float w = 0.70710677f, d = 2.4142137f;
  auto h = [&](int i, int j) { return GetHeight(i, j); };
  const float gx = (w * h(x - 1, y - 1) + h(x - 1, y) + w * h(x - 1, y + 1)) / d -
                   (w * h(x + 1, y - 1) + h(x + 1, y) + w * h(x + 1, y + 1)) / d;
  const float gz = (w * h(x - 1, y - 1) + h(x, y - 1) + w * h(x + 1, y - 1)) / d -
                   (w * h(x - 1, y + 1) + h(x, y + 1) + w * h(x + 1, y + 1)) / d;
  TVec3 n{gx, gz, std::sqrt(1 - std::min(std::max(gx * gx + gz * gz, 0.0f), 1.0f))};
  // A zero factor, as with zero altitude, leaves n unnormalised.
  const float k = 100 * Altitude() / meterspertile / 255;
  if (k != 0) {
    n.z /= k;
    n = n.Normalize();
  }
  *out = TVec3{n.x, n.z, n.y};
}

// Blends the four surrounding vertex normals by the point's fractional position, with indices
// clamped to the grid. Outside the grid the result is straight up.
TVec3 TTerrain::CalcNormal(float wx, float wz) const {
  if (resolution <= 0 || !(meterspertile > 0)) return TVec3{0, 1, 0};
  float gx, gz;
  TerrainGridOf(*this, wx, wz, &gx, &gz);
  if (!(gx >= 0) || !(gz >= 0) || gx > resolution || gz > resolution) return TVec3{0, 1, 0};
  const int x0 = std::max(0, int(std::floor(gx))), x1 = std::min(resolution - 1, int(std::ceil(gx)));
  const int z0 = std::max(0, int(std::floor(gz))), z1 = std::min(resolution - 1, int(std::ceil(gz)));
  TVec3 n00{0, 1, 0}, n10{0, 1, 0}, n01{0, 1, 0}, n11{0, 1, 0};
  GetNormal(x0, z0, &n00);
  GetNormal(x1, z0, &n10);
  GetNormal(x0, z1, &n01);
  GetNormal(x1, z1, &n11);
  const TVec3 a = n00.Blend(n10, gx - x0), b = n01.Blend(n11, gx - x0);
  return a.Blend(b, gz - z0).Normalize();
}

// x = y = -1 sends the whole grid. Otherwise the start is clamped inside and the size cut at the
// edge, so x 500, w 50 on a 512 grid sends width 12. Empty sizes are ignored.
void TTerrain::UpdateHeightmap(int x, int y, int w, int h) {
  if (!gpu) return;
  if (x == -1 && y == -1) {
    gpu->HeightsChanged(this, -1, -1, resolution, resolution);
    return;
  }
  if (w < 1 || h < 1 || resolution <= 0) return;
  x = std::clamp(x, 0, resolution - 1);
  y = std::clamp(y, 0, resolution - 1);
  gpu->HeightsChanged(this, x, y, std::min(w, resolution - x), std::min(h, resolution - y));
}

// Only x == -1 means the whole grid; other rectangles are passed on without clamping.
void TTerrain::UpdateNormals(int x, int y, int w, int h) {
  if (!gpu) return;
  if (x == -1) {
    gpu->NormalsChanged(this, -1, -1, resolution, resolution);
    return;
  }
  gpu->NormalsChanged(this, x, y, w, h);
}

// -------------------------------------------------------------------- sectors

int TTerrain::GetSectorAtPoints(int x, int y, std::array<TSector*, 4>& out) {
  // A vertex on sector boundaries belongs to up to four sectors. x or y equal to resolution is
  // accepted as the far edge.
  if (sectors <= 0 || x < 0 || y < 0 || x > resolution || y > resolution) return 0;
  // (c, r) is the sector starting at or before the vertex, and the other candidates lie to its
  // left and below. For example, x = T is in column 1 as its first sample and in column 0 as its
  // last.
  const int c = x / kTerrainSectorTiles, r = y / kTerrainSectorTiles;
  // A column exists for the vertex when the sector does and the vertex lies
  // within it (its last sample is shared with the next one).
  auto columnHas = [&](int col, int v) {
    return col >= 0 && col < sectors && v >= col * kTerrainSectorTiles && v <= (col + 1) * kTerrainSectorTiles;
  };
  int count = 0;
  auto add = [&](int col, int row) {
    if (columnHas(col, x) && columnHas(row, y)) out[count++] = Sector(col, row);
  };
  add(c, r);
  add(c, r - 1);
  add(c - 1, r - 1);
  add(c - 1, r);
  return count;
}

// A vertex is a seam when more than one sector holds it.
bool TTerrain::VertexIsSeam(int x, int y) {
  std::array<TSector*, 4> found{};
  return GetSectorAtPoints(x, y, found) > 1;
}

// Recomputes every box from the grid, which also shrinks boxes that SetHeight only ever grew.
void TTerrain::UpdateSectorAABBs() {
  for (TSector& s : sector) s.UpdateAABB();
}
