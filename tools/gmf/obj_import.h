// Wavefront OBJ to GMF mesh conversion for the gmfwrite command.
#pragma once

#include <string>

#include "tools/gmf/gmf_writer.h"

namespace vt::gmf {

struct ObjOptions {
  // OBJ files are right-handed with counter-clockwise front faces; by default
  // Z is mirrored and every triangle reversed so the model keeps its shape and
  // its outward faces in the engine's left-handed space, and v is flipped
  // (OBJ puts v = 0 at the bottom of the image, the engine at the top).
  bool convertHandedness = true;
  bool tangents = false;  // also write tangent and binormal streams
  std::string name;       // "name" key of the mesh ("" writes none)
};

// Parses OBJ text: v, vt, vn, f (polygons fan-triangulated, negative indices
// allowed), usemtl (one surface per material, in order of first use).
// Faces without normals get smooth normals per surface. Returns false and
// sets *error (with the line number) on malformed input.
bool ImportObj(const std::string& text, const ObjOptions& options, Node* mesh, std::string* error);

}  // namespace vt::gmf
