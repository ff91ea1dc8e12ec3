#pragma once
// The animation benchmark's scene drawn by hand in plain OpenGL: the same
// characters, animated on the CPU over flat arrays, skinned in the vertex
// shader with four weighted bone matrices per vertex, through the same passes
// as the engine's frame (three directional cascades redrawn every frame, a
// G-buffer, the depth copy and one full-screen directional pass).
#include <memory>
#include <vector>

#include "engine/core/math.h"
#include "tools/gmf/gmf_writer.h"

struct TPlainSkinnedSetup {
  const vt::gmf::Surface* surface = nullptr;  // the character's one surface, in its bind pose
  std::vector<TVec3> positions;               // one character at each
  int bones = 0, frames = 0;
  float boneLength = 0;
  float (*bend)(int bone, int frame) = nullptr;  // degrees about +Z at a key
  TVec3 eye, forward, toLight;                   // the camera and the direction towards the light
  float zoom = 1;
  float cascades[3] = {6, 20, 100};  // far distance of each cascade
  int shadowMapSize = 1024;          // the atlas; each cascade draws into a quarter
  int gbufferWidth = 1024, gbufferHeight = 768;
};

class TPlainSkinnedScene {
 public:
  explicit TPlainSkinnedScene(const TPlainSkinnedSetup& setup);
  ~TPlainSkinnedScene();
  TPlainSkinnedScene(const TPlainSkinnedScene&) = delete;
  TPlainSkinnedScene& operator=(const TPlainSkinnedScene&) = delete;
  // Poses every character at its frame (frame + 0.1 * index, as the engine
  // side does) and draws one frame into the window; ends with glFinish.
  void Frame(float frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
