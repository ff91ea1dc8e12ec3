// Procedural, seamlessly tiling wood-grain images (fixed seeds: the same
// parameters always give the same bytes).
#pragma once

#include <cstdint>

#include "tools/assetgen/dds_writer.h"

namespace vt::assetgen {

struct WoodParams {
  float light[3];  // early-wood colour, 0..1
  float dark[3];   // late-wood (grain line) colour, 0..1
  int rings;       // grain lines across the width (integer keeps the tiling)
  float waviness;  // how far the lines meander, in ring widths
  float fibre;     // strength of the fine streaks along the grain
  uint32_t seed;
};

// RGB image whose grain lines run along the image's vertical (v) axis.
Image WoodImage(const WoodParams& p, int size);
// Tangent-space normal map (RGB = xyz * 0.5 + 0.5) of the same grain, with the
// grain lines as shallow grooves.
Image WoodNormalMap(const WoodParams& p, int size, float depth);

// The four wood kinds of the game.
WoodParams BoardWood();       // holz1: board and frame
WoodParams SquareWood();      // holz2: squares (dark ones are tinted by the game)
WoodParams LightPieceWood();  // figuren1
WoodParams DarkPieceWood();   // figuren2

}  // namespace vt::assetgen
