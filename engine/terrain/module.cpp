// Terrain in the rest of the engine: picks hit the grid's visible faces,
// character controllers fall through hidden tiles, and the scene reader's
// terrain blocks make terrains.
#include "engine/terrain/module.h"

#include "engine/dynamics/controller.h"
#include "engine/pick/pick.h"
#include "engine/scene/world.h"
#include "engine/terrain/scene_block.h"
#include "engine/terrain/terrain.h"
#include "engine/terrain/terrain_draw.h"

namespace {

int PickTerrain(TEntity* e, TPickContext& pick) {
  auto* t = dynamic_cast<TTerrain*>(e);
  if (!t) return 1;
  if (pick.collisiontype != 0 && !pick.TypeCollides(int(t->collisiontype))) return 1;
  TVec3 hit, normal;
  int face = 0;
  if (!t->RayCast(pick.start, pick.end, &hit, &normal, 0, 0, &face)) return 1;
  pick.Record(e, nullptr, face, hit, normal);
  return pick.stopAtFirstHit ? 0 : 1;
}

bool TerrainSolid(TEntity* e, const TVec3& point) {
  auto* t = dynamic_cast<TTerrain*>(e);
  return !t || t->counthiddentiles == 0 || t->GetVisibilityAtPoint(point.x, point.z) != 0;
}

}  // namespace

void TerrainModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  TPickKind kind;
  kind.test = PickTerrain;
  // Terrains are no group members: the world's list offers them.
  kind.offer = [](TWorld* world, TEntityVisitFn visit, void* data) {
    for (TEntity* terrain : world->terrains) visit(terrain, data);
  };
  kind.boxTest = false;
  RegisterPickKind(CLASS_TERRAIN, kind);
  SetTerrainSolidTest(TerrainSolid);
  RegisterTerrainSceneBlocks();
  TerrainDrawInit();
}
