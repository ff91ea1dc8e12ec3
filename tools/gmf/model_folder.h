// A model folder for the engine's LoadModel: the levels of detail
// "<name>.gmf", "<name>lod1.gmf", ..., the default keys "<name>.ini" and the
// collision shape "<name>.phy", all made from the generators.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt::gmf {

struct ModelFolderOptions {
  std::string name = "m";
  int levels = 2;     // 1..8; level n is a turned solid of 16 >> n sides (at least 4)
  float size = 1.0f;  // height; the radius is half of it
  bool writePhy = true;
  // Lines of the ".ini" file as "key = value"; none writes no ".ini".
  std::vector<std::pair<std::string, std::string>> keys;
};

// The entity "name" key of level n's root, so a program can tell levels apart.
std::string ModelLevelName(const ModelFolderOptions& options, int level);

// Writes the folder's files into `dir` (which must exist). False and *error on failure.
bool WriteModelFolder(const std::string& dir, const ModelFolderOptions& options, std::string* error);

}  // namespace vt::gmf
