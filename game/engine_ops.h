// The chess rules' scene operations carried out by the engine's commands on
// integer handles.
#pragma once

#include "game/scene_ops.h"

class TEngineSceneOps : public TSceneOps {
 public:
  int CopyEntity(int entity) override;
  void FreeEntity(int entity) override;
  void ShowEntity(int entity) override;
  void HideEntity(int entity) override;
  void RotateEntity(int entity, TGameVec3 euler) override;
  void PositionEntity(int entity, TGameVec3 p) override;
  void MoveEntity(int entity, TGameVec3 d) override;
  TGameVec3 EntityPosition(int entity) override;
  void EntityColor(int entity, TGameColor c) override;
  void PaintEntity(int entity, int material) override;
};
