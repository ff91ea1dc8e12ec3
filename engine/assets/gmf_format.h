// The GMF file layout, shared by the reader (engine/assets/gmf.cpp) and the
// writer and dump tools (tools/gmf): chunk tags, vertex stream kinds, data
// type codes and the fixed sizes. Header-only and free of engine types, so
// the tools build without the engine.
#pragma once

#include <cstdint>

namespace vt::gmf {

// Every chunk starts with its tag, child count and data size (32-bit each);
// its data follows, then its children.
inline constexpr int kChunkHeaderBytes = 12;
// The only FILE version there is.
inline constexpr int32_t kFileVersion = 1;
// A matrix is sixteen floats in the engine's TMat4 field order.
inline constexpr int kMatrixFloats = 16;
inline constexpr int kMatrixBytes = kMatrixFloats * 4;
// A box is thirteen floats in the engine's TAABB field order.
inline constexpr int kBoxFloats = 13;
inline constexpr int kBoxBytes = kBoxFloats * 4;
// An animation frame becomes translation (3) and rotation quaternion (4).
inline constexpr int kAnimationKeyFloats = 7;

// Chunk tags.
enum Tag : int32_t {
  kTagFile = 1,
  kTagNode = 2,
  kTagMesh = 3,
  kTagBone = 4,
  kTagVertexArray = 5,
  kTagIndiceArray = 6,
  kTagProperties = 7,
  kTagAnimationKeys = 8,
  kTagAABB = 9,
  kTagSurface = 10,
};

// Kinds of VERTEXARRAY chunks.
enum VertexKind : int32_t {
  kKindPosition = 1,
  kKindNormal = 2,
  kKindTexCoord = 3,  // first chunk: set 0, second: set 1
  kKindColor = 4,
  kKindTangent = 5,
  kKindBinormal = 6,
  kKindBoneIndex = 7,
  kKindBoneWeight = 8,
};

// The INDICEARRAY primitive field as writers fill it (GL_TRIANGLES); readers
// draw triangles whatever it holds.
inline constexpr int32_t kPrimitiveTriangles = 4;

// Data-type codes of VERTEXARRAY and INDICEARRAY headers.
enum DataType : int32_t {
  kTypeUByte = 2,   // 1 byte
  kTypeUShort = 4,  // 2 bytes
  kTypeUInt = 7,    // 4 bytes
  kTypeFloat = 8,   // 4 bytes
  kTypeDouble = 9,  // 8 bytes
};

// Bytes per element of a data-type code; any other code counts one byte.
constexpr int DataTypeBytes(int32_t code) {
  switch (code) {
    case kTypeUShort:
      return 2;
    case kTypeUInt:
    case kTypeFloat:
      return 4;
    case kTypeDouble:
      return 8;
    default:
      return 1;
  }
}

// The name diagnostics print for a tag; null for a tag outside the format.
constexpr const char* TagName(int32_t tag) {
  switch (tag) {
    case kTagFile:
      return "FILE";
    case kTagNode:
      return "NODE";
    case kTagMesh:
      return "MESH";
    case kTagBone:
      return "BONE";
    case kTagVertexArray:
      return "VERTEXARRAY";
    case kTagIndiceArray:
      return "INDICEARRAY";
    case kTagProperties:
      return "PROPERTIES";
    case kTagAnimationKeys:
      return "ANIMATIONKEYS";
    case kTagAABB:
      return "AABB";
    case kTagSurface:
      return "SURFACE";
  }
  return nullptr;
}

}  // namespace vt::gmf
