/*
 * Drives the global audio state through OpenAudio, AudioActive, StopOpenAL and SoundLibraryCheck,
 * and reads the resulting OpenAL context and listener back with plain AL queries. All the tests
 * share that global state. Each one starts by stopping or opening audio as it needs, except the
 * listener test, which never opens audio itself and asserts that audio is active after
 * SetListenerMatrix.
 */
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/log.h"

namespace {

// Runs with ALSOFT_DRIVERS=null: the device opens without any sound hardware.
TEST(Audio, OpensHeadlessWithTheLinearDistanceModel) {
  StopOpenAL();
  EXPECT_TRUE(SoundLibraryCheck());
  EXPECT_FALSE(AudioActive());
  OpenAudio();
  ASSERT_TRUE(AudioActive());
  EXPECT_NE(alcGetCurrentContext(), nullptr);
  EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE);
  // The identity listener: at = second row, up = third row.
  float o[6] = {};
  alGetListenerfv(AL_ORIENTATION, o);
  // With the identity matrix the second and third rows are (0,1,0) and (0,0,1), so the six floats
  // read back are exactly those two rows in order.
  EXPECT_EQ(std::vector<float>(o, o + 6), (std::vector<float>{0, 1, 0, 0, 0, 1}));
  OpenAudio();  // a second open keeps the context
  EXPECT_TRUE(AudioActive());
}

TEST(Audio, ListenerFollowsTheMatrixRows) {
  TMat4 m = TMat4::FromYawPitchRoll(30, 20, 10);
  m.tx = 1;
  m.ty = 2;
  m.tz = 3;
  SetListenerMatrix(m);
  ASSERT_TRUE(AudioActive());
  float x, y, z;
  alGetListener3f(AL_POSITION, &x, &y, &z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);
  float o[6] = {};
  alGetListenerfv(AL_ORIENTATION, o);
  // Reading Pointer() as four floats per row, indices 4 to 6 are the second row and 8 to 10 the
  // third; these must equal OpenAL's at and up vectors.
  const float* f = m.Pointer();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(o[i], f[4 + i]) << "at " << i;
    EXPECT_FLOAT_EQ(o[3 + i], f[8 + i]) << "up " << i;
  }
  // OpenAL's right side (at x up) is the matrix's +X axis.
  TVec3 at{o[0], o[1], o[2]}, up{o[3], o[4], o[5]};
  TVec3 right = at.Cross(up);
  EXPECT_NEAR(right.x, m.ix, 1e-5f);
  EXPECT_NEAR(right.y, m.iy, 1e-5f);
  EXPECT_NEAR(right.z, m.iz, 1e-5f);
}

TEST(Audio, StopClosesEverythingAndTheNextOpenStartsAgain) {
  OpenAudio();
  ASSERT_TRUE(AudioActive());
  StopOpenAL();
  EXPECT_FALSE(AudioActive());
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  StopOpenAL();  // twice is harmless
  OpenAudio();
  EXPECT_TRUE(AudioActive());
  StopOpenAL();
}

TEST(Audio, MissingLibraryIsARunTimeErrorWhenAudioOpens) {
  StopOpenAL();
  // The override makes SoundLibraryCheck report the library as missing, so OpenAudio throws
  // instead of opening; resetting it to nullptr afterwards lets the next open succeed.
  SetSoundLibraryOverride([] { return false; });
  EXPECT_FALSE(SoundLibraryCheck());
  try {
    OpenAudio();
    ADD_FAILURE() << "no run-time error";
  } catch (const TRuntimeException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to initialize OpenAL.");
  }
  EXPECT_FALSE(AudioActive());
  SetSoundLibraryOverride(nullptr);
  OpenAudio();
  EXPECT_TRUE(AudioActive());
  StopOpenAL();
}

}  // namespace
