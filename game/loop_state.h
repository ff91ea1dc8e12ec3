// Per-frame figures of the main loop that need no engine: the frame-rate
// average, the camera pose from the wheel, and the zoom keys.
#pragma once

#include <cmath>
#include <cstdlib>

#include "game/scene_ops.h"

struct TFrameRate {
  int frameCount = 0;
  int fpsAverage = 0;
  int nextSecond = 0;

  // One frame at `nowMs`: once a second the running average is halved
  // towards the frames counted since the last update.
  void Tick(int nowMs) {
    ++frameCount;
    if (nextSecond - nowMs < 0) {
      if (fpsAverage == 0)
        fpsAverage = frameCount;
      else
        fpsAverage = static_cast<int>((fpsAverage + frameCount) / 2.0);
      frameCount = 0;
      nextSecond = nowMs + 1000;
    }
  }
};

// S pulls the camera back along its view, W pushes it forward; both cancel.
inline float ZoomStep(float zoom, bool sDown, bool wDown) {
  if (sDown) zoom -= 0.4f;
  if (wDown) zoom += 0.4f;
  return zoom;
}

struct TCameraPose {
  TGameVec3 rotation;  // RotateEntity
  TGameVec3 position;  // PositionEntity
  TGameVec3 move;      // MoveEntity along the view afterwards
};

// The wheel tilts the camera from straight down towards the side and draws it
// back and down, the same in either wheel direction.
inline TCameraPose CameraFromWheel(int wheel, float zoom) {
  const int w = std::abs(wheel);
  TCameraPose pose;
  pose.rotation = {90.0f - static_cast<float>(w), 0.0f, 0.0f};
  pose.position = {0.0f, 70.0f - static_cast<float>(w) / 5.0f, -std::fabs(static_cast<float>(wheel) * 1.3f)};
  pose.move = {0.0f, 0.0f, zoom};
  return pose;
}
