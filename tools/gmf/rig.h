// Skinned test models: a square tube along +Y bent by a chain of bones, with
// keyframes, written as a GMF tree by the writer.
#pragma once

#include <functional>

#include "tools/gmf/gmf_writer.h"

namespace vt::gmf {

struct RigShape {
  int bones = 2;            // a chain along +Y, bone k starting at y = k * boneLength
  float boneLength = 1.0f;  // distance from one joint to the next
  float halfWidth = 0.1f;   // the tube's half side
  int ringsPerBone = 1;     // rings of vertices along each bone's length
  int sides = 4;            // corners of each ring
  int frames = 0;           // animation keys per bone (0 writes none)
  // The bone's turn about +Z in degrees at a key; the bind pose is 0 throughout.
  std::function<float(int bone, int frame)> bend = [](int, int) { return 0.0f; };
};

// A rotation of `degrees` about +Z followed by a translation, as a local matrix.
Mat4 RollMatrix(float degrees, float x, float y, float z);

// MESH (the tube, one surface, each vertex fully weighted to the bone of its
// stretch) holding BONE 0, which holds BONE 1, and so on. Every bone gets
// `frames` keys. Triangles: bones * ringsPerBone * sides * 2.
Node BuildBentTube(const RigShape& shape);

}  // namespace vt::gmf
