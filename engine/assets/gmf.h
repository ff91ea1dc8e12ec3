// The GMF model reader: a tree of tagged chunks read in two passes (headers
// first, then data by seeking). Every size, count, offset, index and nesting
// depth is checked against the file; a malformed file gives a "Warning: "
// line and null. The chunk codes are in gmf_format.h, shared with the writer.
// Each load keeps its state to itself, so loads may nest (a material loaded
// for a surface may itself load a mesh).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"

class TMesh;
class TEntity;

// What the reader does with BONE and ANIMATIONKEYS chunks belongs to the
// animation layer, which sits above this one and registers its reader at
// start-up. Without one, a BONE is read as a plain mesh node keeping its bone
// index, and animation keys are checked and dropped.
class TGMFAnimationReader {
 public:
  virtual ~TGMFAnimationReader() = default;
  // A new bone entity, parented (local coordinates kept) when parent is set.
  virtual TEntity* CreateBone(TEntity* parent) = 0;
  // The keys of one ANIMATIONKEYS chunk: seven floats per frame.
  virtual void SetKeys(TEntity* entity, std::vector<float> keys) = 0;
  // Once the whole tree is read, for each of its entities: the file's longest
  // frame count.
  virtual void FinishEntity(TEntity* entity, int frames) = 0;
};
// Not owned; null goes back to the plain reading.
void SetGMFAnimationReader(TGMFAnimationReader* reader);

struct TGMFNode {
  int id = 0;
  int size = 0;
  const std::vector<uint8_t>* data = nullptr;  // the file's bytes
  int64_t pos = 0;                             // offset of the chunk's data
  std::vector<std::unique_ptr<TGMFNode>> subnodes;

  static std::string TagName(int tag);
  void Debug(const std::string& indent) const;
};

// Limits that keep malformed files from costing time or memory.
constexpr int kGMFMaxDepth = 64;
constexpr int kGMFMaxBones = 256;

// Reads the chunk tree of a file's bytes; null (with `error` set) when the
// headers do not fit the file.
std::unique_ptr<TGMFNode> ReadGMFTree(const std::vector<uint8_t>& bytes, std::string* error, bool debug = false);
// The same from bytes already in memory (used by the fuzz target); `dir` is
// where material names are looked for first.
TMesh* LoadGMFBytes(const std::vector<uint8_t>& bytes, const std::string& dir);
// Reads a file for its entity tree and animation keys only: no surface is
// made. Null, after a "Warning: " line, when the file cannot be read.
TEntity* LoadGMFAnimationTree(const std::string& resolvedPath);
