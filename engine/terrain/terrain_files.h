#pragma once
// The terrain's file readers on bytes already read, shared by the loaders
// and the fuzz target.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TPixmap;

// A RAW height map: exactly resolution^2 little-endian 16-bit samples, row
// by row from grid row 0, no header. False (out untouched) on any other size.
bool TerrainHeightsFromRaw(const uint8_t* data, size_t size, int resolution, uint16_t* out);
// An alpha map image of exactly resolution x resolution pixels as RGBA
// texels, x + y * resolution. False (out untouched) otherwise.
bool TerrainAlphaFromPixmap(const TPixmap& pixmap, int resolution, std::vector<uint8_t>* out);
