// terrainmap: writes a test landscape beside a scene name.
//   terrainmap <base> [resolution] [seed]
// gives "<base>_height.raw" and "<base>_alpha.dds".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/terrainmap/landscape.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: terrainmap <base> [resolution] [seed]\n");
    return 2;
  }
  const std::string base = argv[1];
  // atoi gives 0 for text that is not a number, and the range check below rejects that.
  const int resolution = argc > 2 ? std::atoi(argv[2]) : 256;
  // Text that is not a number gives seed 0.
  const uint32_t seed = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1;
  // Bad arguments give status 2, and write failures give status 1.
  if (resolution < 2 || resolution > 8192) {
    std::fprintf(stderr, "terrainmap: the resolution must be 2 to 8192\n");
    return 2;
  }
  const TLandscape l = MakeLandscape(resolution, seed);
  // If the height map cannot be written, the alpha map is not tried.
  if (!WriteBytes(base + "_height.raw", LandscapeRaw(l)) || !WriteBytes(base + "_alpha.dds", LandscapeAlphaDDS(l))) {
    std::fprintf(stderr, "terrainmap: cannot write beside %s\n", base.c_str());
    return 1;
  }
  std::printf("%s_height.raw and %s_alpha.dds: %d x %d\n", base.c_str(), base.c_str(), resolution, resolution);
  return 0;
}
