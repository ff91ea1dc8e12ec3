/*
 * Builds a square tube whose vertex rings are each bound to a single bone, plus a chain of bone
 * nodes, each nested in the one before, with keys taken from the shape's bend callback.
 */
#include "tools/gmf/rig.h"

#include <algorithm>
#include <cmath>

namespace vt::gmf {

Mat4 RollMatrix(float degrees, float x, float y, float z) {
  const float a = degrees * 3.14159265358979f / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  // The columns are i, j, k and translation: at 90 degrees the i axis (1,0,0) goes to (0,1,0), a
  // turn about +Z.
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

Node BuildBentTube(const RigShape& shape) {
  Node mesh;
  mesh.properties = {{"name", "tube"}};
  Surface surf;
  const int rings = shape.bones * shape.ringsPerBone + 1;
  const float step = shape.boneLength / float(shape.ringsPerBone);
  const float r = shape.halfWidth * std::sqrt(2.0f);  // corner radius of the square
  for (int j = 0; j < rings; ++j) {
    const float y = float(j) * step;
    // The last ring would get bone index `bones`, so it is clamped: with 2 bones and 1 ring per
    // bone, rings 0, 1 and 2 get bones 0, 1 and 1.
    const int bone = std::min(j / shape.ringsPerBone, shape.bones - 1);
    for (int i = 0; i < shape.sides; ++i) {
      // The half-step offset puts the 4 corners at 45, 135, ... degrees, so r * cos(45°) =
      // halfWidth and the ring is an axis-aligned square.
      const float a = (float(i) + 0.5f) * 2.0f * 3.14159265358979f / float(shape.sides);
      const float cx = std::cos(a), cz = std::sin(a);
      surf.AddVertex(r * cx, y, r * cz, cx, 0, cz, float(i) / float(shape.sides), y);
      surf.boneIndices.insert(surf.boneIndices.end(), {uint8_t(bone), 0, 0, 0});
      surf.boneWeights.insert(surf.boneWeights.end(), {255, 0, 0, 0});
    }
  }
  for (int j = 0; j + 1 < rings; ++j)
    for (int i = 0; i < shape.sides; ++i) {
      const uint32_t a = uint32_t(j * shape.sides + i), b = uint32_t(j * shape.sides + (i + 1) % shape.sides);
      const uint32_t c = b + uint32_t(shape.sides), d = a + uint32_t(shape.sides);
      // Outward faces: (a, c, b) and (a, d, c) turn clockwise seen from outside.
      surf.AddTriangle(a, c, b);
      surf.AddTriangle(a, d, c);
    }
  mesh.surfaces.push_back(std::move(surf));
  Node* parent = &mesh;
  for (int k = 0; k < shape.bones; ++k) {
    Node bone;
    bone.kind = Node::Kind::Bone;
    bone.boneIndex = k;
    // Matrices are local, so bone 0 sits at the mesh origin and each later bone sits one
    // boneLength above its parent.
    const float y = k == 0 ? 0.0f : shape.boneLength;
    bone.matrix = TranslationMatrix(0, y, 0);
    bone.properties = {{"name", "bone" + std::to_string(k)}};
    for (int f = 0; f < shape.frames; ++f) bone.animationFrames.push_back(RollMatrix(shape.bend(k, f), 0, y, 0));
    parent->children.push_back(std::move(bone));
    // The pointer stays valid because each children vector receives only one bone and never grows
    // afterwards.
    parent = &parent->children.back();
  }
  return mesh;
}

}  // namespace vt::gmf
