#include <gtest/gtest.h>

#include "engine/core/clock.h"

TEST(AppClock, SpeedIsSmoothedTowardsTheNominalInterval) {
  TAppClock c;
  c.Update(5000);
  EXPECT_EQ(c.Speed(), 1.0f);
  EXPECT_EQ(c.Time(), 5000);
  c.Update(5000 + 1000.0 / 30);  // twice the nominal interval
  EXPECT_NEAR(c.Speed(), 1.1f, 1e-5f);
  c.Update(5000 + 1000.0 / 30 + 1000.0 / 60);
  EXPECT_NEAR(c.Speed(), 1.1f * 0.9f + 0.1f, 1e-4f);
}

TEST(AppClock, APauseDoesNotCountAsElapsedTime) {
  TAppClock c;
  EXPECT_EQ(c.Paused(), 0);
  c.Update(1000);
  c.Pause(1000);
  EXPECT_GT(c.Paused(), 0);
  c.Update(3000);  // ignored while paused
  EXPECT_EQ(c.Time(), 1000);
  c.Pause(4000);   // pausing again keeps the first pause
  c.Resume(6000);  // five seconds paused
  EXPECT_EQ(c.Paused(), 0);
  c.Update(6000 + 1000.0 / 60);
  EXPECT_NEAR(c.Speed(), 1.0f, 1e-4f);
  c.Resume(7000);  // resuming while running does nothing
  c.Update(6000 + 2000.0 / 60);
  EXPECT_NEAR(c.Speed(), 1.0f, 1e-4f);
}

TEST(AppClock, UpdatesPerSecondAndLongUptimes) {
  TAppClock c;
  const double start = 3.0 * 24 * 3600 * 1000 + 0.5;  // three days after start
  for (int i = 0; i <= 60; ++i) c.Update(start + i * (1000.0 / 60));
  EXPECT_NEAR(c.Ups(), 61.0f, 0.1f);  // the first window counts its first update too
  for (int i = 61; i <= 120; ++i) c.Update(start + i * (1000.0 / 60));
  EXPECT_NEAR(c.Ups(), 60.0f, 0.1f);
  EXPECT_NEAR(c.Speed(), 1.0f, 1e-4f);
  // The half millisecond survives: time is kept in double precision.
  EXPECT_NEAR(c.Time() - 3.0 * 24 * 3600 * 1000, 2000.5, 1e-6);
}

TEST(AppClock, StepLimitCapsOneInterval) {
  TAppClock c;
  c.stepLimit = 1000.0 / 60;
  c.Update(100);
  c.Update(100 + 5000);
  EXPECT_NEAR(c.Speed(), 1.0f, 1e-5f);
}

TEST(AppClock, ProgramClockRunsOnlyWhenUpdated) {
  EXPECT_EQ(AppPaused(), 0);
  float before = AppTime();
  EXPECT_EQ(AppTime(), before);
  UpdateAppTime();
  EXPECT_GE(AppTime(), before);
  THighResTimer t;
  t.Start();
  int64_t m0 = MilliSecs();
  while (MilliSecs() - m0 < 3) {
  }
  EXPECT_GE(t.Stop(), 2.0);
  EXPECT_GT(PerformanceFrequency(), 0);
}
