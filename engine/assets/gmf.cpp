#include "engine/assets/gmf.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/assets/internal.h"
#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/scene/world.h"

using namespace vtassets;

namespace {

// Loader state of the file being converted (loading is not re-entrant).
struct TGMFState {
  std::string dir;
  int highestBone = 0;
  int boneCount = 0;
  int highestFrames = 0;
  bool animationOnly = false;
  bool failed = false;
  std::string error;
};
TGMFState gState;

constexpr int kMatrixBytes = 64;

int ElementSize(int code) {
  switch (code) {
    case 2: return 1;
    case 4: return 2;
    case 7: case 8: return 4;
    case 9: return 8;
    default: return 1;
  }
}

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
  if (limit - pos < 12) {
    *error = "Chunk header cut short at offset " + std::to_string(pos) + ".";
    return false;
  }
  int32_t tag, children, size;
  std::memcpy(&tag, &bytes[pos], 4);
  std::memcpy(&children, &bytes[pos + 4], 4);
  std::memcpy(&size, &bytes[pos + 8], 4);
  pos += 12;
  if (size < 0 || children < 0) {
    *error = "Negative chunk size or child count at offset " + std::to_string(pos - 12) + ".";
    return false;
  }
  if (size_t(size) > limit - pos) {
    *error = "Chunk data runs past the end of the file at offset " + std::to_string(pos - 12) + ".";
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
  if (size_t(children) > (limit - pos) / 12) {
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

TMat4 ReadMatrix(ByteReader& r) {
  TMat4 m;
  float* f = m.Pointer();
  for (int k = 0; k < 16; ++k) f[k] = r.F32();
  return m;
}

std::string ReadLine(ByteReader& r, size_t end) {
  std::string s;
  while (r.pos < end) {
    uint8_t c = r.p[r.pos++];
    if (c == 10 || c == 0) break;
    if (c != 13) s.push_back(char(c));
  }
  return s;
}

TMaterial* ResolveMaterial(const std::string& value) {
  std::string v = value;
  size_t colons = v.find("::");
  if (colons != std::string::npos) v = v.substr(colons + 2);
  std::string n = StripExt(StripDir(v)) + ".mat";
  TMaterial* m = LoadMaterial(gState.dir + "/" + n, 1);
  if (!m) m = LoadMaterial("abstract::" + n, 1);
  if (!m) Warn("Failed to load material " + Quote(n) + ".");
  return m;
}

void Fail(const std::string& why) {
  if (!gState.failed) gState.error = why;
  gState.failed = true;
}

// What a chunk's conversion produced: an entity, a surface, or nothing.
struct TObj {
  TEntity* entity = nullptr;
  TSurface* surface = nullptr;
  bool null() const { return !entity && !surface; }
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

std::unique_ptr<TVertexArray>* StreamSlot(TSurface* s, int kind) {
  switch (kind) {
    case 1: return &s->vertexarray;
    case 2: return &s->normalarray;
    case 3: return s->texcoordarray[0] ? &s->texcoordarray[1] : &s->texcoordarray[0];
    case 4: return &s->colorarray;
    case 5: return &s->tangentarray;
    case 6: return &s->binormalarray;
    case 7: return &s->boneindicearray;
    case 8: return &s->boneweightarray;
  }
  return nullptr;
}

TObj Convert(const TGMFNode& node, TObj parent) {
  if (gState.failed) return {};
  const std::vector<uint8_t>& bytes = *node.data;
  ByteReader r(bytes.data(), size_t(node.pos) + size_t(node.size));  // reads stop at the chunk's end
  r.pos = size_t(node.pos);
  size_t end = size_t(node.pos) + size_t(node.size);
  TObj current = parent;
  bool freeSurface = false;  // a surface with no mesh to own it
  // On failure, drop what this chunk made that no parent owns.
  auto dropOwn = [&] {
    if (current.entity && current.entity != parent.entity && !current.entity->parent) FreeEntity(current.entity);
    if (current.surface && current.surface != parent.surface && freeSurface) current.surface->Release();
  };

  switch (node.id) {
    case kGMFFile: {
      int version = r.I32();
      if (!r.ok || version != 1) {
        MessageBox("File version not supported,", false);
        Fail("File version not supported.");
        return {};
      }
      current = {};
      break;
    }
    case kGMFNode: case kGMFMesh: case kGMFBone: {
      if (parent.surface) {
        Fail("Entity chunk inside a surface.");
        return {};
      }
      if (node.size < kMatrixBytes + (node.id == kGMFBone ? 4 : 0)) {
        Fail("Entity chunk too small for its matrix.");
        return {};
      }
      // Bones are carried as mesh entities marked by their bone index.
      TMesh* m = CreateMesh(parent.entity);
      if (node.id == kGMFBone) gState.boneCount++;
      TMat4 mat = ReadMatrix(r);
      if (node.id == kGMFBone) {
        int index = r.I32();
        if (index < 0 || index >= 65536) {
          Fail("Bone index " + std::to_string(index) + " out of range.");
          m->Free();
          return {};
        }
        m->animMatrixIndex = index;
        gState.highestBone = std::max(gState.highestBone, index);
      }
      ApplyMatrix(m, mat);
      current = {m, nullptr};
      break;
    }
    case kGMFVertexArray: {
      if (!parent.surface) break;  // streams belong to surfaces only
      int count = r.I32(), kind = r.I32(), type = r.I32(), comps = r.I32();
      if (!r.ok || count < 0 || comps < 0) {
        Fail("Malformed vertex array header.");
        return {};
      }
      uint64_t bytesNeeded = uint64_t(count) * uint64_t(comps) * uint64_t(ElementSize(type));
      if (bytesNeeded > end - r.pos) {
        Fail("Vertex array data larger than its chunk.");
        return {};
      }
      auto slot = StreamSlot(parent.surface, kind);
      if (!slot) break;  // unknown kinds are read and dropped
      bool isFloat3 = kind == 1 || kind == 2 || kind == 5 || kind == 6;
      bool ok = isFloat3 ? (type == 8 && comps == 3)
                         : kind == 3 ? (type == 8 && comps == 2) : (type == 2 && comps == 4);
      if (!ok) {
        Fail("Vertex array of kind " + std::to_string(kind) + " has layout " + std::to_string(type) + "/" +
             std::to_string(comps) + ".");
        return {};
      }
      TSurface* s = parent.surface;
      TVertexArray* a = nullptr;
      switch (kind) {
        case 1: a = CreateVertexArray(vtgl::kVertexArray, vtgl::kFloat, 3, 0, 0); break;
        case 2: a = CreateVertexArray(vtgl::kNormalArray, vtgl::kFloat, 3, 0, 0); break;
        case 3: a = CreateVertexArray(vtgl::kTexCoordArray, vtgl::kFloat, 2, s->texcoordarray[0] ? 1 : 0, 0); break;
        case 4: a = CreateVertexArray(vtgl::kColorArray, vtgl::kUnsignedByte, 4, 0, 0); break;
        case 5: a = CreateVertexArray(vtgl::kTexCoordArray, vtgl::kFloat, 3, 2, 0); break;
        case 6: a = CreateVertexArray(vtgl::kTexCoordArray, vtgl::kFloat, 3, 3, 0); break;
        case 7: a = CreateVertexArray(vtgl::kBoneIndexAttribute, vtgl::kUnsignedByte, 4, 0, 0); break;
        case 8: a = CreateVertexArray(vtgl::kColorArray, vtgl::kUnsignedByte, 4, 0, 0); break;
      }
      a->data.assign(bytes.begin() + r.pos, bytes.begin() + r.pos + size_t(bytesNeeded));
      slot->reset(a);
      s->updateCollisionNeeded = 1;
      break;
    }
    case kGMFIndiceArray: {
      if (!parent.surface) break;
      int count = r.I32();
      r.I32();  // primitive: always drawn as triangles
      int type = r.I32();
      if (!r.ok || count < 0) {
        Fail("Malformed index array header.");
        return {};
      }
      int width = type == 2 ? 1 : type == 4 ? 2 : type == 7 ? 4 : 0;
      if (width == 0) {
        Fail("Index data type " + std::to_string(type) + " is not 8, 16 or 32 bit.");
        return {};
      }
      if (uint64_t(count) * width > end - r.pos) {
        Fail("Index array data larger than its chunk.");
        return {};
      }
      auto* e = CreateElementArray(vtgl::kTriangles, vtgl::kUnsignedShort);
      e->type_ = width == 1 ? vtgl::kUnsignedByte : width == 2 ? vtgl::kUnsignedShort : vtgl::kUnsignedInt;
      e->data.assign(bytes.begin() + r.pos, bytes.begin() + r.pos + size_t(count) * width);
      parent.surface->indicearray.reset(e);
      parent.surface->updateCollisionNeeded = 1;
      break;
    }
    case kGMFProperties: {
      int count = r.I32();
      if (!r.ok || count < 0) {
        Fail("Malformed property count.");
        return {};
      }
      for (int k = 0; k < count && r.pos < end; ++k) {
        std::string key = Lower(ReadLine(r, end));
        std::string value = ReadLine(r, end);
        if (parent.entity) {
          parent.entity->SetKey(key, value);
        } else if (parent.surface && key == "material") {
          std::string v = value;
          size_t colons = v.find("::");
          if (colons != std::string::npos) v = v.substr(colons + 2);
          if (!StripExt(StripDir(v)).empty()) {
            TMaterial* m = ResolveMaterial(value);
            parent.surface->Paint(m);
            parent.surface->preferredMaterialName = value;
          }
        }
      }
      break;
    }
    case kGMFAnimationKeys: {
      int frames = r.I32();
      if (!r.ok || frames < 0 || uint64_t(frames) * kMatrixBytes > end - r.pos) {
        Fail("Animation keys larger than their chunk.");
        return {};
      }
      gState.highestFrames = std::max(gState.highestFrames, frames);
      if (frames && parent.entity) {
        auto* keys = new TGMFAnimationKeys;
        keys->sequencelength = frames;
        keys->animkeys.reserve(size_t(frames) * 7);
        for (int f = 0; f < frames; ++f) {
          TMat4 m = ReadMatrix(r);
          TQuat q = m.Rotation();
          keys->animkeys.insert(keys->animkeys.end(), {m.tx, m.ty, m.tz, q.x, q.y, q.z, q.w});
        }
        keys->AddRef();
        if (parent.entity->animation) parent.entity->animation->Release();
        parent.entity->animation = keys;
      }
      break;
    }
    case kGMFAABB: {
      if (!parent.entity) break;
      if (node.size < 52) {
        Fail("Box chunk too small.");
        return {};
      }
      TAABB b;
      float* f = &b.x0;
      for (int k = 0; k < 13; ++k) f[k] = r.F32();
      if (!parent.entity->localAABB) parent.entity->localAABB = new TAABB();
      *parent.entity->localAABB = b;
      break;
    }
    case kGMFSurface: {
      if (gState.animationOnly) return parent;
      auto* mesh = dynamic_cast<TMesh*>(parent.entity);
      TSurface* s;
      if (mesh) {
        s = mesh->AddSurface(nullptr);
      } else {
        s = new TSurface;  // wrapped by the caller (a surface right below FILE)
        s->AddRef();
        freeSurface = true;
        if (!parent.null()) {
          // A surface inside a surface has no owner to go to.
          s->Release();
          Fail("Surface chunk without a mesh.");
          return {};
        }
      }
      current = {nullptr, s};
      break;
    }
    default:
      break;  // unknown tags pass their parent on
  }

  for (const auto& child : node.subnodes) {
    TObj result = Convert(*child, current);
    if (current.null() && !result.null()) {
      current = result;
      freeSurface = current.surface != nullptr;  // a top-level surface is held by the loader
    }
    if (gState.failed) {
      dropOwn();
      return {};
    }
  }

  switch (node.id) {
    case kGMFSurface: {
      TSurface* s = current.surface;
      if (!s->Check()) {
        Fail("Surface streams do not agree (an index or a stream size is out of range).");
        dropOwn();
        return {};
      }
      s->UpdateAABB();
      s->Lock();
      break;
    }
    case kGMFMesh: {
      auto* m = static_cast<TMesh*>(current.entity);
      m->UpdateLocalAABB();
      m->UpdateAABB();
      if (gState.boneCount > 0 && m->CountSurfaces() > 0) m->EnableQueries();
      break;
    }
    case kGMFNode:
      current.entity->UpdateAABB();
      break;
  }
  return current;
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
  static const char* names[] = {"FILE", "NODE", "MESH", "BONE", "VERTEXARRAY", "INDICEARRAY", "PROPERTIES",
                                "ANIMATIONKEYS", "AABB", "SURFACE"};
  if (tag >= 1 && tag <= 10) return names[tag - 1];
  return "UNKNOWN " + std::to_string(tag);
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
  gState = TGMFState();
  gState.dir = dir;
  std::string error;
  auto tree = ReadGMFTree(bytes, &error);
  if (!tree) {
    if (error == "Unexpected end of stream.") MessageBox(error, false);
    Warn("Malformed GMF file: " + error);
    return nullptr;
  }
  TObj result = Convert(*tree, {});
  if (gState.failed || result.null()) {
    Warn("Malformed GMF file: " + (gState.failed ? gState.error : std::string("no entity in the file.")));
    if (!gState.failed) {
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
  if (gState.boneCount > kGMFMaxBones) {
    Warn("Mesh exceeds maximum number of bones (256 allow, mesh has " + std::to_string(gState.boneCount) + ").");
    FreeEntity(root);
    return nullptr;
  }
  if (gState.boneCount > 0) root->EnableQueries();
  ApplyBoneCounts(root, gState.highestBone + 1, gState.highestFrames);
  root->UpdateMatrix(1);
  return root;
}

TMesh* LoadGMF(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(path, bytes)) return nullptr;
  return LoadGMFBytes(bytes, DirOf(path));
}

namespace {
void MoveAnimation(TEntity* from, TEntity* to) {
  if (from->animation) {
    if (to->animation) to->animation->Release();
    to->animation = from->animation;
    from->animation = nullptr;
  }
  std::vector<TEntity*> a = from->kids.Snapshot(), b = to->kids.Snapshot();
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) MoveAnimation(a[k], b[k]);
}
}  // namespace

int LoadAnimation(TEntity* target, const std::string& path) {
  if (!target) return 0;
  std::string resolved = Resolve(path);
  if (resolved.empty()) {
    Warn("Failed to load animation " + Quote(path) + ": Path not found.");
    return 0;
  }
  if (ExtensionOf(resolved) == "fbx") {
    if (!ConvertFBXToGMF(resolved)) return 0;
    resolved = StripExt(resolved) + ".gmf";
  } else if (ExtensionOf(resolved) == "dae") {
    if (!ConvertDAEToGMF(resolved)) return 0;
    resolved = StripExt(resolved) + ".gmf";
  }
  std::vector<uint8_t> bytes;
  if (!ReadAll(resolved, bytes)) return 0;
  gState = TGMFState();
  gState.dir = DirOf(resolved);
  std::string error;
  auto tree = ReadGMFTree(bytes, &error);
  if (!tree) {
    Warn("Malformed GMF file: " + error);
    return 0;
  }
  gState.animationOnly = true;
  TObj result = Convert(*tree, {});
  gState.animationOnly = false;
  if (gState.failed || !result.entity) {
    Warn("Malformed GMF file: " + (gState.failed ? gState.error : std::string("no entity in the file.")));
    if (!gState.failed && result.surface) result.surface->Release();
    return 0;
  }
  MoveAnimation(result.entity, target);
  FreeEntity(result.entity);
  return 1;
}
