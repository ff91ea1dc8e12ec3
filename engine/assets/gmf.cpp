#include "engine/assets/gmf.h"

#include <algorithm>
#include <cstring>

#include "engine/assets/gmf_format.h"
#include "engine/assets/internal.h"
#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/scene/world.h"

using namespace vtassets;

namespace gmf = vt::gmf;

namespace {

// What the conversion of one file carries from chunk to chunk. Every load has
// its own, passed down the reader, so a load started from inside another (a
// material loader that loads a mesh, say) leaves the outer load's state alone.
struct TGMFContext {
  std::string dir;  // where material names are looked for first
  int highestBone = 0;
  int boneCount = 0;      // BONE chunks seen
  int highestFrames = 0;  // longest ANIMATIONKEYS chunk
  bool animationOnly = false;
  bool failed = false;
  std::string error;

  void Fail(const std::string& why) {
    if (!failed) error = why;
    failed = true;
  }
};

// Bone indices address rows of the skinning matrices; larger ones are refused.
constexpr int kBoneIndexLimit = 65536;

bool ReadChunk(const std::vector<uint8_t>& bytes, size_t& pos, size_t limit, int depth, const std::string& indent,
               bool debug, std::unique_ptr<TGMFNode>& out, std::string* error) {
  if (pos >= limit) {
    *error = "Unexpected end of stream.";
    return false;
  }
  if (depth > kGMFMaxDepth) {
    *error = "Chunks nested deeper than " + std::to_string(kGMFMaxDepth) + ".";
    return false;
  }
  if (limit - pos < size_t(gmf::kChunkHeaderBytes)) {
    *error = "Chunk header cut short at offset " + std::to_string(pos) + ".";
    return false;
  }
  const size_t at = pos;
  TByteReader header(bytes.data() + at, gmf::kChunkHeaderBytes);
  int32_t tag = header.I32(), children = header.I32(), size = header.I32();
  pos += gmf::kChunkHeaderBytes;
  if (size < 0 || children < 0) {
    *error = "Negative chunk size or child count at offset " + std::to_string(at) + ".";
    return false;
  }
  if (size_t(size) > limit - pos) {
    *error = "Chunk data runs past the end of the file at offset " + std::to_string(at) + ".";
    return false;
  }
  auto node = std::make_unique<TGMFNode>();
  node->id = tag;
  node->size = size;
  node->data = &bytes;
  node->pos = int64_t(pos);
  pos += size_t(size);
  // Every child needs at least a header: a count the rest of the file
  // cannot hold is a lie, not a reason to loop.
  if (size_t(children) > (limit - pos) / gmf::kChunkHeaderBytes) {
    *error = "Child count " + std::to_string(children) + " does not fit the file.";
    return false;
  }
  if (debug) {
    LogLine(indent + TGMFNode::TagName(tag) + ", " + std::to_string(size) + ", " + std::to_string(children));
    LogLine(indent + "{");
  }
  node->subnodes.reserve(size_t(children));
  for (int k = 0; k < children; ++k) {
    std::unique_ptr<TGMFNode> child;
    if (!ReadChunk(bytes, pos, limit, depth + 1, indent + "\t", debug, child, error)) return false;
    node->subnodes.push_back(std::move(child));
  }
  if (debug) LogLine(indent + "}");
  out = std::move(node);
  return true;
}

TMat4 ReadMatrix(TByteReader& r) {
  TMat4 m;
  float* f = m.Pointer();
  for (int k = 0; k < gmf::kMatrixFloats; ++k) f[k] = r.F32();
  return m;
}

// A property line: up to LF, NUL or the end of the chunk; CR bytes dropped.
std::string ReadLine(TByteReader& r) {
  std::string s;
  while (!r.Eof()) {
    uint8_t c = r.U8();
    if (c == '\n' || c == 0) break;
    if (c != '\r') s.push_back(char(c));
  }
  return s;
}

// A material value names "<bare name>.mat", looked for beside the model, then
// along the abstract paths.
TMaterial* ResolveMaterial(const TGMFContext& ctx, const std::string& value) {
  std::string v = value;
  size_t colons = v.find("::");
  if (colons != std::string::npos) v = v.substr(colons + 2);
  std::string n = StripExt(StripDir(v)) + ".mat";
  TMaterial* m = LoadMaterial(ctx.dir + "/" + n, 1);
  if (!m) m = LoadMaterial("abstract::" + n, 1);
  if (!m) Warn("Failed to load material " + Quote(n) + ".");
  return m;
}

// What a chunk's conversion produced: an entity, a surface, or nothing.
struct TObj {
  TEntity* entity = nullptr;
  TSurface* surface = nullptr;
  bool null() const { return !entity && !surface; }
};

// One chunk under conversion: its data and what it has made so far.
struct TChunk {
  const TGMFNode& node;
  TByteReader r;  // reads stop at the chunk's end
  TObj parent;
  TObj current;
  bool freeSurface = false;  // a surface with no mesh to own it

  TChunk(const TGMFNode& n, TObj p)
      : node(n), r(n.data->data(), size_t(n.pos) + size_t(n.size)), parent(p), current(p) {
    r.Seek(size_t(n.pos));
  }
  // On failure, drops what this chunk made that no parent owns.
  void DropOwn() {
    if (current.entity && current.entity != parent.entity && !current.entity->parent) FreeEntity(current.entity);
    if (current.surface && current.surface != parent.surface && freeSurface) current.surface->Release();
  }
};

void ApplyMatrix(TEntity* e, const TMat4& m) {
  e->quaternion = m.Rotation();
  e->position = m.Translation();
  e->rotation = e->quaternion.ToEuler();
  e->scale = m.Scale();
  e->SetPosition(e->position, 0);
  delete e->originalmatinverse;
  e->originalmatinverse = new TMat4(e->mat.Inverse());
}

// How each vertex stream kind is laid out in the file and what stream of the
// surface it becomes.
struct TStreamLayout {
  int32_t type, components;  // what the file must hold
  int target, glType, unit;  // the stream made from it
};
const TStreamLayout* LayoutOf(int32_t kind) {
  static const TStreamLayout layouts[] = {
      {gmf::kTypeFloat, 3, vtgl::kVertexArray, vtgl::kFloat, 0},                // positions
      {gmf::kTypeFloat, 3, vtgl::kNormalArray, vtgl::kFloat, 0},                // normals
      {gmf::kTypeFloat, 2, vtgl::kTexCoordArray, vtgl::kFloat, 0},              // texture set 0 or 1
      {gmf::kTypeUByte, 4, vtgl::kColorArray, vtgl::kUnsignedByte, 0},          // colours
      {gmf::kTypeFloat, 3, vtgl::kTexCoordArray, vtgl::kFloat, 2},              // tangents (unit 2)
      {gmf::kTypeFloat, 3, vtgl::kTexCoordArray, vtgl::kFloat, 3},              // binormals (unit 3)
      {gmf::kTypeUByte, 4, vtgl::kBoneIndexAttribute, vtgl::kUnsignedByte, 0},  // bone indices
      {gmf::kTypeUByte, 4, vtgl::kColorArray, vtgl::kUnsignedByte, 0},          // bone weights
  };
  if (kind < gmf::kKindPosition || kind > gmf::kKindBoneWeight) return nullptr;
  return &layouts[kind - gmf::kKindPosition];
}

std::unique_ptr<TVertexArray>* StreamSlot(TSurface* s, int32_t kind) {
  switch (kind) {
    case gmf::kKindPosition:
      return &s->vertexarray;
    case gmf::kKindNormal:
      return &s->normalarray;
    case gmf::kKindTexCoord:
      return s->texcoordarray[0] ? &s->texcoordarray[1] : &s->texcoordarray[0];
    case gmf::kKindColor:
      return &s->colorarray;
    case gmf::kKindTangent:
      return &s->tangentarray;
    case gmf::kKindBinormal:
      return &s->binormalarray;
    case gmf::kKindBoneIndex:
      return &s->boneindicearray;
    case gmf::kKindBoneWeight:
      return &s->boneweightarray;
  }
  return nullptr;
}

// ---- the data of each kind of chunk; false when the file is malformed

bool ReadFileChunk(TGMFContext& ctx, TChunk& c) {
  int version = c.r.I32();
  if (c.r.Failed() || version != gmf::kFileVersion) {
    MessageBox("File version not supported,", false);
    ctx.Fail("File version not supported.");
    return false;
  }
  c.current = {};
  return true;
}

bool ReadEntityChunk(TGMFContext& ctx, TChunk& c) {
  const bool bone = c.node.id == gmf::kTagBone;
  if (c.parent.surface) {
    ctx.Fail("Entity chunk inside a surface.");
    return false;
  }
  if (c.node.size < gmf::kMatrixBytes + (bone ? 4 : 0)) {
    ctx.Fail("Entity chunk too small for its matrix.");
    return false;
  }
  // Bones are carried as mesh entities marked by their bone index.
  TMesh* m = CreateMesh(c.parent.entity);
  if (bone) ctx.boneCount++;
  TMat4 mat = ReadMatrix(c.r);
  if (bone) {
    int index = c.r.I32();
    if (index < 0 || index >= kBoneIndexLimit) {
      ctx.Fail("Bone index " + std::to_string(index) + " out of range.");
      m->Free();
      return false;
    }
    m->animMatrixIndex = index;
    ctx.highestBone = std::max(ctx.highestBone, index);
  }
  ApplyMatrix(m, mat);
  c.current = {m, nullptr};
  return true;
}

bool ReadVertexArray(TGMFContext& ctx, TChunk& c) {
  TSurface* s = c.parent.surface;
  if (!s) return true;  // streams belong to surfaces only
  int32_t count = c.r.I32(), kind = c.r.I32(), type = c.r.I32(), comps = c.r.I32();
  if (c.r.Failed() || count < 0 || comps < 0) {
    ctx.Fail("Malformed vertex array header.");
    return false;
  }
  uint64_t bytesNeeded = uint64_t(count) * uint64_t(comps) * uint64_t(gmf::DataTypeBytes(type));
  if (bytesNeeded > c.r.Remaining()) {
    ctx.Fail("Vertex array data larger than its chunk.");
    return false;
  }
  const TStreamLayout* layout = LayoutOf(kind);
  if (!layout) return true;  // unknown kinds are read and dropped
  if (type != layout->type || comps != layout->components) {
    ctx.Fail("Vertex array of kind " + std::to_string(kind) + " has layout " + std::to_string(type) + "/" +
             std::to_string(comps) + ".");
    return false;
  }
  int unit = kind == gmf::kKindTexCoord && s->texcoordarray[0] ? 1 : layout->unit;
  TVertexArray* a = CreateVertexArray(layout->target, layout->glType, layout->components, unit, 0);
  const uint8_t* data = c.r.Data() + c.r.Pos();
  a->data.assign(data, data + size_t(bytesNeeded));
  StreamSlot(s, kind)->reset(a);
  s->updateCollisionNeeded = 1;
  return true;
}

bool ReadIndexArray(TGMFContext& ctx, TChunk& c) {
  TSurface* s = c.parent.surface;
  if (!s) return true;
  int32_t count = c.r.I32();
  c.r.I32();  // primitive: always drawn as triangles
  int32_t type = c.r.I32();
  if (c.r.Failed() || count < 0) {
    ctx.Fail("Malformed index array header.");
    return false;
  }
  int glType = type == gmf::kTypeUByte    ? vtgl::kUnsignedByte
               : type == gmf::kTypeUShort ? vtgl::kUnsignedShort
               : type == gmf::kTypeUInt   ? vtgl::kUnsignedInt
                                          : 0;
  if (glType == 0) {
    ctx.Fail("Index data type " + std::to_string(type) + " is not 8, 16 or 32 bit.");
    return false;
  }
  uint64_t bytesNeeded = uint64_t(count) * uint64_t(gmf::DataTypeBytes(type));
  if (bytesNeeded > c.r.Remaining()) {
    ctx.Fail("Index array data larger than its chunk.");
    return false;
  }
  auto* e = CreateElementArray(vtgl::kTriangles, vtgl::kUnsignedShort);
  e->type_ = glType;
  const uint8_t* data = c.r.Data() + c.r.Pos();
  e->data.assign(data, data + size_t(bytesNeeded));
  s->indicearray.reset(e);
  s->updateCollisionNeeded = 1;
  return true;
}

bool ReadProperties(TGMFContext& ctx, TChunk& c) {
  int32_t count = c.r.I32();
  if (c.r.Failed() || count < 0) {
    ctx.Fail("Malformed property count.");
    return false;
  }
  for (int k = 0; k < count && !c.r.Eof(); ++k) {
    std::string key = ToLower(ReadLine(c.r));
    std::string value = ReadLine(c.r);
    if (c.parent.entity) {
      c.parent.entity->SetKey(key, value);
    } else if (c.parent.surface && key == "material") {
      std::string v = value;
      size_t colons = v.find("::");
      if (colons != std::string::npos) v = v.substr(colons + 2);
      if (!StripExt(StripDir(v)).empty()) {
        TMaterial* m = ResolveMaterial(ctx, value);
        c.parent.surface->Paint(m);
        c.parent.surface->preferredMaterialName = value;
      }
    }
  }
  return true;
}

bool ReadAnimationKeys(TGMFContext& ctx, TChunk& c) {
  int32_t frames = c.r.I32();
  if (c.r.Failed() || frames < 0 || uint64_t(frames) * gmf::kMatrixBytes > c.r.Remaining()) {
    ctx.Fail("Animation keys larger than their chunk.");
    return false;
  }
  ctx.highestFrames = std::max(ctx.highestFrames, int(frames));
  TEntity* e = c.parent.entity;
  if (!frames || !e) return true;
  auto* keys = new TGMFAnimationKeys;
  keys->sequencelength = frames;
  keys->animkeys.reserve(size_t(frames) * gmf::kAnimationKeyFloats);
  for (int f = 0; f < frames; ++f) {
    TMat4 m = ReadMatrix(c.r);
    TQuat q = m.Rotation();
    keys->animkeys.insert(keys->animkeys.end(), {m.tx, m.ty, m.tz, q.x, q.y, q.z, q.w});
  }
  keys->AddRef();
  if (e->animation) e->animation->Release();
  e->animation = keys;
  return true;
}

bool ReadBox(TGMFContext& ctx, TChunk& c) {
  TEntity* e = c.parent.entity;
  if (!e) return true;
  if (c.node.size < gmf::kBoxBytes) {
    ctx.Fail("Box chunk too small.");
    return false;
  }
  TAABB b;
  float* f = &b.x0;
  for (int k = 0; k < gmf::kBoxFloats; ++k) f[k] = c.r.F32();
  if (!e->localAABB) e->localAABB = new TAABB();
  *e->localAABB = b;
  return true;
}

bool MakeSurface(TGMFContext& ctx, TChunk& c) {
  TSurface* s;
  if (auto* mesh = dynamic_cast<TMesh*>(c.parent.entity)) {
    s = mesh->AddSurface(nullptr);
  } else {
    if (!c.parent.null()) {
      // A surface inside a surface has no owner to go to.
      ctx.Fail("Surface chunk without a mesh.");
      return false;
    }
    s = new TSurface;  // wrapped by the caller (a surface right below FILE)
    s->AddRef();
    c.freeSurface = true;
  }
  c.current = {nullptr, s};
  return true;
}

bool ReadChunkData(TGMFContext& ctx, TChunk& c) {
  switch (c.node.id) {
    case gmf::kTagFile:
      return ReadFileChunk(ctx, c);
    case gmf::kTagNode:
    case gmf::kTagMesh:
    case gmf::kTagBone:
      return ReadEntityChunk(ctx, c);
    case gmf::kTagVertexArray:
      return ReadVertexArray(ctx, c);
    case gmf::kTagIndiceArray:
      return ReadIndexArray(ctx, c);
    case gmf::kTagProperties:
      return ReadProperties(ctx, c);
    case gmf::kTagAnimationKeys:
      return ReadAnimationKeys(ctx, c);
    case gmf::kTagAABB:
      return ReadBox(ctx, c);
    case gmf::kTagSurface:
      return MakeSurface(ctx, c);
  }
  return true;  // unknown tags pass their parent on
}

// What is done with a chunk's object once its children are converted.
bool FinishChunk(TGMFContext& ctx, TChunk& c) {
  switch (c.node.id) {
    case gmf::kTagSurface: {
      TSurface* s = c.current.surface;
      if (!s->Check()) {
        ctx.Fail("Surface streams do not agree (an index or a stream size is out of range).");
        return false;
      }
      s->UpdateAABB();
      s->Lock();
      break;
    }
    case gmf::kTagMesh: {
      auto* m = static_cast<TMesh*>(c.current.entity);
      m->UpdateLocalAABB();
      m->UpdateAABB();
      if (ctx.boneCount > 0 && m->CountSurfaces() > 0) m->EnableQueries();
      break;
    }
    case gmf::kTagNode:
      c.current.entity->UpdateAABB();
      break;
  }
  return true;
}

TObj Convert(TGMFContext& ctx, const TGMFNode& node, TObj parent);

// Children are converted in file order under the chunk's object; below FILE,
// which makes none, the first child's object takes that place.
bool ConvertChildren(TGMFContext& ctx, TChunk& c) {
  for (const auto& child : c.node.subnodes) {
    TObj result = Convert(ctx, *child, c.current);
    if (c.current.null() && !result.null()) {
      c.current = result;
      c.freeSurface = c.current.surface != nullptr;  // a top-level surface is held by the loader
    } else if (child->id == gmf::kTagFile && !result.null()) {
      // A FILE chunk below another starts from nothing: what it made belongs
      // to no one here and is dropped rather than leaked.
      if (result.surface) result.surface->Release();
      if (result.entity && !result.entity->parent) FreeEntity(result.entity);
    }
    if (ctx.failed) return false;
  }
  return true;
}

TObj Convert(TGMFContext& ctx, const TGMFNode& node, TObj parent) {
  if (ctx.failed) return {};
  // Reading animation only, surfaces are skipped with their whole subtree.
  if (node.id == gmf::kTagSurface && ctx.animationOnly) return parent;
  TChunk c(node, parent);
  if (!ReadChunkData(ctx, c)) return {};
  if (!ConvertChildren(ctx, c) || !FinishChunk(ctx, c)) {
    c.DropOwn();
    return {};
  }
  return c.current;
}

void ApplyBoneCounts(TEntity* e, int bonecount, int frames) {
  e->bonecount = bonecount;
  if (auto* m = dynamic_cast<TMesh*>(e))
    for (TSurface* s : m->surfaces) s->bonecount = bonecount;
  if (auto* keys = dynamic_cast<TGMFAnimationKeys*>(e->animation)) keys->sequencelength = frames;
  for (TEntity* kid : e->kids) ApplyBoneCounts(kid, bonecount, frames);
}

}  // namespace

std::string TGMFNode::TagName(int tag) {
  const char* name = gmf::TagName(tag);
  return name ? name : "UNKNOWN " + std::to_string(tag);
}

void TGMFNode::Debug(const std::string& indent) const {
  LogLine(indent + TagName(id) + ", " + std::to_string(subnodes.size()));
  for (const auto& n : subnodes) n->Debug(indent + "\t");
}

std::unique_ptr<TGMFNode> ReadGMFTree(const std::vector<uint8_t>& bytes, std::string* error, bool debug) {
  std::string e;
  size_t pos = 0;
  std::unique_ptr<TGMFNode> root;
  if (!ReadChunk(bytes, pos, bytes.size(), 0, "", debug, root, &e)) {
    if (error) *error = e;
    return nullptr;
  }
  return root;
}

TMesh* LoadGMFBytes(const std::vector<uint8_t>& bytes, const std::string& dir) {
  TGMFContext ctx;
  ctx.dir = dir;
  std::string error;
  auto tree = ReadGMFTree(bytes, &error);
  if (!tree) {
    if (error == "Unexpected end of stream.") MessageBox(error, false);
    Warn("Malformed GMF file: " + error);
    return nullptr;
  }
  TObj result = Convert(ctx, *tree, {});
  if (ctx.failed || result.null()) {
    Warn("Malformed GMF file: " + (ctx.failed ? ctx.error : std::string("no entity in the file.")));
    if (!ctx.failed) {
      if (result.entity) FreeEntity(result.entity);
      if (result.surface) result.surface->Release();
    }
    return nullptr;
  }
  TMesh* root = dynamic_cast<TMesh*>(result.entity);
  if (result.surface) {
    root = CreateMesh(nullptr);
    root->SetKey("name", "Root");
    root->surfaces.push_back(result.surface);  // takes the loader's hold
    root->UpdateLocalAABB();
  }
  if (!root) return nullptr;
  if (ctx.boneCount > kGMFMaxBones) {
    Warn("Mesh exceeds maximum number of bones (" + std::to_string(kGMFMaxBones) + " allow, mesh has " +
         std::to_string(ctx.boneCount) + ").");
    FreeEntity(root);
    return nullptr;
  }
  if (ctx.boneCount > 0) root->EnableQueries();
  ApplyBoneCounts(root, ctx.highestBone + 1, ctx.highestFrames);
  root->UpdateMatrix(1);
  return root;
}

TMesh* LoadGMF(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return nullptr;
  return LoadGMFBytes(bytes, ExtractDir(path));
}

namespace {
void MoveAnimation(TEntity* from, TEntity* to) {
  if (from->animation) {
    if (to->animation) to->animation->Release();
    to->animation = from->animation;
    from->animation = nullptr;
  }
  // Kept as snapshots: a copy into a plain vector would keep their references.
  TSnapshot<TEntity> a = from->kids.Snapshot(), b = to->kids.Snapshot();
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) MoveAnimation(a[k], b[k]);
}
}  // namespace

int LoadAnimation(TEntity* target, const std::string& path) {
  if (!target) return 0;
  std::string resolved = AbstractPath(path);
  if (resolved.empty()) {
    Warn("Failed to load animation " + Quote(path) + ": Path not found.");
    return 0;
  }
  resolved = ConvertedMeshPath(resolved);
  if (resolved.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(resolved, bytes)) return 0;
  TGMFContext ctx;
  ctx.dir = ExtractDir(resolved);
  ctx.animationOnly = true;
  std::string error;
  auto tree = ReadGMFTree(bytes, &error);
  if (!tree) {
    Warn("Malformed GMF file: " + error);
    return 0;
  }
  TObj result = Convert(ctx, *tree, {});
  if (ctx.failed || !result.entity) {
    Warn("Malformed GMF file: " + (ctx.failed ? ctx.error : std::string("no entity in the file.")));
    if (!ctx.failed && result.surface) result.surface->Release();
    return 0;
  }
  MoveAnimation(result.entity, target);
  FreeEntity(result.entity);
  return 1;
}
