// GMF writer: builds the engine's chunked model files from in-memory meshes.
//
// Coordinates are the engine's: left-handed, +X right, +Y up, +Z forward.
// A triangle (a, b, c) faces the side its normal (b - a) x (c - a) points to
// (the renderer culls with clockwise front faces), so closed meshes list their
// triangles such that this normal points outward.
//
// Streams are written exactly as stored here (little-endian floats / bytes)
// and land unchanged in the engine's surface banks, so a write followed by
// LoadMesh gives back the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/gmf_format.h"  // tags, kinds and type codes

namespace vt::gmf {

// Index width of a surface's index stream.
enum class IndexWidth { Auto, U8, U16, U32 };

// Matrix in the engine's TMat4 field order: i axis (x,y,z,w), j axis, k axis,
// translation (x,y,z,w). Identity by default.
using Mat4 = std::array<float, 16>;
Mat4 IdentityMatrix();
Mat4 TranslationMatrix(float x, float y, float z);

// Axis-aligned box in the engine's TAABB field order:
// x0,y0,z0, x1,y1,z1, cx,cy,cz, w,h,d, radius.
using Box = std::array<float, 13>;
// Box from corners; centre, size and radius (half the diagonal) derived.
Box MakeBox(float x0, float y0, float z0, float x1, float y1, float z1);

struct Surface {
  // Per-vertex streams; an empty vector means the stream is not written.
  std::vector<float> positions;              // 3 per vertex (required)
  std::vector<float> normals;                // 3 per vertex
  std::vector<float> texcoords0;             // 2 per vertex
  std::vector<float> texcoords1;             // 2 per vertex (written only with set 0)
  std::vector<uint8_t> colors;               // 4 per vertex (r, g, b, a)
  std::vector<float> tangents;               // 3 per vertex
  std::vector<float> binormals;              // 3 per vertex
  std::vector<uint8_t> boneIndices;          // 4 per vertex
  std::vector<uint8_t> boneWeights;          // 4 per vertex
  std::vector<uint32_t> indices;             // 3 per triangle
  IndexWidth indexWidth = IndexWidth::Auto;  // Auto: 16-bit, 32-bit when needed
  // Value of the surface's "material" property ("" writes none). The reader
  // looks for <bare name>.mat beside the model, then along abstract paths.
  std::string material;
  // Further surface properties, written after "material".
  std::vector<std::pair<std::string, std::string>> properties;

  size_t VertexCount() const { return positions.size() / 3; }
  size_t TriangleCount() const { return indices.size() / 3; }
  // Appends a vertex with position, normal and texture set 0; returns its index.
  // Streams other than these three are not touched.
  uint32_t AddVertex(float x, float y, float z, float nx, float ny, float nz, float u = 0.0f, float v = 0.0f);
  void AddTriangle(uint32_t a, uint32_t b, uint32_t c);
};

struct Node {
  enum class Kind { Mesh, Node, Bone };
  Kind kind = Kind::Mesh;
  Mat4 matrix = IdentityMatrix();  // local matrix relative to the parent
  int32_t boneIndex = 0;           // BONE only
  // Entity keys, e.g. {"name", "Board"}; the reader lower-cases keys.
  std::vector<std::pair<std::string, std::string>> properties;
  bool writeBox = false;  // write an AABB chunk with `box`
  Box box{};
  // Animation frames (one local matrix each); empty writes no ANIMATIONKEYS.
  std::vector<Mat4> animationFrames;
  std::vector<Surface> surfaces;
  std::vector<Node> children;
};

// Raw chunk for building files by hand (also malformed ones for tests).
// `childCount` / `dataSize`, when set, are written instead of the real
// values (any value, negative ones included).
struct Chunk {
  Chunk() = default;
  Chunk(int32_t tag_, std::vector<uint8_t> data_ = {}, std::vector<Chunk> children_ = {},
        std::optional<int32_t> childCount_ = {}, std::optional<int32_t> dataSize_ = {})
      : tag(tag_),
        data(std::move(data_)),
        children(std::move(children_)),
        childCount(childCount_),
        dataSize(dataSize_) {}
  int32_t tag = 0;
  std::vector<uint8_t> data;
  std::vector<Chunk> children;
  std::optional<int32_t> childCount;
  std::optional<int32_t> dataSize;
};
std::vector<uint8_t> SerializeChunk(const Chunk& chunk);

// Checks what the file format cannot express or the reader would reject:
// stream sizes agree with the vertex count, indices are in range and fit the
// chosen width, property lines hold no LF, CR or NUL, texcoords1 only with
// texcoords0. Returns "" when fine, else a message naming the first fault.
std::string Validate(const Node& root);

// The chunk tree of a file: FILE (version 1) holding `root`.
// Precondition: Validate(root) is "".
Chunk BuildFileChunk(const Node& root);
Chunk BuildNodeChunk(const Node& node);
Chunk BuildSurfaceChunk(const Surface& surface);

// Validates and serialises; on failure returns false and sets *error.
bool Serialize(const Node& root, std::vector<uint8_t>* out, std::string* error);
// Validates and writes the file (through a temporary file renamed over the
// target, so a failed write never leaves a half file).
bool WriteFile(const Node& root, const std::string& path, std::string* error);

// Smooth normals with the engine's rule: per triangle (b - a) x (c - b),
// area-weighted, summed per vertex index, normalised.
void ComputeNormals(Surface& s);
// Tangent and binormal streams from positions and texture set 0 with the
// engine's rule (each vertex takes the frame of the first usable triangle).
// Does nothing without texture set 0 or indices.
void ComputeTangents(Surface& s);
// Box of all positions of the surface (all zeros when it has none).
Box SurfaceBox(const Surface& s);

}  // namespace vt::gmf
