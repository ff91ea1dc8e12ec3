/*
 * Checks the generated chess models by posing their surfaces the way the game places them and
 * measuring the result in world space. Pose holds a rotation as the images of the local axes plus
 * a translation, Pitch builds the pitch rotation, and PiecePose and SquarePose copy the game's
 * placement calls. WorldBounds and HitFromAbove take a surface and a pose and give its world box
 * or the height a downward ray hits. The tests compare those results with the board constants
 * kSquareTop, kBoardHalf and kFrameTop, and also check mesh soundness, team differences and
 * byte-identical regeneration.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/mesh_checks.h"
#include "tools/assetgen/chess_models.h"

using namespace vt::assetgen;
using vt::testing::P3;

namespace {

// The engine's pitch rotation (rows i, j, k: images of local X, Y, Z).
struct Pose {
  P3 i, j, k, t;
  // Multiplies p as a row vector by the rows i, j, k and adds t. At a 90-degree pitch, local Y
  // lands on world +Z and local Z on world -Y, so a piece's world height comes from its local -Z.
  P3 Apply(P3 p) const {
    P3 r;
    for (int c = 0; c < 3; ++c) r[c] = p[0] * i[c] + p[1] * j[c] + p[2] * k[c] + t[c];
    return r;
  }
};
Pose Pitch(double deg, P3 t) {
  // cos(90 degrees) is not exactly zero in double, so posed coordinates carry tiny errors, which
  // is why the tests compare with a 1e-4 tolerance.
  double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  return {{1, 0, 0}, {0, c, s}, {0, -s, c}, t};
}

// What the game does to a piece: RotateEntity (90,0,0), PositionEntity.
Pose PiecePose(double x, double z) { return Pitch(90, {x, 2.3, z}); }
// What the game does to a square: PositionEntity, TurnEntity (90,0,0), MoveEntity (0,1,0).
Pose SquarePose(int col, int storedRow) {
  Pose p = Pitch(90, {col * 10.0 - 45, 0, storedRow * 10.0 - 35});
  // At 90 degrees j is about (0, 0, 1), so this step moves the square one unit along world +Z. For
  // example, col 1 and storedRow 0 move t from (-35, 0, -35) to about (-35, 0, -34).
  for (int c = 0; c < 3; ++c) p.t[c] += p.j[c];  // one unit along its own Y
  return p;
}

struct Bounds {
  // Starts inverted so the first vertex sets both corners; a surface with no vertices leaves lo
  // above hi.
  P3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
};
Bounds WorldBounds(const vt::gmf::Surface& s, const Pose& pose) {
  Bounds b;
  for (uint32_t v = 0; v < s.VertexCount(); ++v) {
    P3 w = pose.Apply(vt::testing::Pos(s, v));
    for (int c = 0; c < 3; ++c) {
      b.lo[c] = std::min(b.lo[c], w[c]);
      b.hi[c] = std::max(b.hi[c], w[c]);
    }
  }
  return b;
}

// Downward ray at (x, z) against the surface posed in the world: the height of
// the highest front-facing hit, or NaN.
double HitFromAbove(const vt::gmf::Surface& s, const Pose& pose, double x, double z) {
  double best = NAN;
  // Reads the indices three at a time; one or two indices left over at the end are ignored.
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    P3 a = pose.Apply(vt::testing::Pos(s, s.indices[t]));
    P3 b = pose.Apply(vt::testing::Pos(s, s.indices[t + 1]));
    P3 c = pose.Apply(vt::testing::Pos(s, s.indices[t + 2]));
    // The normal follows the winding order, so it is the face's front side that is tested, not the
    // stored vertex normals.
    P3 n = vt::testing::Cross(vt::testing::Sub(b, a), vt::testing::Sub(c, a));
    if (n[1] <= 0) continue;  // faces away from a viewer above
    // Barycentric test in the XZ plane.
    double d = (b[2] - c[2]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[2] - c[2]);
    double w0 = ((b[2] - c[2]) * (x - c[0]) + (c[0] - b[0]) * (z - c[2])) / d;
    double w1 = ((c[2] - a[2]) * (x - c[0]) + (a[0] - c[0]) * (z - c[2])) / d;
    double w2 = 1 - w0 - w1;
    // Weights of exactly zero are accepted, so a point on a shared edge counts as a hit.
    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
    double y = w0 * a[1] + w1 * b[1] + w2 * c[1];
    // Keeps the highest hit, so where surfaces overlap, the upper one is the one seen from above.
    if (std::isnan(best) || y > best) best = y;
  }
  return best;
}

}  // namespace

TEST(ChessModels, EveryModelIsAClosedOutwardFacingValidMesh) {
  for (const ModelFile& m : BuildAllModels()) {
    SCOPED_TRACE(m.path);
    EXPECT_EQ(vt::gmf::Validate(m.mesh), "");
    ASSERT_EQ(m.mesh.surfaces.size(), 1u);
    const vt::gmf::Surface& s = m.mesh.surfaces[0];
    EXPECT_GT(s.TriangleCount(), 10u);
    // Keeps every index inside 16 bits.
    EXPECT_LT(s.VertexCount(), 65536u);
    EXPECT_EQ(vt::testing::UnpairedEdges(s), 0) << "holes or mixed winding";
    EXPECT_EQ(vt::testing::FacesAgainstNormals(s), 0) << "normals disagree with winding";
    EXPECT_GT(vt::testing::SignedVolume(s), 0.0) << "faces point inward";
    EXPECT_EQ(s.tangents.size(), s.positions.size());
    EXPECT_EQ(s.texcoords0.size(), s.VertexCount() * 2);
  }
}

TEST(ChessModels, PiecesStandUprightOnTheirSquareAfterTheGamesRotation) {
  const PieceKind kinds[] = {PieceKind::Pawn,   PieceKind::Rook,  PieceKind::Knight,
                             PieceKind::Bishop, PieceKind::Queen, PieceKind::King};
  // Only team 1 updates this value, because team 2 has the same geometry and would fail the strict
  // greater-than check against its own team-1 twin.
  double lastTop = 0;
  for (PieceKind kind : kinds) {
    for (int team = 1; team <= 2; ++team) {
      SCOPED_TRACE(PieceFileName(kind, team));
      vt::gmf::Node n = BuildPiece(kind, team);
      const vt::gmf::Surface& s = n.surfaces[0];
      Bounds b = WorldBounds(s, PiecePose(0, 0));
      EXPECT_NEAR(b.lo[1], kSquareTop, 1e-4) << "foot must rest on the square";
      EXPECT_GT(b.hi[1] - b.lo[1], 5.0);
      for (int c : {0, 2}) {
        EXPECT_GT(b.lo[c], -4.5) << "must fit its 10-unit square";
        EXPECT_LT(b.hi[c], 4.5);
      }
      // Upright: the foot is a disc centred on the origin at the bottom, and
      // the volume above it rises along world +Y.
      double footArea = 0, cx = 0, cz = 0;
      for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
        P3 p[3];
        for (int k = 0; k < 3; ++k) p[k] = PiecePose(0, 0).Apply(vt::testing::Pos(s, s.indices[t + k]));
        // Only triangles with all three corners at kSquareTop count as foot; the side walls and
        // the top are skipped.
        if (std::fabs(p[0][1] - kSquareTop) > 1e-4 || std::fabs(p[1][1] - kSquareTop) > 1e-4 ||
            std::fabs(p[2][1] - kSquareTop) > 1e-4)
          continue;
        P3 nrm = vt::testing::Cross(vt::testing::Sub(p[1], p[0]), vt::testing::Sub(p[2], p[0]));
        EXPECT_LT(nrm[1], 0) << "the foot's underside faces down";
        // For a flat horizontal triangle, half the magnitude of the cross product's Y component is
        // its true area.
        double area = 0.5 * std::fabs(nrm[1]);
        footArea += area;
        // Sums centroids weighted by area, so dividing by footArea gives the foot's centre of
        // area.
        cx += area * (p[0][0] + p[1][0] + p[2][0]) / 3;
        cz += area * (p[0][2] + p[1][2] + p[2][2]) / 3;
      }
      EXPECT_GT(footArea, 20.0);
      EXPECT_NEAR(cx / footArea, 0, 0.01);
      EXPECT_NEAR(cz / footArea, 0, 0.01);
      if (team == 1) {
        EXPECT_GT(b.hi[1], lastTop) << "pieces grow from pawn to king";
        lastTop = b.hi[1];
      }
      // Dropped on any board cell, it stays inside that cell.
      Bounds placed = WorldBounds(s, PiecePose(3 * 10 - 45, 6 * 10 - 45));
      EXPECT_EQ(static_cast<int>(placed.lo[0] / 10 + 5), 3);
      EXPECT_EQ(static_cast<int>(placed.hi[0] / 10 + 5), 3);
      EXPECT_EQ(static_cast<int>(placed.lo[2] / 10 + 5), 6);
      EXPECT_EQ(static_cast<int>(placed.hi[2] / 10 + 5), 6);
    }
  }
}

TEST(ChessModels, TeamsDifferOnlyInNameAndMaterial) {
  for (int k = 1; k <= 6; ++k) {
    // Piece kinds are reached by casting the integers 1 to 6.
    vt::gmf::Node a = BuildPiece(static_cast<PieceKind>(k), 1);
    vt::gmf::Node b = BuildPiece(static_cast<PieceKind>(k), 2);
    EXPECT_EQ(a.surfaces[0].positions, b.surfaces[0].positions);
    EXPECT_EQ(a.surfaces[0].indices, b.surfaces[0].indices);
    EXPECT_EQ(a.surfaces[0].material, "figuren1.mat");
    EXPECT_EQ(b.surfaces[0].material, "figuren2.mat");
    // Differing properties are the only non-material difference this test requires.
    EXPECT_NE(a.properties, b.properties);
  }
}

TEST(ChessModels, EveryClickOnASquareHitsItAndMapsToItsCell) {
  const vt::gmf::Surface sq = BuildSquare().surfaces[0];
  EXPECT_EQ(sq.material, "holz2.mat");
  for (int row = 0; row < 8; ++row)
    for (int col = 1; col <= 8; ++col) {
      Pose pose = SquarePose(col, row);
      Bounds b = WorldBounds(sq, pose);
      // The piece of this cell stands at the centre.
      const double px = col * 10.0 - 45, pz = (row + 1) * 10.0 - 45;
      ASSERT_NEAR(b.lo[0], px - 5, 1e-4);
      ASSERT_NEAR(b.hi[0], px + 5, 1e-4);
      ASSERT_NEAR(b.lo[2], pz - 5, 1e-4) << "square not centred on its pieces' row";
      ASSERT_NEAR(b.hi[2], pz + 5, 1e-4);
      ASSERT_NEAR(b.hi[1], kSquareTop, 1e-4);
      ASSERT_NEAR(b.lo[1], 0.0, 1e-4);
      // Rays from above across the whole cell hit it, and the game's cell
      // rule gives this square's column and row.
      for (double fx : {0.02, 0.5, 0.98})
        for (double fz : {0.02, 0.5, 0.98}) {
          double x = px - 5 + 10 * fx, z = pz - 5 + 10 * fz;
          double y = HitFromAbove(sq, pose, x, z);
          ASSERT_FALSE(std::isnan(y)) << col << "," << row << " at " << fx << "," << fz;
          // For col 1, x runs from -39.8 to -30.2, so x / 10 + 5 runs from 1.02 to 1.98 and
          // truncates to 1.
          EXPECT_EQ(static_cast<int>(x / 10 + 5), col);
          EXPECT_EQ(static_cast<int>(z / 10 + 5), row + 1);
        }
    }
}

TEST(ChessModels, BoardLiesFlatUnderTheSquaresWithARaisedFrame) {
  const vt::gmf::Surface board = BuildBoard().surfaces[0];
  EXPECT_EQ(board.material, "holz1.mat");
  Pose turned = Pitch(90, {0, 0, 0});  // TurnEntity (90,0,0) at the origin
  Bounds b = WorldBounds(board, turned);
  EXPECT_NEAR(b.lo[0], -kBoardHalf, 1e-4);
  EXPECT_NEAR(b.hi[0], kBoardHalf, 1e-4);
  EXPECT_NEAR(b.lo[2], -kBoardHalf, 1e-4);
  EXPECT_NEAR(b.hi[2], kBoardHalf, 1e-4);
  EXPECT_LT(b.hi[1] - b.lo[1], 5.0) << "flat";
  struct Probe {
    double x, z, top;
  } probes[] = {{0, 0, 0.0}, {-39, 39, 0.0}, {42, 0, kFrameTop}, {0, -44, kFrameTop}, {-44, -44, kFrameTop}};
  for (const Probe& p : probes) {
    double y = HitFromAbove(board, turned, p.x, p.z);
    ASSERT_FALSE(std::isnan(y)) << p.x << "," << p.z;
    EXPECT_NEAR(y, p.top, 1e-4) << p.x << "," << p.z;
    EXPECT_LE(y, kFrameTop);
  }
  // The play area lies at or below the squares' underside.
  EXPECT_LE(HitFromAbove(board, turned, 5, 5), 1e-6);
}

TEST(ChessModels, GenerationIsReproducible) {
  // Two independent builds are compared model by model at the same index, so the order of models
  // must be reproducible as well as their bytes.
  std::vector<ModelFile> a = BuildAllModels(), b = BuildAllModels();
  ASSERT_EQ(a.size(), 14u);
  for (size_t i = 0; i < a.size(); ++i) {
    std::vector<uint8_t> x, y;
    std::string err;
    ASSERT_TRUE(vt::gmf::Serialize(a[i].mesh, &x, &err)) << err;
    ASSERT_TRUE(vt::gmf::Serialize(b[i].mesh, &y, &err));
    EXPECT_EQ(x, y) << a[i].path;
  }
}
