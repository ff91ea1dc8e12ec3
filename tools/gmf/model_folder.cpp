/*
 * Writes each level of detail as its own model file holding one generated surface, then the
 * optional key file, then a collision tree built from the last level written, so the coarsest
 * level also serves as the collision shape. All level files are written before the key and shape
 * files, and the first failure stops the run with *error set.
 */
#include "tools/gmf/model_folder.h"

#include <algorithm>
#include <fstream>

#include "engine/physics/shape.h"
#include "tools/assetgen/mesh_build.h"
#include "tools/gmf/gmf_writer.h"

namespace vt::gmf {

namespace {

Surface LevelSurface(const ModelFolderOptions& o, int level) {
  const float h = o.size, r = o.size * 0.5f;
  assetgen::MeshBuilder b;
  // The profile is a rectangle from the axis out to radius r and up to height h; sides halve per
  // level, so levels 0, 1, 2 and 3 get 16, 8, 4 and 4.
  b.Lathe({{0, 0}, {r, 0}, {r, h}, {0, h}}, std::max(4, 16 >> level));
  return b.Finish("");
}

}  // namespace

std::string ModelLevelName(const ModelFolderOptions& options, int level) {
  return options.name + "_lod" + std::to_string(level);
}

bool WriteModelFolder(const std::string& dir, const ModelFolderOptions& o, std::string* error) {
  if (o.levels < 1 || o.levels > 8) {
    *error = "a model has 1 to 8 levels";
    return false;
  }
  const std::string base = dir + "/" + o.name;
  Surface lowest;
  for (int n = 0; n < o.levels; ++n) {
    Node root;
    root.properties = {{"name", ModelLevelName(o, n)}};
    root.surfaces = {LevelSurface(o, n)};
    const std::string file = n == 0 ? base + ".gmf" : base + "lod" + std::to_string(n) + ".gmf";
    if (!WriteFile(root, file, error)) return false;
    lowest = root.surfaces[0];
  }
  if (!o.keys.empty()) {
    std::ofstream ini(base + ".ini", std::ios::binary);
    for (const auto& [key, value] : o.keys) ini << key << " = " << value << "\r\n";
    if (!ini) {
      *error = "cannot write " + base + ".ini";
      return false;
    }
  }
  if (o.writePhy) {
    auto shape = TShape::CreateTree(lowest.positions.data(), int(lowest.VertexCount()), lowest.indices.data(),
                                    int(lowest.TriangleCount()));
    if (!shape || !shape->Save(base + ".phy")) {
      *error = "cannot write " + base + ".phy";
      return false;
    }
  }
  return true;
}

}  // namespace vt::gmf
