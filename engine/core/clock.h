// Clocks: the millisecond clock, the high-resolution timer and the
// application clock (time, smoothed speed and updates per second).
#pragma once

#include <cstdint>

// Milliseconds since the process started.
int64_t MilliSecs();
// High-resolution counter and its ticks per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

class THighResTimer {
 public:
  // Counter time in milliseconds (counted from process start).
  double Time() const;
  void Start();
  // Milliseconds since Start.
  double Stop();
  int64_t StartTime = 0;
  int64_t StopTime = 0;
};

// The application clock as a value, driven by the caller's time in ms, so it
// can be tested without waiting. Time is kept as a double counted from process
// start, so it keeps millisecond precision for days.
class TAppClock {
 public:
  void Update(double nowMs);
  void Pause(double nowMs);
  void Resume(double nowMs);
  double Time() const { return appTime_; }
  float Speed() const { return appSpeed_; }
  float Ups() const { return ups_; }
  // 0 while running, the (truncated) pause time while paused.
  int64_t Paused() const { return static_cast<int64_t>(pausedAt_); }

  static constexpr double kNominalInterval = 1000.0 / 60.0;
  static constexpr float kSmoothing = 0.9f;
  double stepLimit = 0;  // 0: no limit on one interval

 private:
  double appTime_ = 0;
  float appSpeed_ = 1.0f;
  float ups_ = 0;
  double pausedAt_ = 0;
  double lastTime_ = 0;  // kept exact: whole milliseconds would skew every interval
  double lastUpsTime_ = 0;
  int updateCount_ = 0;
};

#include "engine/core/commands.h"  // UpdateAppTime, AppTime ... AppPaused
TAppClock& AppClock();
