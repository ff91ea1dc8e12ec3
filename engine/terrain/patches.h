#pragma once
// The five level-of-detail patches shared by every terrain sector: flat
// meshes over 0 <= x, z <= 64 (tile units, y = 0) whose four borders carry
// all 65 vertices, so sectors drawn at any two levels share their edges.
#include <cstdint>
#include <string>
#include <vector>

class TSurface;

struct TTerrainPatchData {
  std::vector<float> positions;   // 3 floats per vertex
  std::vector<uint16_t> indices;  // 3 per triangle, wound towards +y
};

// Built-in data by resource name: "patch1.vertexarray" ... "patch5.vertexarray"
// (positions) and "patch1.indicearray" ... "patch5.indicearray" (16-bit
// indices). Null for any other name.
const TTerrainPatchData* BuiltinTerrainPatch(const std::string& name);

// Patch `level` (1 to 5) as a surface made on first use and kept for the
// program's life; null for another level.
TSurface* TerrainPatch(int level);
