#pragma once
// The terrain's file readers on bytes already read, shared by the loaders
// and the fuzz target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TPixmap;
struct TDDSImage;

// A RAW height map: exactly resolution^2 little-endian 16-bit samples, row
// by row from grid row 0, no header. False (out untouched) on any other size.
bool TerrainHeightsFromRaw(const uint8_t* data, size_t size, int resolution, uint16_t* out);
// An alpha map image of exactly resolution x resolution pixels as RGBA
// texels, x + y * resolution. False (out untouched) otherwise.
bool TerrainAlphaFromPixmap(const TPixmap& pixmap, int resolution, std::vector<uint8_t>* out);
// The first level of a compressed (DXT1, DXT3, DXT5) DDS image as RGBA
// pixels, rows in the file's order (as an uncompressed DDS is read). False
// when the image is not compressed or its data is short.
bool DecodeDXTLevel(const TDDSImage& image, TPixmap* out);
// An alpha map file as a pixmap: compressed DDS files are decompressed, the
// rest read by the image loaders. False when it cannot be read.
bool LoadTerrainAlphaPixmap(const std::string& path, TPixmap* out);
