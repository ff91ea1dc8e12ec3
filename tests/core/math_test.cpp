/*
 * Tests the vector, quaternion and matrix types and the text and space-conversion helpers built on
 * them. The expected values come from cases worked by hand. Euler angles are in degrees, with x as
 * pitch, y as yaw and z as roll. Matrices are compared entry by entry within a tolerance, and
 * quaternions are compared as rotations. Text forms are checked for their digit count, for how
 * they read partial fields and for independence from the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "engine/core/geometry.h"
#include "engine/core/log.h"
#include "engine/core/math.h"

namespace {
constexpr float kEps = 1e-5f;

void ExpectVec(const TVec3& got, const TVec3& want, float eps = kEps) {
  EXPECT_NEAR(got.x, want.x, eps) << got.ToString();
  EXPECT_NEAR(got.y, want.y, eps) << got.ToString();
  EXPECT_NEAR(got.z, want.z, eps) << got.ToString();
}

void ExpectMat(const TMat4& got, const TMat4& want, float eps = 1e-4f) {
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(got.Pointer()[i], want.Pointer()[i], eps) << "entry " << i << "\n" << got.ToString();
}

// Same rotation: q and -q are equal.
void ExpectSameRotation(const TQuat& a, const TQuat& b) {
  // For unit quaternions |a·b| is 1 exactly when they are equal or opposite, so q against -q gives
  // -1 and still passes.
  EXPECT_NEAR(std::fabs(a.Dot(b)), 1.0f, 1e-5f) << a.ToString() << " vs " << b.ToString();
}

TMat4 EulerMatrix(TVec3 euler) {
  TMat4 m;
  m.MakeRotation(euler.ToQuat());
  return m;
}
}  // namespace

TEST(Math, OmittedComponentsRepeatThePreviousOne) {
  // NAN marks an omitted component: Vec3(2, NAN, NAN) fills y and z with the previous value, 2.
  EXPECT_EQ(Vec3(2, NAN, NAN), TVec3(2, 2, 2));
  EXPECT_EQ(Vec3(1, 5), TVec3(1, 5, 5));
  EXPECT_EQ(Vec4(1, 2, NAN, NAN), TVec4(1, 2, 2, 2));
  EXPECT_EQ(Vec2(7), TVec2(7, 7));
  EXPECT_EQ(TQuat(), TQuat(0, 0, 0, 1));
}

// Hand-worked images of single vectors under Euler rotations; both the matrix
// route and the quaternion route must agree with the table.
TEST(Math, EulerAnglesFollowTheLeftHandedConventions) {
  struct Case {
    TVec3 euler, in, out;
  } cases[] = {
      {{90, 0, 0}, {0, 0, 1}, {0, -1, 0}},                                        // pitch: nose down
      {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{0, 90, 0}, {0, 0, 1}, {-1, 0, 0}},  // yaw: +Z towards -X
      {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},                                         // roll: +X towards +Y
      {{90, 90, 0}, {0, 1, 0}, {-1, 0, 0}},                                       // pitch before yaw
      {{0, 90, 90}, {1, 0, 0}, {0, 1, 0}},                                        // roll before yaw
      {{90, 0, 90}, {1, 0, 0}, {0, 0, 1}},                                        // roll before pitch
  };
  // FromYawPitchRoll takes y, x, z of the Euler vector in that order. The combined rows fix the
  // order of the turns: for {90, 90, 0}, pitch first sends +Y to +Z, then yaw sends +Z to -X.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.euler.ToString());
    ExpectVec(TMat4::FromYawPitchRoll(c.euler.y, c.euler.x, c.euler.z).TimesVector(c.in), c.out);
    ExpectVec(EulerMatrix(c.euler).TimesVector(c.in), c.out);
  }
}

TEST(Math, QuaternionAndMatrixRoutesAgreeAndEulerRoundTrips) {
  const TVec3 angles[] = {{10, 20, 30}, {-45, 170, -120}, {89, -179, 5}, {-60, 0, 179}, {0, 0, 0}};
  for (TVec3 e : angles) {
    SCOPED_TRACE(e.ToString());
    // ToQuat can rewrite the vector it is called on, so it runs on a copy and e stays the
    // reference value.
    TVec3 copy = e;
    TQuat q = copy.ToQuat();
    ExpectMat(TMat4::FromRotation(q), TMat4::FromYawPitchRoll(e.y, e.x, e.z));
    // ToEuler gives back the same angles within 2e-3 degrees, including yaw -179 and roll 179 near
    // the wrap.
    ExpectVec(q.ToEuler(), e, 2e-3f);
    ExpectSameRotation(TMat4::FromYawPitchRoll(e.y, e.x, e.z).Rotation2(), q);
  }
  // Angle-axis equivalences of the conventions.
  TVec3 yaw(0, 30, 0), pitch(30, 0, 0);
  // Yaw 30 equals +30 about +Y, but pitch 30 equals -30 about +X under FromAngleAxis.
  ExpectSameRotation(TQuat::FromAngleAxis(30, {0, 1, 0}), yaw.ToQuat());
  ExpectSameRotation(TQuat::FromAngleAxis(-30, {1, 0, 0}), pitch.ToQuat());
}

TEST(Math, ToQuatReducesTheVectorItselfModulo360) {
  TVec3 v(400, -370, 0);
  TQuat q = v.ToQuat();
  // The angles are reduced in place and keep their sign: 400 becomes 40 and -370 becomes -10.
  EXPECT_EQ(v, TVec3(40, -10, 0));
  TVec3 reduced(40, -10, 0);
  ExpectSameRotation(q, reduced.ToQuat());
}

TEST(Math, TimesAppliesTheArgumentFirst) {
  TMat4 translate = TMat4::FromTranslation({1, 0, 0});
  TMat4 yaw = TMat4::FromYaw(90);
  // A.Times(B) applies B first. Yaw turns (0,0,1) into (-1,0,0), and the move then adds 1 to x,
  // which gives the origin.
  ExpectVec(translate.Times(yaw).TimesPoint({0, 0, 1}), {0, 0, 0});   // yaw, then move
  // The move gives (1,0,1). Yaw 90 then sends +X to +Z and +Z to -X, so the sum is (-1,0,1).
  ExpectVec(yaw.Times(translate).TimesPoint({0, 0, 1}), {-1, 0, 1});  // move, then yaw
  TMat4 m = TMat4::FromTransRotScale({1, 2, 3}, TVec3(10, 20, 30).ToQuat(), {1, 2, 3});
  EXPECT_EQ(TMat4::Identity().Times(m), m);
  EXPECT_EQ(m.Times(TMat4::Identity()), m);
  ExpectVec(TMat4::FromTranslation({1, 2, 3}).TimesPoint({0, 0, 0}), {1, 2, 3});
  ExpectVec(TMat4::FromTranslation({1, 2, 3}).TimesVector({0, 0, 0}), {0, 0, 0});
}

TEST(Math, InverseUndoesTranslationRotationAndScale) {
  TMat4 inv = TMat4::FromTranslation({1, 2, 3}).Inverse();
  ExpectVec(inv.Translation(), {-1, -2, -3});
  ExpectMat(TMat4::FromScale({2, 4, 8}).Inverse(), TMat4::FromScale({0.5f, 0.25f, 0.125f}));

  TMat4 m = TMat4::FromTransRotScale({5, -2, 7}, TVec3(30, 40, 50).ToQuat(), {2, 3, 0.5f});
  ExpectMat(m.Inverse().Times(m), TMat4::Identity());
  TVec3 p(3, -4, 9);
  ExpectVec(m.Inverse().TimesPoint(m.TimesPoint(p)), p, 1e-4f);

  TMat4 rigid = TMat4::FromTransRotScale({5, -2, 7}, TVec3(30, 40, 50).ToQuat(), {1, 1, 1});
  // MyInverse is compared only on a matrix of unit scale.
  ExpectMat(rigid.MyInverse(), rigid.Inverse());
}

TEST(Math, FromDirPointsTheChosenAxisAlongTheVector) {
  const TVec3 dirs[] = {{1, 0, 0}, {0, -1, 0}, {0.3f, 0.5f, -0.8f}};
  for (const TVec3& d : dirs) {
    TVec3 n = d.Normalize();
    // The second argument picks the axis, 1 for I, 2 for J and 3 for K. That axis becomes the
    // direction normalised, so d need not have unit length.
    ExpectVec(TMat4::FromDir(d, 3).K(), n);
    ExpectVec(TMat4::FromDir(d, 1).I(), n);
    ExpectVec(TMat4::FromDir(d, 2).J(), n);
    // Still a rotation: the axes stay orthonormal and right-handed as stored.
    TMat4 m = TMat4::FromDir(d, 1);
    EXPECT_NEAR(m.Determinant(), 1.0f, 1e-5f);
  }
  TMat4 look = TMat4::FromDirection({0, 0, 5});
  ExpectMat(look, TMat4::Identity());
}

TEST(Math, SlerpTakesTheShortArcWithoutNormalising) {
  TQuat id;
  TQuat yaw90 = TVec3(0, 90, 0).ToQuat();
  TQuat yaw45 = TVec3(0, 45, 0).ToQuat();
  TQuat half = id.Slerp(yaw90, 0.5f);
  EXPECT_NEAR(half.x, yaw45.x, kEps);
  EXPECT_NEAR(half.y, yaw45.y, kEps);
  EXPECT_NEAR(half.w, yaw45.w, kEps);
  // The negated target is the same rotation: the result is the same half-way.
  TQuat neg(-yaw90.x, -yaw90.y, -yaw90.z, -yaw90.w);
  // Against -yaw90 the result is still yaw 45 with the same sign, so the short arc is taken and
  // the result is not negated.
  TQuat half2 = id.Slerp(neg, 0.5f);
  EXPECT_NEAR(half2.y, yaw45.y, kEps);
  EXPECT_NEAR(half2.w, yaw45.w, kEps);
  EXPECT_EQ(id.Slerp(yaw90, 0), id);
  // Equal quaternions (c == 1) blend linearly.
  EXPECT_EQ(yaw90.Slerp(yaw90, 0.3f), yaw90);
}

// Angular velocity (degrees per time unit, world axes) that turns one
// orientation into another, along the short arc.
TEST(Math, AverageOmegaTurnsSelfIntoTheTarget) {
  struct Case {
    TQuat from, to;
    float dt;
    TVec3 omega;
  } cases[] = {
      {TQuat(), TQuat::FromAngleAxis(90, {0, 1, 0}), 2, {0, 45, 0}},
      {TQuat(), TQuat::FromAngleAxis(-60, {1, 0, 0}), 1, {-60, 0, 0}},
      // From a yawed start, a further quarter yaw.
      {TQuat::FromAngleAxis(30, {0, 1, 0}), TQuat::FromAngleAxis(120, {0, 1, 0}), 3, {0, 30, 0}},
      // 350 degrees the long way is 10 degrees the short way.
      {TQuat(), TQuat::FromAngleAxis(350, {0, 0, 1}), 1, {0, 0, -10}},
      {TQuat::FromAngleAxis(40, {0, 0, 1}), TQuat::FromAngleAxis(40, {0, 0, 1}), 1, {0, 0, 0}},
      // Turns that do not commute: from yaw 90, a further quarter turn about the
      // world's X axis (a.Times(b) applies a, then b) is a turn about world X.
      {TQuat::FromAngleAxis(90, {0, 1, 0}),
       TQuat::FromAngleAxis(90, {0, 1, 0}).Times(TQuat::FromAngleAxis(90, {1, 0, 0})),
       1,
       {90, 0, 0}},
      {TQuat::FromAngleAxis(90, {0, 1, 0}),
       TQuat::FromAngleAxis(90, {0, 1, 0}).Times(TQuat::FromAngleAxis(-45, {0, 0, 1})),
       2,
       {0, 0, -22.5f}},
  };
  // Each omega is the turn from `from` to `to` divided by dt. For example, 30 to 120 degrees about
  // Y over 3 units gives 30 per unit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.ToString());
    ExpectVec(c.from.CalcAverageOmega(c.to, c.dt), c.omega, 2e-3f);
  }
}

TEST(Math, RowsScalesAndAxes) {
  TMat4 id = TMat4::Identity();
  ASSERT_TRUE(id.GetRow(2).has_value());
  EXPECT_EQ(*id.GetRow(2), TVec4(0, 0, 1, 1));
  EXPECT_FALSE(id.GetRow(4).has_value());
  EXPECT_FALSE(id.GetRow(-1).has_value());
  // The axes are rotated, so Scale recovers 2, 3 and 4 from the lengths of the axes and not from
  // the diagonal.
  ExpectVec(TMat4::FromTransRotScale({}, TVec3(10, 70, 0).ToQuat(), {2, 3, 4}).Scale(), {2, 3, 4});
  TVec3 z;
  EXPECT_EQ(z.Normalize(), TVec3(0, 0, 0));
  // The axes are numbered 1, 2 and 3, and the largest magnitude wins, with ties going to the
  // earlier axis: (1,2,2) gives 2 and (1,2,-3) gives 3.
  EXPECT_EQ(TVec3(1, 0, 0).GetMainAxis(), 1);
  EXPECT_EQ(TVec3(1, 2, 2).GetMainAxis(), 2);
  EXPECT_EQ(TVec3(1, 2, -3).GetMainAxis(), 3);
}

TEST(Math, CompareIsHistoricalButLessIsAStrictOrdering) {
  TVec3 a(1, 0, 0), b(0, 1, 0);
  // Compare gives -1 in both directions for these two vectors. Less must be true for exactly one
  // of the two orders and false for a vector against itself.
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), -1);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_NE(a.Less(b), b.Less(a));
  EXPECT_FALSE(a.Less(a));
}

TEST(Math, TextFormsUseNineSignificantDigits) {
  // Nine significant digits means eight after the point for 1 and nine after it for 0.5.
  EXPECT_EQ(TVec3(1, 2, 3).ToString(), "1.00000000,2.00000000,3.00000000");
  EXPECT_EQ(TQuat().ToString(), "Quat(0.00000000,0.00000000,0.00000000,1.00000000)");
  EXPECT_EQ(TVec2(0.5f, -2).ToString(), "0.500000000,-2.00000000");
  EXPECT_EQ(TMat4::Identity().ToString(),
            "Mat4{\n1.00000000,0.00000000,0.00000000,0.00000000\n"
            "0.00000000,1.00000000,0.00000000,0.00000000\n"
            "0.00000000,0.00000000,1.00000000,0.00000000\n"
            "0.00000000,0.00000000,0.00000000,1.00000000\n}\n");
  // Missing or blank fields in FromString default to 1. The same kind of field in FromField reads
  // as 0.
  EXPECT_EQ(TVec4::FromString("0.5,0.25"), TVec4(0.5f, 0.25f, 1, 1));
  EXPECT_EQ(TVec4::FromString(" 2 , ,3"), TVec4(2, 1, 3, 1));
  EXPECT_EQ(TVec3::FromField("1.5,-2,3e2"), TVec3(1.5f, -2, 300));
  // Numbers are read from their numeric prefix, as the C conversion does.
  EXPECT_EQ(TVec3::FromField("2x, 1.0f,+.5"), TVec3(2, 1, 0.5f));
  EXPECT_EQ(TVec3::FromField("x2,,-"), TVec3(0, 0, 0));
  float v = 7;
  EXPECT_TRUE(ParseFloat(" 4.25e1zz", &v));
  EXPECT_EQ(v, 42.5f);
  EXPECT_FALSE(ParseFloat("abc", &v));
  EXPECT_EQ(v, 42.5f);
  // FromField needs exactly three fields. Two fields, four fields or an empty string raise "Format
  // error".
  for (const char* bad : {"1,2", "1,2,3,4", ""}) {
    try {
      TVec3::FromField(bad);
      ADD_FAILURE() << "no error for '" << bad << "'";
    } catch (const TRuntimeException& e) {
      EXPECT_STREQ(e.what(), "Format error");
    }
  }
}

// A locale with a decimal comma must not leak into text forms.
TEST(Math, TextFormsIgnoreTheUserLocale) {
  const char* dir = "/tmp/vt-test-locale";
  // LOCPATH sends the C library to a private locale directory. When the system lacks the German
  // locale, one is built there with localedef.
  setenv("LOCPATH", dir, 1);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    std::string cmd =
        std::string("mkdir -p ") + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      unsetenv("LOCPATH");
      GTEST_SKIP() << "no German locale can be made here";
    }
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");  // the locale really is active
  std::string text = TVec3(0.5f, 1, 2).ToString();
  TVec4 parsed = TVec4::FromString("0.5,0.25");
  // The results are captured first and the locale is restored before the checks, so the rest of
  // the run uses the C locale whatever the outcome.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(text, "0.500000000,1.00000000,2.00000000");
  EXPECT_EQ(parsed, TVec4(0.5f, 0.25f, 1, 1));
}

TEST(Math, CurveApproachesWithoutPassing) {
  struct Case {
    float target, current, div, want;
  } cases[] = {
      {10, 0, 2, 5}, {10, 0, 0, 10}, {10, 0, -1, 10}, {0, 10, 4, 7.5f}, {10, 9.5f, 0.5f, 10},
  };
  // Curve moves current by (target - current) / div: 0 towards 10 with div 2 gives 5. A div of 0
  // or less jumps to target. A step that would pass target stops on it: 9.5 with div 0.5 would
  // reach 10.5 but gives 10.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Curve(c.target, c.current, c.div), c.want);
}

TEST(Math, SpaceConversionsBetweenMatrices) {
  TMat4 parent = TMat4::FromTransRotScale({10, 0, 0}, TVec3(0, 90, 0).ToQuat(), {1, 1, 1});
  // Local +Z of a yawed parent is world -X.
  ExpectVec(TFormPointMat({0, 0, 1}, &parent, nullptr), {9, 0, 0});
  ExpectVec(TFormVectorMat({0, 0, 1}, &parent, nullptr), {-1, 0, 0});
  // The middle argument is the space the value comes from and the last is the space it goes to,
  // with nullptr meaning world. This line reverses the first conversion.
  ExpectVec(TFormPointMat({9, 0, 0}, nullptr, &parent), {0, 0, 1});
  ExpectVec(TFormNormalMat({0, 0, 3}, &parent, nullptr), {-1, 0, 0});
  ExpectVec(TFormPointMat({1, 2, 3}, nullptr, nullptr), {1, 2, 3});
  ExpectSameRotation(TFormQuatMat(TQuat(), &parent, nullptr), TVec3(0, 90, 0).ToQuat());
  // The ground plane seen from a parent lifted by 5 lies at local y = -5.
  TMat4 lifted = TMat4::FromTranslation({0, 5, 0});
  TPlane local = TFormPlaneMat(TPlane::Ground(), nullptr, &lifted);
  EXPECT_NEAR(local.DistanceToPoint({0, -5, 0}), 0, kEps);
  // The distance is signed along the plane's normal, so the local origin lies +5 from the moved
  // plane.
  EXPECT_NEAR(local.DistanceToPoint({0, 0, 0}), 5, kEps);
}
