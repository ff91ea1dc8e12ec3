// A scene that only records what the rules did to each entity, so tests can
// ask where a piece stands, whether it shows and what it was copied from.
#pragma once

#include <map>

#include "game/scene_ops.h"

struct FakeEntity {
  int copiedFrom = 0;
  bool hidden = false;
  bool freed = false;
  int material = 0;
  TGameVec3 position, rotation;
  TGameColor color;
  int moves = 0;
};

class FakeScene : public TSceneOps {
 public:
  std::map<int, FakeEntity> entities;
  int next = 1000;
  int copies = 0;

  // A template as the game loads it: hidden.
  int AddTemplate() {
    const int h = next++;
    entities[h].hidden = true;
    return h;
  }
  FakeEntity& at(int h) { return entities.at(h); }

  int CopyEntity(int e) override {
    const int h = next++;
    FakeEntity copy = entities.at(e);  // copies keep the source's state, hidden included
    copy.copiedFrom = e;
    entities[h] = copy;
    ++copies;
    return h;
  }
  void FreeEntity(int e) override { entities.at(e).freed = true; }
  void ShowEntity(int e) override { entities.at(e).hidden = false; }
  void HideEntity(int e) override { entities.at(e).hidden = true; }
  void RotateEntity(int e, TGameVec3 r) override { entities.at(e).rotation = r; }
  void PositionEntity(int e, TGameVec3 p) override { entities.at(e).position = p; }
  // Where a move along an entity's own axes lands depends on its rotation;
  // the glide is tested on real entities (glide_test.cpp), so this only counts.
  void MoveEntity(int e, TGameVec3) override { ++entities.at(e).moves; }
  TGameVec3 EntityPosition(int e) override { return entities.at(e).position; }
  void EntityColor(int e, TGameColor c) override { entities.at(e).color = c; }
  void PaintEntity(int e, int m) override { entities.at(e).material = m; }
};
