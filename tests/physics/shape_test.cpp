/*
 * Tests TShape on several fronts. Mass properties of hulls, primitives and compounds are checked
 * against closed forms and against dense hulls of the same solid. Builders are checked for upright
 * orientation and for refusing input that gives no solid, and copies are checked for sharing one
 * Bullet shape until made unique. Buoyancy is covered through submerged volume, centroid and a
 * bobbing wave plane. The binary ".phy" format is checked by round trips of every kind, by
 * refusing truncated or bit-flipped data, and by little-endian files built by hand so that each
 * damages one field.
 */
#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/physics/shape.h"
#include "tests/common/log_capture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bits 0, 1 and 2 of the corner index choose hi or lo for x, y and z. For example, i = 5 gives
// (hi, lo, hi), so the eight values cover all corners once.
std::vector<TVec3> Cube(float lo, float hi, TVec3 at = {}) {
  std::vector<TVec3> p;
  for (int i = 0; i < 8; ++i) p.push_back(TVec3(i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo) + at);
  return p;
}

// Diagonal entries are compared with diag and all six off-diagonal entries with off.
void ExpectTensor(const TMassProperties& m, double diag, double off, double eps) {
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(m.inertia[a][b], a == b ? diag : off, eps) << a << "," << b;
}

// For a unit cube, inertia per unit mass is (1+1)/12 = 1/6. For the cube of side 2 it is (4+4)/12.
// For the corner tetrahedron, the spread about the centroid gives 3/80 per axis, so the diagonal
// is 6/80 = 3/40, and the product term gives the 1/80 off-diagonal.
TEST(ShapeMass, HullsGiveExactVolumeCentreAndInertia) {
  struct Case {
    const char* name;
    std::vector<TVec3> points;
    double volume;
    TVec3 centre;
    double diag, off;  // inertia per unit mass about the centre
  } cases[] = {
      // Extra points inside must not change anything.
      {"unit cube",
       [] {
         // The added centre point lies inside the cube, so the hull and every expected value stay
         // those of the corners alone.
         auto p = Cube(0, 1);
         p.push_back({0.5f, 0.5f, 0.5f});
         return p;
       }(),
       1,
       {0.5f, 0.5f, 0.5f},
       1.0 / 6,
       0},
      {"tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0 / 6, {0.25f, 0.25f, 0.25f}, 3.0 / 40, 1.0 / 80},
      {"moved cube", Cube(-1, 1, {5, -3, 2}), 8, {5, -3, 2}, 8.0 / 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = TShape::CreateHull(c.points);
    ASSERT_NE(s, nullptr);
    const TMassProperties& m = s->MassProperties();
    EXPECT_NEAR(m.volume, c.volume, 1e-6);
    EXPECT_NEAR(m.centre.x, c.centre.x, 1e-6);
    EXPECT_NEAR(m.centre.y, c.centre.y, 1e-6);
    EXPECT_NEAR(m.centre.z, c.centre.z, 1e-6);
    ExpectTensor(m, c.diag, c.off, 1e-6);
  }
}

// Dense points on a solid of revolution about Y: (radius, height) profile.
std::vector<TVec3> DenseRevolution(const std::function<std::pair<double, double>(double)>& profile) {
  // The profile maps t in [0, 1] to a radius and height. It is sampled at 65 values of t, and each
  // sample becomes a ring of 128 points about the Y axis.
  std::vector<TVec3> pts;
  for (int i = 0; i <= 64; ++i) {
    auto [r, y] = profile(double(i) / 64);
    for (int k = 0; k < 128; ++k) {
      const double a = 2 * kPi * k / 128;
      pts.push_back(TVec3(float(r * std::cos(a)), float(y), float(r * std::sin(a))));
    }
  }
  return pts;
}

TEST(ShapeMass, PrimitivesAgreeWithDenseHullsOfTheSameSolid) {
  const double r = 0.7, h = 2.5;
  struct Case {
    const char* name;
    std::shared_ptr<TShape> shape;
    std::function<std::pair<double, double>(double)> profile;
  } cases[] = {
      {"cylinder", TShape::CreateCylinder(r, h),
       [&](double t) { return std::pair(t < 0.5 ? r : r, t < 0.5 ? -h / 2 : h / 2); }},
      {"cone", TShape::CreateCone(r, h),
       [&](double t) { return std::pair(t < 0.5 ? r : 0.0, t < 0.5 ? -h / 2 : h / 2); }},
      {"sphere", TShape::CreateSphere(r),
       [&](double t) { return std::pair(r * std::sin(kPi * t), -r * std::cos(kPi * t)); }},
      {"capsule", TShape::CreateCapsule(r, h),
       [&](double t) {
         const double a = kPi * t, l = h - 2 * r;
         return std::pair(r * std::sin(a), -r * std::cos(a) + (t < 0.5 ? -l / 2 : l / 2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.shape, nullptr);
    auto hull = TShape::CreateHull(DenseRevolution(c.profile));
    ASSERT_NE(hull, nullptr);
    const TMassProperties &a = c.shape->MassProperties(), &b = hull->MassProperties();
    // A 128-sided hull falls slightly inside the round solid, so volume may differ by 0.5%, the
    // centre by 0.5% of h and the inertia by 1%.
    EXPECT_NEAR(a.volume, b.volume, 0.005 * a.volume);
    EXPECT_NEAR(a.centre.y, b.centre.y, 0.005 * h);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.inertia[i][i], b.inertia[i][i], 0.01 * a.inertia[i][i]) << i;
  }
  // The cone's centre of mass sits a quarter up from its base.
  EXPECT_NEAR(TShape::CreateCone(1, 4)->MassProperties().centre.y, -1, 1e-6);
  // Box against the hull of its corners: exact.
  auto box = TShape::CreateBox(1, 2, 3), boxHull = TShape::CreateHull(Cube(-0.5f, 0.5f));
  // For a 1×2×3 box, inertia about X per unit mass is (2² + 3²)/12 = 13/12. The unit cube hull
  // gives (1+1)/12 about Y.
  EXPECT_NEAR(box->MassProperties().inertia[0][0], (4.0 + 9.0) / 12, 1e-6);
  EXPECT_NEAR(boxHull->MassProperties().inertia[1][1], 2.0 / 12, 1e-6);
}

TEST(ShapeMass, CompoundMovesItsPartsToTheCommonCentre) {
  // Two cylinders of radius 1 and height 2, centred at y = ±1, make a volume of 2·π·1²·2 = 4π with
  // its centre at 0. About Y each half keeps r²/2 = 0.5, since a shift along Y does not change
  // inertia about Y.
  auto up = TShape::CreateCylinder(1, 2, {0, 1, 0}), down = TShape::CreateCylinder(1, 2, {0, -1, 0});
  auto both = TShape::CreateCompound({up, down});
  ASSERT_NE(both, nullptr);
  const TMassProperties& m = both->MassProperties();
  EXPECT_NEAR(m.volume, 4 * kPi, 1e-4);
  EXPECT_NEAR(m.centre.y, 0, 1e-6);
  // Each half: (3 r^2 + h^2) / 12 about its own centre, plus 1^2 for the shift.
  EXPECT_NEAR(m.inertia[0][0], 7.0 / 12 + 1, 1e-5);
  EXPECT_NEAR(m.inertia[1][1], 0.5, 1e-5);
}

TEST(Shape, BuildersStandUprightAndRefuseWhatGivesNoSolid) {
  btVector3 lo, hi;
  TShape::CreateCylinder(1, 4)->Native()->getAabb(btTransform::getIdentity(), lo, hi);
  // A cylinder of height 4 must reach y = 2, so its axis is Y. The capsule is expected to reach
  // 1.5 for a height of 3, with its offset of z = 2 minus radius 0.5 giving lo.z = 1.5.
  EXPECT_NEAR(hi.y(), 2, 1e-3);
  EXPECT_NEAR(hi.x(), 1, 0.05);
  TShape::CreateCapsule(0.5f, 3, {0, 0, 2})->Native()->getAabb(btTransform::getIdentity(), lo, hi);
  EXPECT_NEAR(hi.y(), 1.5, 0.05);
  EXPECT_NEAR(lo.z(), 1.5, 0.05);
  TShape::CreateChamferCylinder(2, 1)->Native()->getAabb(btTransform::getIdentity(), lo, hi);
  EXPECT_NEAR(hi.x(), 2, 0.05);
  EXPECT_NEAR(hi.y(), 0.5, 0.05);
  // The upright matrix turns the X axis into Y.
  TMat4 m = TShape::UprightMatrix({1, 2, 3});
  EXPECT_EQ(m.iy, 1);
  EXPECT_EQ(m.jx, -1);
  EXPECT_EQ(m.ty, 2);

  const float nan = std::nanf("");
  // Each entry is expected to give null: a zero, NaN or negative size, a NaN offset, an oversized
  // cone, a hull of three points, a flat hull of four, a compound with a null part, an empty
  // compound and an empty tree. The null shape still gets a native shape.
  const std::shared_ptr<TShape> refused[] = {
      TShape::CreateBox(0, 1, 1),
      TShape::CreateBox(1, nan, 1),
      TShape::CreateSphere(-1),
      TShape::CreateCylinder(1, 1, {nan, 0, 0}),
      TShape::CreateCone(1e9f, 1),
      TShape::CreateHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
      TShape::CreateHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}),  // flat
      TShape::CreateCompound({TShape::CreateSphere(1), nullptr}),
      TShape::CreateCompound({}),
      TShape::CreateTree(nullptr, 0, nullptr, 0),
  };
  for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(refused[i], nullptr) << i;
  EXPECT_NE(TShape::CreateNull(), nullptr);
  EXPECT_NE(TShape::CreateNull()->Native(), nullptr);
}

TEST(Shape, CopiesShareTheirBulletShapeUntilMadeUnique) {
  // A copy starts out sharing the Bullet shape, and both sides then report Shared. MakeUnique
  // gives the copy its own shape, so neither side is shared afterwards, and the volume is
  // unchanged.
  auto a = TShape::CreateHull(Cube(0, 1));
  EXPECT_FALSE(a->Shared());
  auto b = a->Copy();
  EXPECT_EQ(a->Native(), b->Native());
  EXPECT_TRUE(a->Shared());
  b->MakeUnique();
  EXPECT_NE(a->Native(), b->Native());
  EXPECT_FALSE(a->Shared());
  EXPECT_FALSE(b->Shared());
  EXPECT_EQ(a->MassProperties().volume, b->MassProperties().volume);
  // A unique compound still points at live parts after the original is gone.
  auto c = TShape::CreateCompound({TShape::CreateBox(1, 1, 1), TShape::CreateSphere(1)});
  auto d = c->Copy();
  c.reset();
  d->MakeUnique();
  auto* compound = static_cast<btCompoundShape*>(d->Native());
  ASSERT_EQ(compound->getNumChildShapes(), 2);
  EXPECT_EQ(compound->getChildShape(1)->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
}

// The plane (0,1,0,0) is y = 0, and the part below it counts as submerged. The raised size-2 box
// spans y from -0.5 to 1.5, giving 2·2·0.5 = 2 under water with a centroid at -0.25. The cap of a
// unit sphere raised 0.5 has height 0.5, so its volume is π·0.5²·(3 - 0.5)/3, and its centroid
// lies 3·1.5²/(4·2.5) below the sphere's centre at 0.5. Doubling the plane's normal must give the
// same result as the unit plane.
TEST(ShapeBuoyancy, SubmergedVolumeAndCentroid) {
  const double pi = kPi;
  const TMat4 tilted = TMat4::FromRotation(TQuat::FromAngleAxis(45, TVec3(0, 0, 1)));
  struct Case {
    const char* name;
    std::shared_ptr<TShape> shape;
    TMat4 matrix;
    TPlane plane;
    double volume;
    float centroidY;
    double tolerance;  // relative, for tessellated solids
  } cases[] = {
      {"box half under", TShape::CreateBox(1, 1, 1), TMat4::Identity(), {0, 1, 0, 0}, 0.5, -0.25f, 1e-6},
      {"box raised", TShape::CreateBox(2, 2, 2), TMat4::FromTranslation({0, 0.5f, 0}), {0, 1, 0, 0}, 2, -0.25f, 1e-6},
      {"box dry", TShape::CreateBox(1, 1, 1), TMat4::FromTranslation({0, 3, 0}), {0, 1, 0, 0}, 0, 0, 0},
      {"box on its edge", TShape::CreateBox(1, 1, 1), tilted, {0, 1, 0, 0}, 0.5, -float(std::sqrt(2.0) / 6), 1e-5},
      {"sphere half", TShape::CreateSphere(1), TMat4::Identity(), {0, 1, 0, 0}, 2 * pi / 3, -0.375f, 1e-6},
      {"sphere cap",
       TShape::CreateSphere(1),
       TMat4::FromTranslation({0, 0.5f, 0}),
       {0, 1, 0, 0},
       pi * 0.25 * 2.5 / 3,
       0.5f - float(3 * 1.5 * 1.5 / (4 * 2.5)),
       1e-5},
      {"sphere under", TShape::CreateSphere(1), TMat4::FromTranslation({0, -4, 0}), {0, 1, 0, 0}, 4 * pi / 3, -4, 1e-6},
      {"cylinder half", TShape::CreateCylinder(1, 2), TMat4::Identity(), {0, 1, 0, 0}, pi, -0.5f, 0.01},
      {"plane 2 up", TShape::CreateBox(1, 1, 1), TMat4::Identity(), {0, 2, 0, 0}, 0.5, -0.25f, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.shape, nullptr);
    TSubmerged s = c.shape->Submerged(c.matrix, c.plane);
    // Tolerances are relative to the expected volume, with a floor of 1e-5. The centroid is
    // skipped when nothing is submerged.
    EXPECT_NEAR(s.volume, c.volume, std::max(1e-5, c.tolerance * c.volume));
    if (c.volume > 0) {
      EXPECT_NEAR(s.centroid.y, c.centroidY, std::max(1e-4, c.tolerance));
    }
  }
}

TEST(ShapeBuoyancy, WavePlaneBobsWithItsOwnPhase) {
  const TPlane still(0, 1, 0, -2);
  // These cases fit d + 0.5·amplitude·sin(phase + time/10). With d = -2 and amplitude 4, a phase
  // of 90 gives 0 and a phase of 270 gives -4. A time of 900 ms adds 90 degrees, and a time of
  // 3600 ms wraps a full turn.
  EXPECT_NEAR(WavePlane(still, 0, 90, 4).d, 0, 1e-5);                                // sin 90 * 4 * 0.5
  EXPECT_NEAR(WavePlane(still, 900, 0, 4).d, 0, 1e-5);                               // 900 ms: 90 degrees
  EXPECT_NEAR(WavePlane(still, 3600, 30, 4).d, WavePlane(still, 0, 30, 4).d, 1e-5);  // period 3.6 s
  EXPECT_NEAR(WavePlane(still, 0, 270, 4).d, -4, 1e-5);
}

// ---------------------------------------------------------------- ".phy" files

std::vector<std::shared_ptr<TShape>> EveryKind() {
  // The tree is a 10×10 square at y = 0 made of two triangles. The list ends with a compound that
  // contains another compound, so nesting is written and read too.
  const float pos[] = {0, 0, 0, 10, 0, 0, 0, 0, 10, 10, 0, 10};
  const uint32_t idx[] = {0, 2, 1, 1, 2, 3};
  return {TShape::CreateNull(), TShape::CreateBox(1, 2, 3), TShape::CreateSphere(0.5f),
          TShape::CreateCylinder(1, 2, {0, 1, 0}), TShape::CreateChamferCylinder(1, 0.5f),
          TShape::CreateCapsule(0.5f, 2, {1, 0, 0}), TShape::CreateCone(1, 3),
          TShape::CreateHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}}),
          // A denormal near-twin of a corner once read back as another hull.
          TShape::CreateHull({{0, 0, 0}, {0, 4.6e-41f, 0}, {0, 1, 0}, {0, 0, -3.996f}, {0.1896f, 0.2f, 0.2f}}),
          TShape::CreateTree(pos, 4, idx, 2),
          TShape::CreateCompound({TShape::CreateBox(1, 1, 1),
                                  TShape::CreateCompound({TShape::CreateSphere(1), TShape::CreateCone(1, 1)})})};
}

TEST(PhyFile, EveryKindRoundTripsThroughAFile) {
  // A directory named after the process id keeps runs in parallel processes from sharing one file.
  const auto dir = std::filesystem::temp_directory_path() / ("phy_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& s : EveryKind()) {
    ASSERT_NE(s, nullptr);
    SCOPED_TRACE(int(s->Kind()));
    const std::string path = (dir / "shape.phy").string();
    ASSERT_TRUE(s->Save(path));
    std::shared_ptr<TShape> back;
    const std::string log = CaptureLog([&] { back = TShape::Load(path); });
    ASSERT_NE(back, nullptr) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(back->Kind(), s->Kind());
    // A round trip must log nothing and reproduce the same kind, the same bytes and the same
    // volume. Every file starts with 210 followed by three zero bytes.
    EXPECT_EQ(back->ToBytes(), s->ToBytes());
    EXPECT_EQ(back->MassProperties().volume, s->MassProperties().volume);
    const std::vector<uint8_t> bytes = s->ToBytes();
    EXPECT_EQ(bytes[0], 210);
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
  }
  // Save into a directory that does not exist must fail.
  EXPECT_FALSE(TShape::CreateBox(1, 1, 1)->Save((dir / "missing" / "x.phy").string()));
  std::filesystem::remove_all(dir);
}

// Wraps a payload in a valid header, so that only the payload is at fault.
std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& payload) {
  // The header as built here has four groups of four bytes: the lead bytes, four tag bytes
  // (offsets 4 to 7) and version 1 at offset 8. The payload length follows at offset 12 and the
  // zlib CRC-32 of the payload at offset 16, each little-endian, and then the payload itself.
  std::vector<uint8_t> out = {210, 0, 0, 0, 'V', 'S', 'H', 'P', 1, 0, 0, 0};
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(payload.size()));
  put(uint32_t(crc32(0, payload.data(), uInt(payload.size()))));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Each word is written low byte first, matching the header fields.
std::vector<uint8_t> Payload(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> p;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(w >> (8 * i)));
  return p;
}

// Copies the float's bit pattern into a word, so floats can sit in a Payload.
uint32_t F(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

TEST(PhyFile, DamagedFilesAreRefusedWithAWarning) {
  // Every prefix of every kind is refused; so is every single flipped bit.
  for (const auto& s : EveryKind()) {
    const std::vector<uint8_t> good = s->ToBytes();
    // Every length short of the full data, including zero, must be refused with a warning.
    for (size_t n = 0; n < good.size(); ++n) {
      std::shared_ptr<TShape> r;
      const std::string log = CaptureLog([&] { r = TShape::FromBytes(good.data(), n, "cut.phy"); });
      ASSERT_EQ(r, nullptr) << n;
      ASSERT_NE(log.find("Warning: "), std::string::npos) << n;
    }
    // Byte i has bit i % 8 flipped, so every byte gets one change and every bit position is used.
    // Only refusal is checked here, not the log.
    for (size_t i = 0; i < good.size(); ++i) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= uint8_t(1u << (i % 8));
      std::shared_ptr<TShape> r;
      CaptureLog([&] { r = TShape::FromBytes(bad.data(), bad.size(), "flip.phy"); });
      ASSERT_EQ(r, nullptr) << "byte " << i;
    }
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* why;  // part of the warning; null: refused silently
  } cases[] = {
      {"not a shape file", {211, 0, 0, 0, 'V', 'S', 'H', 'P'}, nullptr},
      {"unknown kind", WithHeader(Payload({42})), "unknown shape kind 42"},
      {"reserved bytes", WithHeader(Payload({0x100})), "reserved bytes"},
      {"hull count", WithHeader(Payload({9, 1000000000u})), "hull point count"},
      {"hull too short", WithHeader(Payload({9, 4, 0, 0, 0})), "truncated"},
      {"flat hull", WithHeader(Payload({9, 4, F(0), F(0), F(0), F(1), F(0), F(0), F(0), F(1), F(0), F(1), F(1), F(0)})),
       "no solid"},
      {"tree index", WithHeader(Payload({8, 3, 1, 0, 0, 0, F(1), 0, 0, 0, 0, F(1), 0, 1, 3})), "index out of range"},
      {"tree counts", WithHeader(Payload({8, 0xffffffffu, 1})), "count out of range"},
      {"nan size", WithHeader(Payload({1, F(1), F(std::nanf("")), F(1)})), "finite"},
      {"zero size", WithHeader(Payload({2, F(0)})), "no solid"},
      {"compound count", WithHeader(Payload({7, 0})), "part count"},
      {"too deep", WithHeader(Payload({7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 0})), "nest"},
      {"trailing shape bytes", WithHeader(Payload({0, 0})), "after its shape"},
      {"payload too large",
       [] {
         auto b = WithHeader(Payload({0}));
         // Byte 15 is the high byte of the payload length, so 0x7f makes the declared size far
         // larger than anything allowed.
         b[15] = 0x7f;
         return b;
       }(),
       "too large"},
      {"trailing file bytes",
       [] {
         auto b = WithHeader(Payload({0}));
         // The extra byte lies outside the declared payload, so the length and CRC still match and
         // only the file's overall size is wrong.
         b.push_back(0);
         return b;
       }(),
       "after its shape data"},
      {"version",
       [] {
         auto b = WithHeader(Payload({0}));
         b[8] = 2;
         return b;
       }(),
       "version 2"},
      {"magic",
       [] {
         auto b = WithHeader(Payload({0}));
         b[4] = 'X';
         return b;
       }(),
       "unknown shape format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TShape> r;
    const std::string log = CaptureLog([&] { r = TShape::FromBytes(c.bytes.data(), c.bytes.size(), "bad.phy"); });
    EXPECT_EQ(r, nullptr);
    if (c.why) {
      EXPECT_NE(log.find("Warning: Failed to read shape file \"bad.phy\""), std::string::npos) << log;
      EXPECT_NE(log.find(c.why), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // The hand-made header reads a good payload too.
  const auto ok = WithHeader(Payload({1, F(1), F(2), F(3)}));
  auto box = TShape::FromBytes(ok.data(), ok.size(), "ok.phy");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Kind(), TShapeKind::Box);
  EXPECT_EQ(box->MassProperties().volume, 6);
  EXPECT_EQ(TShape::Load("/nonexistent/dir/x.phy"), nullptr);
}

}  // namespace
