// The few engine commands the chess rules issue, behind an interface so the
// rules run (and are tested) without a world or a GL context. Handles are
// the engine's integer handles; 0 is none.
#pragma once

struct TGameVec3 {
  float x = 0, y = 0, z = 0;
};
struct TGameColor {
  float r = 1, g = 1, b = 1, a = 1;
};

class TSceneOps {
 public:
  virtual ~TSceneOps() = default;
  virtual int CopyEntity(int entity) = 0;  // recursive copy; returns the new handle
  virtual void FreeEntity(int entity) = 0;
  virtual void ShowEntity(int entity) = 0;
  virtual void HideEntity(int entity) = 0;
  virtual void RotateEntity(int entity, TGameVec3 euler) = 0;  // parent space
  virtual void PositionEntity(int entity, TGameVec3 p) = 0;    // parent space
  virtual void MoveEntity(int entity, TGameVec3 d) = 0;        // along own axes
  virtual TGameVec3 EntityPosition(int entity) = 0;            // parent space
  virtual void EntityColor(int entity, TGameColor c) = 0;
  virtual void PaintEntity(int entity, int material) = 0;  // not recursive
};
