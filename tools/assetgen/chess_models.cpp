/*
 * Builds the chess game's models as named mesh nodes. Round bodies are lathe profiles turned
 * around the vertical axis, and boxes, ring sectors, spheres, tubes and prisms add the parts that
 * are not round. BuildPiece picks a builder by kind, moves the result into the pitched frame so
 * the foot meets a square's top, and chooses name and material by team. BuildAllModels gathers the
 * board, the square and six kinds for each of two teams with their GFX paths. Each model uses its
 * own MeshBuilder, whose single surface Finish returns.
 */
#include "tools/assetgen/chess_models.h"

#include <cmath>

#include "tools/assetgen/mesh_build.h"

namespace vt::assetgen {

namespace {

// Segment count around the axis for the main bodies; Sphere uses 12 instead.
constexpr int kLatheSegments = 32;
constexpr float kPi = 3.14159265358979f;

using Profile = std::vector<RY>;

// Arc of a ball centred on the axis at height cy: angles measured from the
// bottom pole (0) to the top pole (180).
void AppendBall(Profile& p, float cy, float radius, float fromDeg, float toDeg, int steps) {
  for (int i = 0; i <= steps; ++i) {
    // Gives steps + 1 evenly spaced angles from fromDeg to toDeg, so steps must be at least 1. For
    // example, the pawn head AppendBall(p, 4.9, 1.25, 35, 180, 10) starts at r = 1.25·sin35° ≈
    // 0.72 and y = 4.9 − 1.25·cos35° ≈ 3.88.
    float a = (fromDeg + (toDeg - fromDeg) * static_cast<float>(i) / static_cast<float>(steps)) * kPi / 180.0f;
    float r = radius * std::sin(a);
    // At 180 degrees sin returns a tiny nonzero float. Snapping it to 0 puts the last point
    // exactly on the axis, which Lathe's r > 0 checks rely on.
    p.push_back({std::fabs(r) < 1e-5f ? 0.0f : r, cy - radius * std::cos(a)});
  }
}

// Foot shared by all pieces: flat disc, chamfer, bead, cove into the stem.
Profile Foot(float r) {
  // Starts on the axis at (0, 0) and ends at radius r − 1.3, height 1.75. Each piece's own points
  // continue from there.
  return {
      {0, 0},           {r, 0}, {r, 0.5f}, {r - 0.25f, 0.8f}, {r - 0.6f, 0.95f}, {r - 0.55f, 1.2f}, {r - 0.9f, 1.45f},
      {r - 1.3f, 1.75f}};
}

void Append(Profile& p, std::initializer_list<RY> pts) { p.insert(p.end(), pts.begin(), pts.end()); }

// A full ball, pole to pole in 7 steps and 12 segments. It uses a 60-degree crease limit and one
// texture repeat around.
void Sphere(MeshBuilder& b, V3 centre, float radius) {
  Profile p;
  AppendBall(p, 0.0f, radius, 0.0f, 180.0f, 7);
  b.Lathe(p, 12, centre, 60.0f, 1.0f, 0.15f);
}

void BuildPawn(MeshBuilder& b) {
  Profile p = Foot(2.8f);
  // The stem narrows to 0.9, then a collar widens to 1.75 at height 3.65. The head ball starts at
  // 35 degrees, just above the collar at about y 3.88.
  Append(p, {{1.15f, 2.3f}, {0.95f, 3.0f}, {0.9f, 3.3f}, {1.7f, 3.45f}, {1.75f, 3.65f}});
  AppendBall(p, 4.9f, 1.25f, 35.0f, 180.0f, 10);
  b.Lathe(p, kLatheSegments);
}

void BuildRook(MeshBuilder& b) {
  Profile p = Foot(3.2f);
  // The last three points step in to radius 1.8 and down to 5.2 before closing at the axis,
  // leaving a recess inside a rim from radius 1.8 to 2.6 at height 5.6.
  Append(
      p,
      {{1.95f, 3.5f}, {2.0f, 4.3f}, {2.5f, 4.55f}, {2.6f, 4.8f}, {2.6f, 5.6f}, {1.8f, 5.6f}, {1.8f, 5.2f}, {0, 5.2f}});
  b.Lathe(p, kLatheSegments);
  // Battlements: six merlons on the rim.
  for (int k = 0; k < 6; ++k) b.RingSector(1.8f, 2.6f, 60.0f * k + 12.0f, 60.0f * k + 48.0f, 5.6f, 6.6f, 3);
}

void BuildBishop(MeshBuilder& b) {
  Profile p = Foot(3.1f);
  Append(p, {{1.3f, 2.8f},
             {1.05f, 3.9f},
             {1.0f, 4.4f},
             {1.8f, 4.55f},
             {1.85f, 4.8f},
             {1.0f, 5.0f},
             {1.25f, 5.3f},
             {1.55f, 5.8f},
             {1.62f, 6.3f},
             {1.5f, 6.9f},
             {1.2f, 7.5f},
             {0.75f, 8.05f},
             {0.3f, 8.35f}});
  // The profile ends at radius 0.3, height 8.35. The finial ball starts at 42 degrees, about r
  // 0.28 and y 8.39, so it joins the profile almost at the same point.
  AppendBall(p, 8.7f, 0.42f, 42.0f, 180.0f, 8);
  b.Lathe(p, kLatheSegments);
}

void BuildQueen(MeshBuilder& b) {
  Profile p = Foot(3.4f);
  Append(p, {{1.45f, 3.2f},
             {1.1f, 4.8f},
             {1.05f, 5.6f},
             {1.95f, 5.75f},
             {2.0f, 6.0f},
             {1.25f, 6.2f},
             {1.35f, 6.5f},
             {2.2f, 8.0f},
             {2.3f, 8.15f},
             {1.85f, 8.25f},
             {1.4f, 8.65f},
             {0.8f, 8.95f},
             {0.3f, 9.05f}});
  AppendBall(p, 9.4f, 0.4f, 48.0f, 180.0f, 8);
  b.Lathe(p, kLatheSegments);
  // Coronet: a ring of balls on the rim.
  for (int k = 0; k < 8; ++k) {
    // Eight balls at 22.5° + 45°·k, on radius 2.05 at height 8.45, sit around the crown edge at
    // about radius 2.3, height 8.15.
    float a = (22.5f + 45.0f * k) * kPi / 180.0f;
    Sphere(b, {2.05f * std::cos(a), 8.45f, 2.05f * std::sin(a)}, 0.36f);
  }
}

void BuildKing(MeshBuilder& b) {
  Profile p = Foot(3.5f);
  Append(p, {{1.5f, 3.3f},
             {1.15f, 5.0f},
             {1.1f, 5.9f},
             {2.0f, 6.05f},
             {2.05f, 6.3f},
             {1.3f, 6.5f},
             {1.45f, 6.8f},
             {2.1f, 8.0f},
             {2.15f, 8.25f},
             {1.7f, 8.35f},
             {1.3f, 8.75f},
             {0.6f, 9.0f},
             {0, 9.05f}});
  b.Lathe(p, kLatheSegments);
  // Cross on the crown, its arms along X.
  b.Box({-0.35f, 8.8f, -0.35f}, {0.35f, 10.9f, 0.35f});
  b.Box({-1.05f, 9.75f, -0.32f}, {1.05f, 10.35f, 0.32f});
}

// Horse's head facing -X: foot, arched neck with chest, head with muzzle,
// mane, ears and eyes.
void BuildKnight(MeshBuilder& b) {
  Profile p = Foot(3.2f);
  // Closes the foot with a flat top at 1.75 back to the axis, because the neck tube stands on it.
  Append(p, {{1.9f, 1.75f}, {0, 1.75f}});
  b.Lathe(p, kLatheSegments);
  // Spine points are (x, y, half-width in XY, half-depth along Z). The neck rises from y 1.2,
  // inside the foot, to 6.9. The next tube runs the head from x 1.3 to the muzzle at −2.9, and the
  // thin third tube is the mane behind the neck.
  b.Tube({{0.5f, 1.2f, 2.3f, 1.7f},
          {0.3f, 2.8f, 2.0f, 1.55f},
          {0.35f, 4.4f, 1.7f, 1.35f},
          {0.7f, 5.9f, 1.45f, 1.15f},
          {0.9f, 6.9f, 1.2f, 1.0f}},
         4, 20);
  b.Tube({{1.3f, 7.0f, 1.1f, 0.95f},
          {0.2f, 7.3f, 1.2f, 1.0f},
          {-1.0f, 6.9f, 1.05f, 0.95f},
          {-2.1f, 6.1f, 0.9f, 0.85f},
          {-2.9f, 5.4f, 0.75f, 0.75f}},
         4, 20);
  b.Tube({{1.9f, 2.2f, 0.45f, 0.3f}, {1.85f, 4.0f, 0.5f, 0.3f}, {1.65f, 5.6f, 0.5f, 0.3f}, {1.45f, 6.9f, 0.45f, 0.28f}},
         4, 10);
  // Two ears at z = ±0.45, each a prism whose 0.5 × 0.44 base at y 8 narrows to 0.15 × 0.12 at y
  // 9.
  for (float z : {-0.45f, 0.45f})
    b.Prism({{0.35f, 8.0f, z - 0.22f}, {0.85f, 8.0f, z - 0.22f}, {0.85f, 8.0f, z + 0.22f}, {0.35f, 8.0f, z + 0.22f}},
            {{0.85f, 9.0f, z - 0.06f}, {1.0f, 9.0f, z - 0.06f}, {1.0f, 9.0f, z + 0.06f}, {0.85f, 9.0f, z + 0.06f}});
  for (float z : {-0.88f, 0.88f}) Sphere(b, {-0.5f, 7.35f, z}, 0.22f);
}

gmf::Node MeshNode(const std::string& name, gmf::Surface s) {
  gmf::Node n;
  n.kind = gmf::Node::Kind::Mesh;
  n.properties.emplace_back("name", name);
  n.surfaces.push_back(std::move(s));
  return n;
}

// German file stems. "?" is returned only for a value outside the six enumerators.
const char* BaseName(PieceKind kind) {
  switch (kind) {
    case PieceKind::Pawn:
      return "Bauer";
    case PieceKind::Rook:
      return "Turm";
    case PieceKind::Knight:
      return "Pferd";
    case PieceKind::Bishop:
      return "Laeufer";
    case PieceKind::Queen:
      return "Koenigin";
    case PieceKind::King:
      return "Koenig";
  }
  return "?";
}

}  // namespace

std::string PieceFileName(PieceKind kind, int team) {
  // Team 2 appends "2", and any other value, such as 0 or 3, gives the team 1 name. For example,
  // Queen with team 2 gives "Koenigin2.gmf".
  return std::string(BaseName(kind)) + (team == 2 ? "2" : "") + ".gmf";
}

gmf::Node BuildPiece(PieceKind kind, int team) {
  MeshBuilder b;
  switch (kind) {
    case PieceKind::Pawn:
      BuildPawn(b);
      break;
    case PieceKind::Rook:
      BuildRook(b);
      break;
    case PieceKind::Knight:
      BuildKnight(b);
      break;
    case PieceKind::Bishop:
      BuildBishop(b);
      break;
    case PieceKind::Queen:
      BuildQueen(b);
      break;
    case PieceKind::King:
      BuildKing(b);
      break;
  }
  // Foot on the squares' top face once the game puts the origin at 2.3.
  b.ToPitchedFrame(kPieceOriginY - kSquareTop);
  std::string name = std::string(BaseName(kind)) + (team == 2 ? "2" : "");
  return MeshNode(name, b.Finish(team == 2 ? "figuren2.mat" : "figuren1.mat"));
}

gmf::Node BuildBoard() {
  MeshBuilder b;
  // s = 1/90, so the planar UVs run from −0.5 to 0.5 across the 90-unit board.
  const float s = 1.0f / (2.0f * kBoardHalf);  // one texture over the board; the game repeats it 5x
  const float bottom = -2.0f;
  // The play slab's top is at 0 under the squares. The four frame boxes rise to kFrameTop. The
  // north and south boxes span the full width, and the east and west boxes fit between them
  // without overlap.
  b.Box({-kPlayHalf, bottom, -kPlayHalf}, {kPlayHalf, 0.0f, kPlayHalf}, s);
  b.Box({-kBoardHalf, bottom, kPlayHalf}, {kBoardHalf, kFrameTop, kBoardHalf}, s);
  b.Box({-kBoardHalf, bottom, -kBoardHalf}, {kBoardHalf, kFrameTop, -kPlayHalf}, s);
  b.Box({-kBoardHalf, bottom, -kPlayHalf}, {-kPlayHalf, kFrameTop, kPlayHalf}, s);
  b.Box({kPlayHalf, bottom, -kPlayHalf}, {kBoardHalf, kFrameTop, kPlayHalf}, s);
  // Passing 0 keeps design height equal to world height, since the board sits at the world origin.
  b.ToPitchedFrame(0.0f);
  return MeshNode("Brett", b.Finish("holz1.mat"));
}

gmf::Node BuildSquare() {
  MeshBuilder b;
  // The inset makes the top face 9.7 units wide on a 10-unit base. The 1/kSquareSize UV scale
  // spans one texture over a square.
  const float h = kSquareSize / 2, inset = 0.15f;
  // A slab with a chamfered top edge, which draws a fine line between squares.
  b.Prism({{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}},
          {{-h + inset, kSquareTop, -h + inset},
           {h - inset, kSquareTop, -h + inset},
           {h - inset, kSquareTop, h - inset},
           {-h + inset, kSquareTop, h - inset}},
          1.0f / kSquareSize);
  // The game moves each square by +1 along its local Y after turning it;
  // shifting the geometry by -1 there centres it on its cell.
  b.ToPitchedFrame(0.0f, -1.0f);
  return MeshNode("Feld", b.Finish("holz2.mat"));
}

std::vector<ModelFile> BuildAllModels() {
  std::vector<ModelFile> out;
  // Fourteen entries in all. The cast from k relies on PieceKind's values running 1 to 6.
  out.push_back({"GFX/Brett.gmf", BuildBoard()});
  out.push_back({"GFX/Feld.gmf", BuildSquare()});
  for (int team = 1; team <= 2; ++team)
    for (int k = 1; k <= 6; ++k) {
      PieceKind kind = static_cast<PieceKind>(k);
      out.push_back({"GFX/" + PieceFileName(kind, team), BuildPiece(kind, team)});
    }
  return out;
}

}  // namespace vt::assetgen
