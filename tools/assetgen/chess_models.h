// The chess game's models, built procedurally.
//
// The game places them as follows (world units, left-handed, +Y up):
// - the board at the origin, then turned by pitch 90 (local +Y -> world +Z,
//   local +Z -> world -Y), so its local frame is (x, z, -y) of the world;
// - each square copy at (x*10-45, 0, row*10-35), turned by pitch 90 and then
//   moved by 1 along its local Y (world +Z);
// - each piece at (x*10-45, 2.3, y*10-45) with rotation pitch 90, gliding
//   along its local X and Y (world X and Z).
// The models are authored in world orientation and stored in those local
// frames, so everything stands upright on the board after the turns.
#pragma once

#include <string>
#include <vector>

#include "tools/gmf/gmf_writer.h"

namespace vt::assetgen {

// World heights the layout relies on.
constexpr float kSquareTop = 0.3f;     // top face of a square
constexpr float kPieceOriginY = 2.3f;  // height the game puts pieces at
constexpr float kSquareSize = 10.0f;
constexpr float kBoardHalf = 45.0f;  // board outer half-width, frame included
constexpr float kPlayHalf = 40.0f;   // half-width of the 8 x 8 squares
constexpr float kFrameTop = 1.0f;    // top of the raised frame

enum class PieceKind { Pawn = 1, Rook = 2, Knight = 3, Bishop = 4, Queen = 5, King = 6 };

struct ModelFile {
  std::string path;  // relative to the output directory, e.g. "GFX/Bauer.gmf"
  gmf::Node mesh;
};

gmf::Node BuildBoard();   // "GFX/Brett.gmf", material holz1.mat
gmf::Node BuildSquare();  // "GFX/Feld.gmf", material holz2.mat
// team 1 or 2; the two teams differ only in name and material.
gmf::Node BuildPiece(PieceKind kind, int team);
// File name of a piece model without directory, e.g. "Koenigin2.gmf".
std::string PieceFileName(PieceKind kind, int team);

// All fourteen model files of the game.
std::vector<ModelFile> BuildAllModels();

}  // namespace vt::assetgen
