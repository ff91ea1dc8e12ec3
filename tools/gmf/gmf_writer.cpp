/*
 * Turns an in-memory Node/Surface tree into GMF bytes. Validate checks stream sizes, indices,
 * hierarchy depth and property text. BuildFileChunk maps the tree to a Chunk tree: a FILE holding
 * one root node, each node holding properties, box, animation keys, surfaces and then child nodes.
 * SerializeChunk flattens that tree depth-first into little-endian bytes, and WriteFile stores
 * them through a temporary file. Serialize runs Validate before building, so the builders rely on
 * valid input. AddVertex, ComputeNormals, ComputeTangents and SurfaceBox help fill surfaces.
 */
#include "tools/gmf/gmf_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

namespace vt::gmf {

namespace {

// Deeper hierarchies are refused before they are written.
constexpr int kMaxHierarchyDepth = 256;

// Writes the low byte first whatever the host order. For example, 0x01020304 becomes 04 03 02 01.
void PutI32(std::vector<uint8_t>& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Copies the float's bits with memcpy and writes them in the same byte order as integers.
void PutF32(std::vector<uint8_t>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutI32(out, static_cast<int32_t>(u));
}

void PutFloats(std::vector<uint8_t>& out, const float* f, size_t n) {
  for (size_t i = 0; i < n; ++i) PutF32(out, f[i]);
}

// Property data: count, then key and value each terminated by LF.
Chunk PropertiesChunk(const std::vector<std::pair<std::string, std::string>>& props) {
  // Keys and values must not contain LF or NUL. Validate enforces this through BadLine.
  Chunk c;
  c.tag = kTagProperties;
  PutI32(c.data, static_cast<int32_t>(props.size()));
  for (const auto& [k, v] : props) {
    c.data.insert(c.data.end(), k.begin(), k.end());
    c.data.push_back('\n');
    c.data.insert(c.data.end(), v.begin(), v.end());
    c.data.push_back('\n');
  }
  return c;
}

// Data is vertex count, kind, type and components, then the raw floats. The count is
// v.size()/comps, which is exact because Validate checks the stream sizes.
Chunk FloatArrayChunk(int32_t kind, const std::vector<float>& v, int32_t comps) {
  Chunk c;
  c.tag = kTagVertexArray;
  PutI32(c.data, static_cast<int32_t>(v.size() / comps));
  PutI32(c.data, kind);
  PutI32(c.data, kTypeFloat);
  PutI32(c.data, comps);
  PutFloats(c.data, v.data(), v.size());
  return c;
}

// Byte streams always have four components per vertex, so the count is size/4.
Chunk ByteArrayChunk(int32_t kind, const std::vector<uint8_t>& v) {
  Chunk c;
  c.tag = kTagVertexArray;
  PutI32(c.data, static_cast<int32_t>(v.size() / 4));
  PutI32(c.data, kind);
  PutI32(c.data, kTypeUByte);
  PutI32(c.data, 4);
  c.data.insert(c.data.end(), v.begin(), v.end());
  return c;
}

// Auto picks U16 when the largest index is at most 65535 and U32 otherwise. It never picks U8, and
// an empty index list gives U16.
IndexWidth ResolveWidth(const Surface& s) {
  if (s.indexWidth != IndexWidth::Auto) return s.indexWidth;
  uint32_t maxIndex = 0;
  for (uint32_t i : s.indices) maxIndex = std::max(maxIndex, i);
  return maxIndex <= 0xFFFF ? IndexWidth::U16 : IndexWidth::U32;
}

// The explicit length 3 keeps the NUL in the set. A plain literal would end at it.
bool BadLine(const std::string& s) { return s.find_first_of(std::string("\n\r\0", 3)) != std::string::npos; }

// Returns the first problem found, prefixed with its path, or "" when the surface is fine.
// Optional streams may be empty, but if present they must match n.
std::string ValidateSurface(const Surface& s, const std::string& where) {
  if (s.positions.empty()) return where + ": surface has no positions";
  if (s.positions.size() % 3) return where + ": position stream is not 3 floats per vertex";
  const size_t n = s.VertexCount();
  auto check = [&](size_t size, size_t per, const char* name) -> std::string {
    if (size != 0 && size != n * per)
      return where + ": " + name + " stream has " + std::to_string(size) + " values, expected " +
             std::to_string(n * per);
    return "";
  };
  std::string e;
  if (!(e = check(s.normals.size(), 3, "normal")).empty()) return e;
  if (!(e = check(s.texcoords0.size(), 2, "texcoord0")).empty()) return e;
  if (!(e = check(s.texcoords1.size(), 2, "texcoord1")).empty()) return e;
  if (!(e = check(s.colors.size(), 4, "colour")).empty()) return e;
  if (!(e = check(s.tangents.size(), 3, "tangent")).empty()) return e;
  if (!(e = check(s.binormals.size(), 3, "binormal")).empty()) return e;
  if (!(e = check(s.boneIndices.size(), 4, "bone index")).empty()) return e;
  if (!(e = check(s.boneWeights.size(), 4, "bone weight")).empty()) return e;
  if (!s.texcoords1.empty() && s.texcoords0.empty())
    return where + ": texcoord1 without texcoord0 would be read as set 0";
  if (s.indices.size() % 3) return where + ": index count is not a multiple of 3";
  // Only an explicit width can fail here. For example, U8 with an index of 300 is refused, while
  // Auto always resolves to a width that fits.
  uint64_t limit = 0;
  switch (ResolveWidth(s)) {
    case IndexWidth::U8:
      limit = 0xFF;
      break;
    case IndexWidth::U16:
      limit = 0xFFFF;
      break;
    default:
      limit = 0xFFFFFFFFull;
      break;
  }
  // The range test runs first, so an index that is both too large for n and too wide is reported
  // as out of range.
  for (size_t i = 0; i < s.indices.size(); ++i) {
    if (s.indices[i] >= n)
      return where + ": index " + std::to_string(i) + " (" + std::to_string(s.indices[i]) + ") is out of range for " +
             std::to_string(n) + " vertices";
    if (s.indices[i] > limit) return where + ": index " + std::to_string(i) + " does not fit the index width";
  }
  if (BadLine(s.material)) return where + ": material name holds a line break or NUL";
  for (const auto& [k, v] : s.properties)
    if (BadLine(k) || BadLine(v)) return where + ": property holds a line break or NUL";
  return "";
}

// Recursion here is bounded by kMaxHierarchyDepth. BuildNodeChunk also recurses, and Serialize
// only reaches it after this check.
std::string ValidateNode(const Node& node, const std::string& where, int depth) {
  if (depth > kMaxHierarchyDepth)
    return where + ": hierarchy deeper than " + std::to_string(kMaxHierarchyDepth) + " levels";
  for (const auto& [k, v] : node.properties)
    if (BadLine(k) || BadLine(v)) return where + ": property holds a line break or NUL";
  for (size_t i = 0; i < node.surfaces.size(); ++i) {
    std::string e = ValidateSurface(node.surfaces[i], where + "/surface " + std::to_string(i));
    if (!e.empty()) return e;
  }
  for (size_t i = 0; i < node.children.size(); ++i) {
    std::string e = ValidateNode(node.children[i], where + "/child " + std::to_string(i), depth + 1);
    if (!e.empty()) return e;
  }
  return "";
}

// A zero-length vector is left as it is instead of being divided by zero.
void Normalize3(float* v) {
  float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0f) {
    v[0] /= l;
    v[1] /= l;
    v[2] /= l;
  }
}

}  // namespace

// Translation is stored in elements 12 to 14, as TranslationMatrix shows.
Mat4 IdentityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Mat4 TranslationMatrix(float x, float y, float z) {
  Mat4 m = IdentityMatrix();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Box MakeBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  float w = x1 - x0, h = y1 - y0, d = z1 - z0;
  float r = std::sqrt(0.25f * (w * w + h * h + d * d));
  return {x0, y0, z0, x1, y1, z1, x0 + 0.5f * w, y0 + 0.5f * h, z0 + 0.5f * d, w, h, d, r};
}

// Appends position, normal and texcoord0 together so these three streams stay in step. Any other
// stream in use must be filled to match. Returns the new vertex's index.
uint32_t Surface::AddVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  uint32_t index = static_cast<uint32_t>(VertexCount());
  positions.insert(positions.end(), {x, y, z});
  normals.insert(normals.end(), {nx, ny, nz});
  texcoords0.insert(texcoords0.end(), {u, v});
  return index;
}

void Surface::AddTriangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }

// Each chunk is written as its header, then its data, then its children in order. childCount and
// dataSize, when set, are written in place of the real counts.
std::vector<uint8_t> SerializeChunk(const Chunk& chunk) {
  std::vector<uint8_t> out;
  // Iterative depth-first write keeps deep hierarchies off the call stack.
  struct Frame {
    const Chunk* c;
    size_t next;
  };
  std::vector<Frame> stack;
  auto header = [&](const Chunk& c) {
    PutI32(out, c.tag);
    PutI32(out, c.childCount.value_or(static_cast<int32_t>(c.children.size())));
    PutI32(out, c.dataSize.value_or(static_cast<int32_t>(c.data.size())));
    out.insert(out.end(), c.data.begin(), c.data.end());
  };
  header(chunk);
  stack.push_back({&chunk, 0});
  while (!stack.empty()) {
    // f is not used after push_back, which may move the stack's storage. The child pointers point
    // into the chunks and stay valid.
    Frame& f = stack.back();
    if (f.next == f.c->children.size()) {
      stack.pop_back();
      continue;
    }
    const Chunk& child = f.c->children[f.next++];
    header(child);
    stack.push_back({&child, 0});
  }
  return out;
}

std::string Validate(const Node& root) { return ValidateNode(root, "root", 0); }

// Children appear in a fixed order: properties (material first), positions, the optional streams,
// then indices. Texcoord1 is a second array of the same kind, so only its position after texcoord0
// marks it as set 1.
Chunk BuildSurfaceChunk(const Surface& s) {
  Chunk c;
  c.tag = kTagSurface;
  std::vector<std::pair<std::string, std::string>> props;
  if (!s.material.empty()) props.emplace_back("material", s.material);
  props.insert(props.end(), s.properties.begin(), s.properties.end());
  if (!props.empty()) c.children.push_back(PropertiesChunk(props));
  c.children.push_back(FloatArrayChunk(kKindPosition, s.positions, 3));
  if (!s.normals.empty()) c.children.push_back(FloatArrayChunk(kKindNormal, s.normals, 3));
  if (!s.texcoords0.empty()) c.children.push_back(FloatArrayChunk(kKindTexCoord, s.texcoords0, 2));
  if (!s.texcoords1.empty()) c.children.push_back(FloatArrayChunk(kKindTexCoord, s.texcoords1, 2));
  if (!s.colors.empty()) c.children.push_back(ByteArrayChunk(kKindColor, s.colors));
  if (!s.tangents.empty()) c.children.push_back(FloatArrayChunk(kKindTangent, s.tangents, 3));
  if (!s.binormals.empty()) c.children.push_back(FloatArrayChunk(kKindBinormal, s.binormals, 3));
  if (!s.boneIndices.empty()) c.children.push_back(ByteArrayChunk(kKindBoneIndex, s.boneIndices));
  if (!s.boneWeights.empty()) c.children.push_back(ByteArrayChunk(kKindBoneWeight, s.boneWeights));
  if (!s.indices.empty()) {
    Chunk ic;
    ic.tag = kTagIndiceArray;
    IndexWidth w = ResolveWidth(s);
    int32_t type = w == IndexWidth::U8 ? kTypeUByte : w == IndexWidth::U16 ? kTypeUShort : kTypeUInt;
    PutI32(ic.data, static_cast<int32_t>(s.indices.size()));
    PutI32(ic.data, kPrimitiveTriangles);
    PutI32(ic.data, type);
    // U16 indices are written low byte first, matching PutI32.
    for (uint32_t i : s.indices) {
      if (w == IndexWidth::U8) {
        ic.data.push_back(static_cast<uint8_t>(i));
      } else if (w == IndexWidth::U16) {
        ic.data.push_back(static_cast<uint8_t>(i));
        ic.data.push_back(static_cast<uint8_t>(i >> 8));
      } else {
        PutI32(ic.data, static_cast<int32_t>(i));
      }
    }
    c.children.push_back(std::move(ic));
  }
  return c;
}

Chunk BuildNodeChunk(const Node& node) {
  Chunk c;
  c.tag = node.kind == Node::Kind::Mesh ? kTagMesh : node.kind == Node::Kind::Node ? kTagNode : kTagBone;
  PutFloats(c.data, node.matrix.data(), kMatrixFloats);
  // The bone index follows the matrix, which is where the dump reads it, at kMatrixBytes.
  if (node.kind == Node::Kind::Bone) PutI32(c.data, node.boneIndex);
  if (!node.properties.empty()) c.children.push_back(PropertiesChunk(node.properties));
  if (node.writeBox) {
    Chunk b;
    b.tag = kTagAABB;
    PutFloats(b.data, node.box.data(), kBoxFloats);
    c.children.push_back(std::move(b));
  }
  // The frame count comes first, then one matrix per frame.
  if (!node.animationFrames.empty()) {
    Chunk a;
    a.tag = kTagAnimationKeys;
    PutI32(a.data, static_cast<int32_t>(node.animationFrames.size()));
    for (const Mat4& m : node.animationFrames) PutFloats(a.data, m.data(), kMatrixFloats);
    c.children.push_back(std::move(a));
  }
  for (const Surface& s : node.surfaces) c.children.push_back(BuildSurfaceChunk(s));
  for (const Node& n : node.children) c.children.push_back(BuildNodeChunk(n));
  return c;
}

Chunk BuildFileChunk(const Node& root) {
  Chunk f;
  f.tag = kTagFile;
  PutI32(f.data, kFileVersion);
  f.children.push_back(BuildNodeChunk(root));
  return f;
}

// Every nested chunk size is at most the total size, so a total within INT32_MAX keeps every size
// field valid.
bool Serialize(const Node& root, std::vector<uint8_t>* out, std::string* error) {
  std::string e = Validate(root);
  if (!e.empty()) {
    if (error) *error = e;
    return false;
  }
  *out = SerializeChunk(BuildFileChunk(root));
  if (out->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    if (error) *error = "model too large for 32-bit chunk sizes";
    return false;
  }
  return true;
}

// Writes to path plus ".tmp" and renames it afterwards, so an existing file is replaced only after
// a complete write. If the directories cannot be created, the write fails and that error is the
// one reported.
bool WriteFile(const Node& root, const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!Serialize(root, &bytes, error)) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) {
      if (error) *error = "cannot write " + tmp.string();
      fs::remove(tmp, ec);
      return false;
    }
  }
  // On failure the temp file is removed and the target is left untouched.
  fs::rename(tmp, target, ec);
  if (ec) {
    if (error) *error = "cannot rename " + tmp.string() + " to " + path + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Face normals are summed without normalising, and the cross product's length is twice the
// triangle's area, so larger triangles weigh more. Triangles with out-of-range indices are
// skipped. Vertices in no triangle keep their normal, or get zero when the stream had to be
// resized.
void ComputeNormals(Surface& s) {
  const size_t n = s.VertexCount();
  std::vector<float> acc(n * 3, 0.0f);
  std::vector<bool> used(n, false);
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    const uint32_t ia = s.indices[t], ib = s.indices[t + 1], ic = s.indices[t + 2];
    if (ia >= n || ib >= n || ic >= n) continue;
    const float* a = &s.positions[ia * 3];
    const float* b = &s.positions[ib * 3];
    const float* c = &s.positions[ic * 3];
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // cross(b-a, c-b) equals cross(b-a, c-a), so the winding gives the usual face normal.
    float e2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    float nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (uint32_t v : {ia, ib, ic}) {
      used[v] = true;
      for (int k = 0; k < 3; ++k) acc[v * 3 + k] += nn[k];
    }
  }
  if (s.normals.size() != n * 3) s.normals.assign(n * 3, 0.0f);
  for (size_t v = 0; v < n; ++v) {
    if (!used[v]) continue;
    Normalize3(&acc[v * 3]);
    for (int k = 0; k < 3; ++k) s.normals[v * 3 + k] = acc[v * 3 + k];
  }
}

// Does nothing unless there are indices and a full texcoord0 stream. Each vertex takes the tangent
// and binormal of the first usable triangle that touches it, with no averaging. Vertices that no
// triangle reaches stay zero.
void ComputeTangents(Surface& s) {
  const size_t n = s.VertexCount();
  if (s.indices.empty() || s.texcoords0.size() != n * 2) return;
  s.tangents.assign(n * 3, 0.0f);
  s.binormals.assign(n * 3, 0.0f);
  std::vector<bool> done(n, false);
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    const uint32_t i0 = s.indices[t], i1 = s.indices[t + 1], i2 = s.indices[t + 2];
    if (i0 >= n || i1 >= n || i2 >= n) continue;
    if (i0 == i1 || i1 == i2 || i0 == i2) continue;
    // A triangle whose three vertices are already set has nothing left to give.
    if (done[i0] && done[i1] && done[i2]) continue;
    const float* A = &s.positions[i0 * 3];
    const float* B = &s.positions[i1 * 3];
    const float* C = &s.positions[i2 * 3];
    float E[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    float F[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    float p = s.texcoords0[i1 * 2] - s.texcoords0[i0 * 2];
    float q = s.texcoords0[i1 * 2 + 1] - s.texcoords0[i0 * 2 + 1];
    float m = s.texcoords0[i2 * 2] - s.texcoords0[i0 * 2];
    float k = s.texcoords0[i2 * 2 + 1] - s.texcoords0[i0 * 2 + 1];
    float r = 1.0f / (p * k - m * q);
    if (r == 0.0f || std::isnan(r)) continue;
    // Only r's sign is used, since T and N are normalised afterwards. The sign keeps them in the
    // UV orientation when the mapping is mirrored.
    float sign = r < 0.0f ? -1.0f : 1.0f;
    float T[3], N[3];
    for (int j = 0; j < 3; ++j) {
      T[j] = sign * (k * E[j] - q * F[j]);
      N[j] = sign * (p * F[j] - m * E[j]);
    }
    // Zero vectors are skipped, which leaves these vertices free for a later triangle.
    if ((T[0] == 0 && T[1] == 0 && T[2] == 0) || (N[0] == 0 && N[1] == 0 && N[2] == 0)) continue;
    Normalize3(T);
    Normalize3(N);
    for (uint32_t v : {i0, i1, i2}) {
      if (done[v]) continue;
      done[v] = true;
      for (int j = 0; j < 3; ++j) {
        s.tangents[v * 3 + j] = T[j];
        s.binormals[v * 3 + j] = N[j];
      }
    }
  }
}

// Fewer than three floats gives a default Box. The i+2 bound ignores a trailing partial vertex.
Box SurfaceBox(const Surface& s) {
  if (s.positions.size() < 3) return Box{};
  float lo[3] = {s.positions[0], s.positions[1], s.positions[2]};
  float hi[3] = {lo[0], lo[1], lo[2]};
  for (size_t i = 3; i + 2 < s.positions.size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], s.positions[i + k]);
      hi[k] = std::max(hi[k], s.positions[i + k]);
    }
  return MakeBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

}  // namespace vt::gmf
