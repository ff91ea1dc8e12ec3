/*
 * Checks listener entities against the position OpenAL itself reports, through the Rendered
 * fixture's loopback device. A listener follows its parent. The visible listener moved last sets
 * the OpenAL listener. Hiding or freeing the current listener hands over to the first visible one.
 * The Listeners fixture creates a world after Rendered::SetUp has opened the device. EdgeCases
 * rebuilds the whole fixture between its table entries, so each entry starts from a fresh device
 * and world.
 */
#include <AL/al.h>

#include "engine/scene/entity.h"
#include "engine/scene/group.h"
#include "tests/sound/sound_fixture.h"

namespace {

using namespace soundfix;

// Constant sample value for the test sounds, so a channel's RMS divided by kLevel is the gain
// OpenAL applied.
constexpr float kLevel = 0.5f;

// Asks OpenAL rather than the engine, so the assertions see the position the mixer actually uses.
TVec3 OpenALListenerPosition() {
  TVec3 p;
  alGetListener3f(AL_POSITION, &p.x, &p.y, &p.z);
  return p;
}

void ExpectAt(const TVec3& p, float x, float y, float z) {
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
  EXPECT_FLOAT_EQ(p.z, z);
}

class Listeners : public Rendered {
 protected:
  // The world must come after Rendered::SetUp, which opens the loopback device and registers sound
  // with the scene; TearDown frees it only when non-null.
  void SetUp() override {
    Rendered::SetUp();
    world = CreateWorld();
    ASSERT_NE(world, nullptr);
  }
};

TEST_F(Listeners, ListenerIsAnEntityThatCarriesTheOpenALListener) {
  TPivot* camera = CreatePivot();
  PositionEntity(camera, TVec3{1, 2, 3});
  TListener* l = CreateListener(camera);
  EXPECT_EQ(GetEntityClass(l), CLASS_LISTENER);
  EXPECT_EQ(GetEntityKey(l, "class"), "Listener");
  EXPECT_EQ(GetParent(l), camera);
  EXPECT_EQ(world->listeners.First(), l);
  EXPECT_EQ(CurrentListener(), l);
  // The listener sits at its parent's origin, so it takes the camera's position.
  ExpectAt(OpenALListenerPosition(), 1, 2, 3);
  MoveEntity(camera, TVec3{0, 0, 5});  // a moving parent carries it along
  // 3 + 5 on z gives 8; moving the parent alone updates OpenAL.
  ExpectAt(OpenALListenerPosition(), 1, 2, 8);

  // The copy goes to the head of the world's listener list and becomes current, ahead of the
  // original.
  TListener* copy = static_cast<TListener*>(CopyEntity(l));
  EXPECT_EQ(GetEntityClass(copy), CLASS_LISTENER);
  EXPECT_EQ(world->listeners.First(), copy);
  EXPECT_EQ(CurrentListener(), copy);
}

TEST_F(Listeners, TheLastVisibleListenerMovedWinsAndHiddenOnesHandOver) {
  TListener* a = CreateListener();
  TListener* b = CreateListener();
  PositionEntity(a, TVec3{1, 0, 0});
  PositionEntity(b, TVec3{2, 0, 0});
  // b was moved last, so its x of 2 wins.
  ExpectAt(OpenALListenerPosition(), 2, 0, 0);
  PositionEntity(a, TVec3{3, 0, 0});
  ExpectAt(OpenALListenerPosition(), 3, 0, 0);

  HideEntity(b);  // b was current: the first visible one takes over
  EXPECT_EQ(CurrentListener(), a);
  // GetFirst skips the hidden b.
  EXPECT_EQ(TListener::GetFirst(), a);
  PositionEntity(b, TVec3{9, 9, 9});  // hidden listeners do not move the OpenAL one
  ExpectAt(OpenALListenerPosition(), 3, 0, 0);
  ShowEntity(b);
  EXPECT_EQ(CurrentListener(), b);
  ExpectAt(OpenALListenerPosition(), 9, 9, 9);

  // Freeing the current listener hands over like hiding does, and the count of 1 shows b left the
  // list.
  FreeEntity(b);
  EXPECT_EQ(CurrentListener(), a);
  EXPECT_EQ(world->listeners.Count(), 1u);
  FreeEntity(a);
  // With no listener left, there is no current one.
  EXPECT_EQ(CurrentListener(), nullptr);
}

// The behaviours a program relies on, each from a fresh device and world.
TEST_F(Listeners, EdgeCases) {
  // Each case pairs a trace label with a closure that captures the fixture by reference, so it
  // sees the world rebuilt for it.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"two paths to one file share a buffer and load once",
       [&] {
         TRef<TSound> a, b;
         std::string log = CaptureLog([&] {
           a = Sound("one.wav", Level(100, kLevel));
           // The "." component makes a different path string to the same file.
           b = LoadSound((dir / "." / "one.wav").string());
         });
         ASSERT_TRUE(a && b);
         EXPECT_EQ(a->reference->Buffer, b->reference->Buffer);
         // First and last occurrence match only when the message appears at most once; with none,
         // both are npos and the check still passes.
         EXPECT_EQ(log.find("Loading sound"), log.rfind("Loading sound")) << log;
       }},
      {"a looping source plays until stopped",
       [&] {
         TRef<TSound> s = Sound("loop.wav", Level(100, kLevel));
         TRef<TSource> src = CreateSource(s.get(), 1);
         EXPECT_EQ(GetSourceState(src.get()), 0);
         PlaySource(src.get());
         // 1000 frames is ten passes of the 100-frame sound, so a non-looping source would have
         // ended.
         Render(1000);
         EXPECT_EQ(GetSourceState(src.get()), 1);
         StopSource(src.get());
         EXPECT_EQ(GetSourceState(src.get()), 0);
       }},
      {"play restarts a paused source, resume continues it",
       [&] {
         TRef<TSound> s = Sound("long.wav", Level(9600, kLevel));
         TRef<TSource> src = PlaySound(s.get());
         Render(3000);
         PauseSource(src.get());
         ResumeSource(src.get());
         Render(100);
         ALint offset = 0;
         alGetSourcei(src->id, AL_SAMPLE_OFFSET, &offset);
         // 3000 frames before the pause plus 100 after the resume gives 3100.
         EXPECT_EQ(offset, 3100);
         PauseSource(src.get());
         PlaySource(src.get());
         Render(100);
         alGetSourcei(src->id, AL_SAMPLE_OFFSET, &offset);
         // Play after a pause starts from 0, so 100 frames give an offset of 100.
         EXPECT_EQ(offset, 100);
       }},
      {"a released playing source plays to its end, then goes at the next construction",
       [&] {
         TRef<TSound> s = Sound("short.wav", Level(2000, kLevel));
         TRef<TSource> src = PlaySound(s.get());
         const unsigned id = src->id;
         // The handle is dropped while the source still plays.
         src.reset();
         EXPECT_GT(Levels(1000, 0).left, 0.1);
         // After 1000 more settle frames, all 2000 frames are past the end of the 2000-frame
         // sound.
         EXPECT_EQ(Levels(2000, 1000).left, 0.0);
         EXPECT_TRUE(alIsSource(id));
         EXPECT_EQ(CountSources(s.get()), 1);
         // Creating a new source reclaims the finished, released one, so the count stays at 1.
         TRef<TSource> next = CreateSource(s.get());
         EXPECT_EQ(CountSources(nullptr), 1);
         EXPECT_EQ(CountSources(s.get()), 1);
       }},
      {"a source without position follows the listener at full volume",
       [&] {
         TListener* l = CreateListener();
         TRef<TSound> s = Sound("hum.wav", Level(4800, kLevel));
         TRef<TSource> src = PlaySound(s.get(), 1);
         SetSourceRange(src.get(), 10);
         const TLevels atListener = Levels(4800);
         EXPECT_GT(atListener.left, 0.1);
         EXPECT_NEAR(atListener.left, atListener.right, 1e-6);
         // Without a position, the source moves with the listener; 100 units away nothing changes.
         PositionEntity(l, TVec3{100, 0, 0});
         TLevels far = Levels(4800);
         EXPECT_NEAR(far.left, atListener.left, 1e-6);
         EXPECT_NEAR(far.right, atListener.right, 1e-6);
         const float p[3] = {95, 0, 0};  // positional again: 5 units to the left
         SetSourcePosition(src.get(), p);
         far = Levels(4800);
         // At 5 units of a range of 10, the linear fade gives 1 - 5/10 = 0.5, all on the left.
         EXPECT_NEAR(far.left / kLevel, 0.5, 0.005);
         EXPECT_EQ(far.right, 0.0);
         // A null position returns the source to following the listener.
         SetSourcePosition(src.get(), nullptr);
         EXPECT_NEAR(Levels(4800).left, atListener.left, 1e-6);
       }},
      {"hiding the only listener keeps the OpenAL listener where it was",
       [&] {
         TListener* l = CreateListener();
         PositionEntity(l, TVec3{4, 5, 6});
         HideEntity(l);
         EXPECT_EQ(TListener::GetFirst(), nullptr);
         EXPECT_EQ(CurrentListener(), nullptr);
         ExpectAt(OpenALListenerPosition(), 4, 5, 6);
       }},
      {"sources of a null sound are null, commands on null do nothing",
       [&] {
         // Each null command must return without crashing.
         EXPECT_EQ(CreateSource(nullptr), nullptr);
         EXPECT_EQ(PlaySound(nullptr), nullptr);
         PlaySource(nullptr);
         SetSourceRange(nullptr, 3);
         EXPECT_EQ(GetSourceState(nullptr), 0);
         EXPECT_EQ(CountSources(nullptr), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown frees the previous case's world. Clearing the pointer keeps it from being freed
    // again if SetUp stops early; the last case's world is freed by gtest's own TearDown.
    TearDown();
    world = nullptr;
    SetUp();
    c.run();
  }
}

}  // namespace
