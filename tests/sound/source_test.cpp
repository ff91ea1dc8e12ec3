/*
 * Drives sources through the loopback device and checks the mixed samples and the sample offsets
 * OpenAL reports. The tests cover panning and linear fading to a range, looping at the sound's
 * length, and pause, resume and play offsets. They also cover running out of sources, released
 * sources finishing and then being collected, handles that outlive StopOpenAL, and sounds emitted
 * from entities. State codes seen here are 0 stopped, 1 playing and 2 paused.
 */
#include <AL/al.h>

#include "engine/scene/entity.h"
#include "tests/sound/sound_fixture.h"

namespace {

using namespace soundfix;

// A constant level: the RMS of a channel is then the gain OpenAL applied.
constexpr float kLevel = 0.5f;

// The initial -1 is returned if OpenAL does not write the value.
int Offset(TSource* s) {
  ALint offset = -1;
  alGetSourcei(s->id, AL_SAMPLE_OFFSET, &offset);
  return offset;
}

TEST_F(Rendered, PositionalSourcesFadeLinearlyToTheirRangeOnTheirSide) {
  world = CreateWorld();
  ASSERT_NE(world, nullptr);
  TListener* listener = CreateListener();
  TRef<TSound> s = Sound("dc.wav", Level(4800, kLevel));
  TRef<TSource> src = CreateSource(s.get(), 1);
  SetSourceRange(src.get(), 10);
  PlaySource(src.get());
  // Expected gains are relative to kLevel. At x = 2.5 with range 10, the fade gives 1 - 2.5/10 =
  // 0.75, all on the right. Past the range the gain is 0, and negative x goes left.
  struct Case {
    float yaw, x, left, right;
  } cases[] = {
      {0, 2.5f, 0, 0.75f},
      {0, 5, 0, 0.5f},
      {0, 7.5f, 0, 0.25f},
      {0, 12, 0, 0},
      {0, -2.5f, 0.75f, 0},
      {0, -5, 0.5f, 0},
      {0, -7.5f, 0.25f, 0},
      {0, -12, 0, 0},
      // A listener turned round hears +X on its left.
      {180, 2.5f, 0.75f, 0},
      {180, -5, 0, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("yaw " + std::to_string(c.yaw) + " x " + std::to_string(c.x));
    // Turning the listener by yaw 180 swaps which side hears +X.
    RotateEntity(listener, TVec3{0, c.yaw, 0});
    const float p[3] = {c.x, 0, 0};
    SetSourcePosition(src.get(), p);
    // The default settle of 2048 frames lets the gain ramp from the previous case finish before
    // measuring.
    TLevels l = Levels(4800);
    EXPECT_NEAR(l.left / kLevel, c.left, 0.005);
    EXPECT_NEAR(l.right / kLevel, c.right, 0.005);
  }
}

TEST_F(Rendered, LoopingRepeatsAtTheSoundsLength) {
  // A marker on the first frame of each pass shows where the sound restarts.
  std::vector<float> samples = Level(1000, 0.1f);
  // The marker at 0.9 clears the 0.3 threshold; the 0.1 level does not.
  samples[0] = 0.9f;
  TRef<TSound> s = Sound("marked.wav", samples);
  struct Case {
    int flags;
    std::vector<int> markers;
    int stateAfter;
  } cases[] = {{1, {0, 1000, 2000, 3000, 4000, 5000}, 1}, {0, {0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TRef<TSource> src = PlaySound(s.get(), c.flags);
    std::vector<float> out = Render(5500);
    std::vector<int> markers;
    for (int i = 0; i < 5500; ++i)
      if (out[2 * size_t(i)] > 0.3f) markers.push_back(i);
    EXPECT_EQ(markers, c.markers);
    EXPECT_EQ(GetSourceState(src.get()), c.stateAfter);
    StopSource(src.get());
    EXPECT_EQ(GetSourceState(src.get()), 0);
  }
}

TEST_F(Rendered, PauseHoldsTheOffsetResumeContinuesAndPlayRestarts) {
  TRef<TSound> s = Sound("long.wav", Level(48000, kLevel));
  TRef<TSource> src = PlaySound(s.get(), 0);
  Render(4800);
  PauseSource(src.get());
  const int held = Offset(src.get());
  EXPECT_EQ(held, 4800);
  EXPECT_EQ(GetSourceState(src.get()), 2);
  // A settle of 0 measures the paused source immediately; paused output must be exactly silent.
  TLevels quiet = Levels(9600, 0);
  EXPECT_EQ(quiet.left + quiet.right, 0.0);
  EXPECT_EQ(Offset(src.get()), held);

  ResumeSource(src.get());
  EXPECT_EQ(GetSourceState(src.get()), 1);
  Render(2400);
  // 4800 held frames plus 2400 rendered.
  EXPECT_EQ(Offset(src.get()), held + 2400);
  ResumeSource(src.get());  // already playing: no restart
  EXPECT_GE(Offset(src.get()), held + 2400);

  PauseSource(src.get());
  PlaySource(src.get());  // from the beginning
  Render(480);
  // Play restarted from 0, so 480 frames give 480.
  EXPECT_EQ(Offset(src.get()), 480);
}

TEST_F(Rendered, ManyShortSoundsInARowAllPlay) {
  TRef<TSound> s = Sound("blip.wav", Level(480, kLevel));
  // Dropped handles let finished sources be reclaimed; kept handles force the oldest finished
  // source to be reused, which the log warns about.
  for (bool keepHandles : {false, true}) {
    SCOPED_TRACE(keepHandles ? "handles kept" : "handles dropped");
    std::vector<TRef<TSource>> kept;
    int silent = 0;
    std::string log = CaptureLog([&] {
      // 300 plays exceed the 256 sources the count is held to below.
      for (int i = 0; i < 300; ++i) {
        TRef<TSource> src = PlaySound(s.get(), 0);
        // The first 240 frames of each 480-frame blip are measured; the next 480 let it finish.
        TLevels l = Levels(240, 0);
        if (l.left < 0.1) ++silent;
        Render(480);
        if (keepHandles) kept.push_back(src);
      }
    });
    EXPECT_EQ(silent, 0);
    EXPECT_LE(CountSources(nullptr), 256);
    const bool reused =
        log.find("Warning: Out of sound sources: the oldest finished source is reused.") != std::string::npos;
    EXPECT_EQ(reused, keepHandles) << log;
    if (keepHandles) {
      // The oldest handles gave their OpenAL source away and now do nothing.
      EXPECT_EQ(kept.front()->id, 0u);
      // A handle whose id is 0 ignores play and stays stopped.
      PlaySource(kept.front().get());
      EXPECT_EQ(GetSourceState(kept.front().get()), 0);
      // Every live source belongs to s.
      EXPECT_EQ(CountSources(s.get()), CountSources(nullptr));
    }
  }
}

TEST_F(Rendered, AReleasedLoopEndsWithItsPass) {
  TRef<TSound> s = Sound("loop.wav", Level(2000, kLevel));
  TRef<TSource> src = PlaySound(s.get(), 1);
  Render(500);
  src.reset();
  EXPECT_EQ(CountSources(nullptr), 1);  // still playing, now pending
  EXPECT_GT(Levels(1000, 0).left, 0.1);
  // 500 + 1000 + 1000 settle frames put the whole measurement past the 2000-frame pass, so the
  // released loop has stopped.
  EXPECT_EQ(Levels(4000, 1000).left, 0.0);
  // Finished, released sources stay counted until collected.
  TSource::CollectGarbage();
  EXPECT_EQ(CountSources(nullptr), 0);
  EXPECT_EQ(CountSources(s.get()), 0);
}

TEST_F(Rendered, StopOpenALLeavesOldHandlesHarmless) {
  TRef<TSound> s = Sound("a.wav", Level(4800, kLevel));
  TRef<TSource> old = PlaySound(s.get(), 1);
  TRef<TSource> pending = PlaySound(s.get(), 1);
  pending.reset();
  // One held source and one released but still playing.
  EXPECT_EQ(CountSources(nullptr), 2);
  StopOpenAL();
  EXPECT_EQ(CountSources(nullptr), 0);
  EXPECT_EQ(SoundRegistrySize(), 0u);
  ASSERT_TRUE(OpenAudioLoopback(kRate));
  // The sound is loaded again, since StopOpenAL emptied the registry.
  TRef<TSound> again = Sound("a.wav", Level(4800, kLevel));
  TRef<TSource> fresh = PlaySound(again.get(), 1);
  const unsigned freshId = fresh->id;
  // OpenAL may hand out the old names again: the old handles must not reach them.
  EXPECT_EQ(GetSourceState(old.get()), 0);
  // Stopping and then releasing the stale handle, and collecting, must leave the fresh source
  // playing.
  StopSource(old.get());
  old.reset();
  s.reset();
  TSource::CollectGarbage();
  EXPECT_EQ(GetSourceState(fresh.get()), 1);
  EXPECT_TRUE(alIsSource(freshId));
  EXPECT_EQ(CountSources(nullptr), 1);
  EXPECT_GT(Levels(1000).left, 0.1);
}

TEST_F(Rendered, EmitSoundFollowsItsEntityAndRetiresWhenDone) {
  world = CreateWorld();
  ASSERT_NE(world, nullptr);
  CreateListener();
  TRef<TSound> s = Sound("hum.wav", Level(4800, kLevel));
  TPivot* pivot = CreatePivot();
  PositionEntity(pivot, TVec3{5, 0, 0});
  TSource* src = static_cast<TSource*>(EmitSound(pivot, s.get(), 10, 1, 1));
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(GetSourceState(src), 1);
  // The range passed to EmitSound is stored on the source.
  EXPECT_EQ(src->range, 10);
  TLevels l = Levels(4800);
  // At +5 with range 10, the right channel gets 0.5.
  EXPECT_NEAR(l.right / kLevel, 0.5, 0.005);
  PositionEntity(pivot, TVec3{-2.5f, 0, 0});
  l = Levels(4800);
  EXPECT_NEAR(l.left / kLevel, 0.75, 0.005);
  EXPECT_EQ(l.right, 0.0);

  // A one-shot emitted sound leaves the entity once it has played.
  TRef<TSound> blip = Sound("blip.wav", Level(480, kLevel));
  TPivot* other = CreatePivot();
  ASSERT_NE(EmitSound(other, blip.get(), 10, 1, 0), nullptr);
  EXPECT_EQ(CountSources(nullptr), 2);
  // 1024 frames outlast the 480-frame blip; UpdateWorld then detaches it from the entity.
  Render(1024);
  UpdateWorld();
  EXPECT_EQ(other->sources, nullptr);
  EXPECT_EQ(CountSources(nullptr), 1);

  FreeEntity(pivot);  // stops its sources
  EXPECT_EQ(Levels(4800).left, 0.0);
  UpdateWorld();
  // The sources stopped by FreeEntity are reclaimed at the next UpdateWorld.
  EXPECT_EQ(CountSources(nullptr), 0);
}

}  // namespace
