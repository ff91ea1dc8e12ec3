// Turns a scene read by assimp into a GMF tree: the node hierarchy (bones as
// BONE chunks numbered in the order they are met), each node's meshes as
// surfaces with their streams, bone indices and weights (four per vertex, as
// bytes), the texture name of each material, and the first animation sampled
// at every whole tick as one key per frame.
#pragma once

#include <string>

#include "tools/gmf/gmf_writer.h"

struct aiScene;

namespace vt::convert {

// False with *error set when the scene cannot be expressed in GMF (too many
// bones, a key count beyond the limit, no geometry at all).
bool SceneToGMF(const aiScene& scene, gmf::Node* root, std::string* error);

// Reads a model file with assimp in the engine's conventions (left-handed,
// triangles, at most four weights per vertex); null with *error set.
const aiScene* ReadScene(const std::string& path, std::string* error);

}  // namespace vt::convert
