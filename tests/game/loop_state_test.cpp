/*
 * Checks three small parts of the main loop: the frame-rate average kept by TFrameRate::Tick, the
 * zoom step taken from two keys, and the camera pose derived from the mouse wheel.
 */
#include <gtest/gtest.h>

#include "game/loop_state.h"

TEST(FrameRate, FirstFrameGivesOneThenHalvesTowardsEachSecondsCount) {
  TFrameRate fps;
  fps.Tick(5000);
  EXPECT_EQ(fps.fpsAverage, 1);
  EXPECT_EQ(fps.nextSecond, 6000);
  int now = 5000;
  // Ticks run from 5033 to 6023 in steps of 33, so the 31st passes 6000 and is still counted: (1 +
  // 31) / 2 = 16, and the frame count starts again.
  for (int i = 0; i < 31; ++i) fps.Tick(now += 33);  // 31 frames, the last one past the second
  EXPECT_EQ(fps.fpsAverage, 16);
  EXPECT_EQ(fps.frameCount, 0);
  for (int i = 0; i < 31; ++i) fps.Tick(now += 33);
  EXPECT_EQ(fps.fpsAverage, 23);  // (16 + 31) / 2 truncated
}

TEST(Zoom, KeysStepAlongTheViewAndCancel) {
  EXPECT_FLOAT_EQ(ZoomStep(0.0f, true, false), -0.4f);
  EXPECT_FLOAT_EQ(ZoomStep(0.0f, false, true), 0.4f);
  EXPECT_FLOAT_EQ(ZoomStep(1.0f, true, true), 1.0f);
  EXPECT_FLOAT_EQ(ZoomStep(1.0f, false, false), 1.0f);
}

// The pose depends only on the wheel's size, not its sign. For w = 30 the tilt is 60, the height
// is 64 and z is -39, and the second argument becomes the move along z.
TEST(CameraPose, WheelTiltsAndLowersAlikeInBothDirections) {
  for (int w : {0, 7, 30}) {
    const TCameraPose a = CameraFromWheel(w, 2.0f), b = CameraFromWheel(-w, 2.0f);
    EXPECT_FLOAT_EQ(a.rotation.x, 90.0f - w);
    EXPECT_FLOAT_EQ(a.position.y, 70.0f - w / 5.0f);
    EXPECT_FLOAT_EQ(a.position.z, -1.3f * w);
    EXPECT_FLOAT_EQ(a.move.z, 2.0f);
    EXPECT_FLOAT_EQ(b.rotation.x, a.rotation.x);
    EXPECT_FLOAT_EQ(b.position.y, a.position.y);
    EXPECT_FLOAT_EQ(b.position.z, a.position.z);
  }
}
