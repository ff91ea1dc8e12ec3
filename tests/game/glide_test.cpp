// The glide on real entities: pieces stand turned upright (90 degrees about X),
// and each frame moves them a tenth of the way along their own axes. The world
// positions read back here come from the engine's transforms, not from a copy
// of the game's axis mapping.
#include <gtest/gtest.h>

#include "engine/core/handles.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "game/chess.h"
#include "game/engine_ops.h"

namespace {

TEST(Glide, RealPiecesCoverATenthOfTheWayEachFrame) {
  TWorld* world = CreateWorld();
  ASSERT_NE(world, nullptr);
  TEngineSceneOps ops;
  TChessGame game{ops};
  for (int team = 1; team <= 2; ++team)
    for (int typ = 1; typ <= 6; ++typ) game.assets.templates[team][typ] = MakeHandle(CreatePivot());
  TPosition pos;
  for (auto& p : pos.pieces) p = {kPawn, 0, 0, 1, 0};
  pos.pieces[0] = {kRook, 1, 1, 1, 1};
  game.CreatePieces(pos);
  TEntity* rook = ResolveHandle<TEntity>(game.FigurList[0].o);
  ASSERT_NE(rook, nullptr);
  const TVec3 start = EntityPosition(rook, 1);
  EXPECT_NEAR(start.x, -35.0f, 1e-4);
  EXPECT_NEAR(start.z, -35.0f, 1e-4);

  game.FigurList[0].x = 3;  // 20 units along world +X
  game.FigurList[0].y = 2;  // 10 units along world +Z
  game.Glide();
  TVec3 p = EntityPosition(rook, 1);
  EXPECT_NEAR(p.x, -33.0f, 1e-4);
  EXPECT_NEAR(p.z, -34.0f, 1e-4);
  EXPECT_NEAR(p.y, start.y, 1e-4);  // the upright piece does not sink or rise
  for (int i = 0; i < 200; ++i) game.Glide();
  p = EntityPosition(rook, 1);
  EXPECT_NEAR(p.x, -15.0f, 1e-3);
  EXPECT_NEAR(p.z, -25.0f, 1e-3);
  EXPECT_NEAR(p.y, start.y, 1e-4);
  FreeWorld(world);
}

// Undo and F1 remake pawns: the freed pieces' handles go, so their memory
// comes back instead of growing with every key press.
TEST(EngineOps, FreedPiecesLeaveNoHandle) {
  TWorld* world = CreateWorld();
  ASSERT_NE(world, nullptr);
  TEngineSceneOps ops;
  const int pivot = MakeHandle(CreatePivot());
  const int copy = ops.CopyEntity(pivot);
  ASSERT_NE(HandleObject(copy), nullptr);
  ops.FreeEntity(copy);
  EXPECT_EQ(HandleObject(copy), nullptr);
  ops.FreeEntity(copy);  // a second free of the same handle does nothing
  EXPECT_NE(HandleObject(pivot), nullptr);
  FreeWorld(world);
}

}  // namespace
