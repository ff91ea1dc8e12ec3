/*
 * Pins the engine's geometry helpers to fixed numbers: the approximate square root, axis-aligned
 * boxes with their derived centre, size and radius, and planes and lines. Each test builds values
 * through the public constructors and compares against hand-worked results. Boxes are made by the
 * local helper so that every derived field is current before a test reads it.
 */
#include <gtest/gtest.h>

#include "engine/core/geometry.h"

namespace {
// Sets both corners and then calls Update, which derives the centre, w, h, d and radius that the
// tests read; a box built without Update would leave those fields stale.
TAABB Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  TAABB b;
  b.x0 = x0;
  b.y0 = y0;
  b.z0 = z0;
  b.x1 = x1;
  b.y1 = y1;
  b.z1 = z1;
  b.Update();
  return b;
}
}  // namespace

// The expected outputs are not true roots (100 gives 10.0710), so the table fixes the
// approximation itself rather than a tolerance around sqrt.
TEST(Geometry, FastSqrtIsTheEnginesApproximation) {
  struct Case {
    float in, out;
  } cases[] = {{1, 0.9888f}, {10, 3.2053f}, {100, 10.0710f}, {3, 1.7276f}};
  for (const Case& c : cases) EXPECT_NEAR(FastSqrt(c.in), c.out, 1e-4f) << c.in;
}

TEST(Geometry, BoxUpdateKeepsCentreSizeAndFastRadius) {
  TAABB b = Box(0, 0, 0, 2, 2, 2);
  EXPECT_EQ(b.Center(), TVec3(1, 1, 1));
  EXPECT_EQ(TVec3(b.w, b.h, b.d), TVec3(2, 2, 2));
  // The half extents are 1, 1 and 1, so the squared half-diagonal is 3, and 1.7276 is exactly the
  // FastSqrt table's value for 3.
  EXPECT_NEAR(b.radius, 1.7276f, 1e-4f);
  b.Reset();
  EXPECT_EQ(b.MaxExtent(), TVec3(0, 0, 0));
  EXPECT_NEAR(b.radius, 1.7276f, 1e-4f);  // Reset leaves the radius

  // Three points packed as x, y, z triples: (1,5,-2), (-3,0,4) and (2,2,2), giving min (-3,0,-2),
  // max (2,5,4) and centre (-0.5,2.5,1).
  const float cloud[] = {1, 5, -2, -3, 0, 4, 2, 2, 2};
  TAABB c = TAABB::FromCloud(3, cloud);
  EXPECT_EQ(c.MinExtent(), TVec3(-3, 0, -2));
  EXPECT_EQ(c.MaxExtent(), TVec3(2, 5, 4));
  EXPECT_EQ(c.Center(), TVec3(-0.5f, 2.5f, 1));
}

TEST(Geometry, TouchingBoxesAndTheTwoOverlapTests) {
  TAABB a = Box(0, 0, 0, 1, 1, 1);
  TAABB b = Box(1, 0, 0, 2, 1, 1);  // shares the face x = 1
  TAABB far = Box(1.5f, 0, 0, 2, 1, 1);
  EXPECT_TRUE(a.IntersectsAABB(b, 0));
  EXPECT_TRUE(a.Intersects(b, 0));
  // Intersects with a positive argument rejects the touching pair, while IntersectsAABB with r 0.5
  // accepts far, which is 0.5 away.
  EXPECT_FALSE(a.Intersects(b, 0.01f));
  EXPECT_FALSE(a.IntersectsAABB(far, 0));
  EXPECT_TRUE(a.IntersectsAABB(far, 0.5f));  // grown by r
  EXPECT_TRUE(Box(0, 0, 0, 4, 4, 4).Contains(a));
  EXPECT_FALSE(a.Contains(Box(0, 0, 0, 4, 4, 4)));
  EXPECT_TRUE(a.IsOnEdge(Box(0, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f)));
  EXPECT_TRUE(a.IntersectsPoint({1.1f, 0.5f, 0.5f}, 0.2f));
  EXPECT_FALSE(a.IntersectsPoint({1.1f, 0.5f, 0.5f}, 0));
}

TEST(Geometry, BoxAgainstPlane) {
  TPlane ground = TPlane::Ground();
  // The result is 1 for a box on the positive side, -1 for one wholly below, and 0 for one that
  // straddles or lies flat in the plane.
  EXPECT_EQ(Box(0, 0, 0, 1, 1, 1).IntersectsPlane(ground), 1);  // one face in the plane
  EXPECT_EQ(Box(0, -2, 0, 1, -1, 1).IntersectsPlane(ground), -1);
  EXPECT_EQ(Box(0, -1, 0, 1, 1, 1).IntersectsPlane(ground), 0);
  EXPECT_EQ(Box(0, 0, 0, 1, 0, 1).IntersectsPlane(ground), 0);  // flat, in the plane
}

TEST(Geometry, BoxAgainstRay) {
  TAABB b = Box(0, 0, 0, 1, 1, 1);
  EXPECT_FALSE(b.IntersectsRay({-3, 0.5f, 0.5f}, {-2, 0.5f, 0.5f}));  // both left of it
  EXPECT_TRUE(b.IntersectsRay({-3, 0.5f, 0.5f}, {2, 0.5f, 0.5f}));
  // A diagonal through one corner region.
  EXPECT_TRUE(b.IntersectsRay({-1, -0.5f, 0.5f}, {2, 2.5f, 0.5f}));
  EXPECT_FALSE(b.IntersectsRay({-1, 3, 0.5f}, {3, 2, 0.5f}));
  // Straight down through the box, the camera's view in the game.
  EXPECT_TRUE(b.IntersectsRay({0.5f, 10, 0.5f}, {0.5f, -10, 0.5f}));
  EXPECT_FALSE(b.IntersectsRay({2.5f, 10, 0.5f}, {2.5f, -10, 0.5f}));
}

TEST(Geometry, BoxThroughMatrices) {
  TAABB b = Box(0, 0, 0, 1, 2, 3);
  TMat4 yaw = TMat4::FromYaw(90);
  // The first matrix maps into world space and the second maps back, so local z from 0 to 3
  // becomes world x from -3 to 0.
  TAABB w = b.TForm(&yaw, nullptr);  // local Z becomes world -X
  EXPECT_NEAR(w.x0, -3, 1e-5f);
  EXPECT_NEAR(w.x1, 0, 1e-5f);
  EXPECT_NEAR(w.z1, 1, 1e-5f);
  EXPECT_NEAR(w.h, 2, 1e-5f);
  TAABB back = w.TForm(nullptr, &yaw);
  EXPECT_NEAR(back.z1, 3, 1e-5f);
  EXPECT_NEAR(back.x0, 0, 1e-5f);
}

TEST(Geometry, Planes) {
  TPlane p = TPlane::FromPointNormal({0, 5, 0}, {0, 1, 0});
  EXPECT_EQ(p.d, -5);
  EXPECT_EQ(p.DistanceToPoint({0, 7, 0}), 2);
  TPlane tri = TPlane::FromTriangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  EXPECT_NEAR(tri.ny, 1, 1e-6f);
  EXPECT_NEAR(tri.d, 0, 1e-6f);
  // With origin y 10 and direction y -20, the line reaches y 5 at t = (10-5)/20 = 0.25.
  TLine down(1, 10, 2, 0, -20, 0);
  EXPECT_EQ(p.IntersectsLine(down), TVec3(1, 5, 2));
  EXPECT_FLOAT_EQ(p.t_IntersectLine(down), 0.25f);
  EXPECT_EQ(TPlane(0, 2, 0, 4).Normalize(), TPlane(0, 1, 0, 2));
  // The expected values give the index of the largest absolute component, and the tie (1,1,1)
  // gives 2.
  EXPECT_EQ(TPlane(0.1f, -3, 2, 0).MajorAxis(), 1);
  EXPECT_EQ(TPlane(-5, -3, 2, 0).MajorAxis(), 0);
  EXPECT_EQ(TPlane(1, 1, 1, 0).MajorAxis(), 2);
  EXPECT_EQ(p.SolveY({3, 0, 4}), TVec3(3, 5, 4));
  EXPECT_EQ(TPlane(1, 2, 3, 4).ToString(), "Plane(1.00000000,2.00000000,3.00000000,4.00000000)");
}

TEST(Geometry, LinesClosestPoints) {
  TLine a = TLine::FromEndPoints({0, 0, 0}, {10, 0, 0});
  TLine b(5, 3, -1, 0, 0, 2);  // crosses above a at x = 5, 3 units up
  EXPECT_FLOAT_EQ(a.DistanceTo(b), 3);
  // Even with a negative radius the call returns the closest point on a, (5,0,0), though b passes
  // 3 units away; 3.0 itself misses, so the radius bound is strict.
  auto hit = a.Intersects(b, -1);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, TVec3(5, 0, 0));
  EXPECT_TRUE(a.Intersects(b, 3.5f).has_value());
  EXPECT_FALSE(a.Intersects(b, 3.0f).has_value());
  TLine crossing(5, -1, 0, 0, 2, 0);                    // really crosses a
  EXPECT_FALSE(a.Intersects(crossing, 0).has_value());  // radius 0 never hits
  EXPECT_EQ(a.Evaluate(0.5f), TVec3(5, 0, 0));
  EXPECT_EQ(TMat4::FromTranslation({0, 1, 0}).TimesLine(a).Origin(), TVec3(0, 1, 0));
}

TEST(Geometry, BoxTextForm) {
  // A default box prints lines joined by "\r\n", beginning with "Min: " and ending with "Radius:
  // ".
  std::string s = TAABB().ToString();
  EXPECT_EQ(s.rfind("Min: ", 0), 0u);
  size_t last = s.rfind('\n');
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(s.substr(last + 1, 8), "Radius: ");
  EXPECT_NE(s.find("\r\nMax: 0.00000000, 0.00000000, 0.00000000\r\n"), std::string::npos);
}
