/*
 * Keeps time from a steady clock counted from process start. Raw ticks are nanoseconds, and the
 * timer turns them into milliseconds for one shared application clock. Update smooths a speed
 * factor against a 60 Hz interval and counts updates per second, while Pause and Resume shift the
 * last update time so a paused span never counts as elapsed.
 */
#include "engine/core/clock.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;
// Counted from process start (this unit's static initialisation).
const Clock::time_point g_start = Clock::now();
}  // namespace

int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_start).count();
}
// The counter ticks in nanoseconds.
constexpr int64_t kTicksPerSecond = 1000000000;
constexpr int64_t kTicksPerMillisecond = kTicksPerSecond / 1000;
int64_t PerformanceFrequency() { return kTicksPerSecond; }
// Integer division truncates, so 1,999,999 ns gives 1 ms.
int64_t MilliSecs() { return PerformanceCounter() / kTicksPerMillisecond; }

double THighResTimer::Time() const {
  return static_cast<double>(PerformanceCounter()) / static_cast<double>(PerformanceFrequency()) * 1000.0;
}
void THighResTimer::Start() { StartTime = PerformanceCounter(); }
double THighResTimer::Stop() {
  StopTime = PerformanceCounter();
  return static_cast<double>(StopTime - StartTime) / static_cast<double>(PerformanceFrequency()) * 1000.0;
}

// While paused, the call is ignored entirely and not counted. The first call seeds every time and
// sets speed 1. Later calls clamp the interval to stepLimit and blend: speed 1 with a 33.3 ms
// interval (ratio 2) gives 0.9 + 0.2 = 1.1.
void TAppClock::Update(double now) {
  if (pausedAt_ != 0) return;
  if (lastTime_ != 0) {
    double elapsed = now - lastTime_;
    if (stepLimit > 0 && elapsed > stepLimit) elapsed = stepLimit;
    appSpeed_ = appSpeed_ * kSmoothing + static_cast<float>(elapsed / kNominalInterval) * (1.0f - kSmoothing);
    appTime_ = now;
    lastTime_ = now;
  } else {
    appSpeed_ = 1.0f;
    lastTime_ = now;
    appTime_ = now;
    lastUpsTime_ = now;
  }
  ++updateCount_;
  // For example, 120 updates over 2000 ms gives 60; the count includes the seeding call.
  if (appTime_ - lastUpsTime_ >= 1000.0) {
    ups_ = static_cast<float>(updateCount_ / ((appTime_ - lastUpsTime_) / 1000.0));
    lastUpsTime_ = appTime_;
    updateCount_ = 0;
  }
}

// Only the first pause counts; repeated pauses keep the earlier time.
void TAppClock::Pause(double now) {
  // A pause at time 0 would read as "running"; the clock never reads 0 after start.
  if (pausedAt_ == 0) pausedAt_ = now >= 1 ? now : 1;
}

// For example, last update 1000, paused at 1500, resumed at 4000: lastTime_ becomes 3500, so an
// update at 4016 sees 16 ms. A clock never updated stays unseeded.
void TAppClock::Resume(double now) {
  if (pausedAt_ == 0) return;
  if (lastTime_ > 0) lastTime_ += now - pausedAt_;
  pausedAt_ = 0;
}

namespace {
THighResTimer& Timer() {
  static THighResTimer timer;
  return timer;
}
}  // namespace

TAppClock& AppClock() {
  static TAppClock clock;
  return clock;
}

void UpdateAppTime() { AppClock().Update(Timer().Time()); }
float AppTime() { return static_cast<float>(AppClock().Time()); }
float AppSpeed() { return AppClock().Speed(); }
float UPS() { return AppClock().Ups(); }
void PauseApp() { AppClock().Pause(Timer().Time()); }
void ResumeApp() { AppClock().Resume(Timer().Time()); }
int AppPaused() { return static_cast<int>(AppClock().Paused()); }
