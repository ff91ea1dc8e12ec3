#pragma once
// The GPU side of a terrain: the float height texture, the normal map made
// by the filter shader, the alpha map and the visibility texture, kept in
// step with the CPU grids through TTerrainGPUSink.
#include <cstdint>

#include "engine/terrain/terrain.h"

// Fixed texture units while terrains are drawn: 0-9 the layer textures
// (2i diffuse, 2i + 1 normal map of layer i), 10 the renderer's instances.
inline constexpr int kTerrainVisibilityUnit = 11;
inline constexpr int kTerrainColorMapUnit = 12;
inline constexpr int kTerrainAlphaUnit = 13;
inline constexpr int kTerrainNormalUnit = 14;
inline constexpr int kTerrainHeightUnit = 15;

class TTerrainGPU : public TTerrainGPUSink {
 public:
  explicit TTerrainGPU(TTerrain* terrain);
  ~TTerrainGPU() override;

  void HeightsChanged(TTerrain* terrain, int x, int y, int w, int h) override;
  void NormalsChanged(TTerrain* terrain, int x, int y, int w, int h) override;
  void AlphaChanged(TTerrain* terrain, int x, int y, int w, int h) override;
  void VisibilityChanged(TTerrain* terrain, int x, int y, int w, int h, int hidden) override;
  void ColorMapRequested(TTerrain* terrain, int size) override;
  void Rescaled(TTerrain* terrain) override;
  void Freed(TTerrain* terrain) override;

  // What went to the height texture so far: calls and texels.
  int64_t heightUploads = 0;
  int64_t heightTexelsUploaded = 0;

 private:
  // The rectangle clipped to the grid; false when nothing is left.
  static bool Clip(const TTerrain* t, int& x, int& y, int& w, int& h);
  void Release(TTerrain* t);
  static void DropColorMap(TTerrain* t);
  unsigned normalFramebuffer = 0;
};

// Makes terrains get a TTerrainGPU from now on (called by the module's init).
void InstallTerrainGPU();
