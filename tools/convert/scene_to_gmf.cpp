#include "tools/convert/scene_to_gmf.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <map>
#include <set>

namespace vt::convert {

namespace {

// More frames than this would be an animation of hours; the file is refused.
constexpr double kMaxFrames = 100000;
// Keys are taken at this rate, whatever ticks the source counts in, so a file
// gives the same frames whichever format carried it.
constexpr double kFramesPerSecond = 24;
// What assimp means when a file does not say how long a tick is.
constexpr double kDefaultTicksPerSecond = 25;
constexpr int kMaxBones = 256;

gmf::Mat4 ToMat4(const aiMatrix4x4& m) {
  // assimp keeps column vectors with the translation in the fourth column;
  // a GMF matrix lists the axes and the translation one after the other.
  return {m.a1, m.b1, m.c1, 0, m.a2, m.b2, m.c2, 0, m.a3, m.b3, m.c3, 0, m.a4, m.b4, m.c4, 1};
}

struct Context {
  explicit Context(const aiScene& s) : scene(s) {}
  const aiScene& scene;
  double ticksPerFrame = 1;
  std::set<std::string> boneNames;
  std::map<std::string, int> boneIndex;  // by node name, in the order met
  std::string error;
};

// Per vertex, the four heaviest influences as bytes summing to 255.
void AddWeights(Context& ctx, const aiMesh& mesh, gmf::Surface& s) {
  if (!mesh.HasBones()) return;
  std::vector<std::vector<std::pair<float, int>>> influences(mesh.mNumVertices);
  for (unsigned b = 0; b < mesh.mNumBones; ++b) {
    const aiBone& bone = *mesh.mBones[b];
    auto it = ctx.boneIndex.find(bone.mName.C_Str());
    if (it == ctx.boneIndex.end()) continue;
    for (unsigned w = 0; w < bone.mNumWeights; ++w)
      if (bone.mWeights[w].mVertexId < mesh.mNumVertices)
        influences[bone.mWeights[w].mVertexId].push_back({bone.mWeights[w].mWeight, it->second});
  }
  s.boneIndices.assign(size_t(mesh.mNumVertices) * 4, 0);
  s.boneWeights.assign(size_t(mesh.mNumVertices) * 4, 0);
  for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
    auto& in = influences[v];
    std::sort(in.begin(), in.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (in.size() > 4) in.resize(4);
    float total = 0;
    for (auto& i : in) total += i.first;
    if (total <= 0) continue;
    int given = 0;
    for (size_t k = 0; k < in.size(); ++k) {
      int w = k + 1 == in.size() ? 255 - given : int(std::lround(255.0f * in[k].first / total));
      w = std::clamp(w, 0, 255 - given);
      given += w;
      s.boneIndices[v * 4 + k] = uint8_t(in[k].second);
      s.boneWeights[v * 4 + k] = uint8_t(w);
    }
  }
}

std::string TextureName(const aiMaterial* m) {
  if (!m) return "";
  aiString path;
  if (m->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS && path.length > 0) return path.C_Str();
  aiString name;
  if (m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0) return name.C_Str();
  return "";
}

gmf::Surface ConvertMesh(Context& ctx, const aiMesh& mesh) {
  gmf::Surface s;
  for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
    const aiVector3D& p = mesh.mVertices[v];
    s.positions.insert(s.positions.end(), {p.x, p.y, p.z});
    if (mesh.HasNormals())
      s.normals.insert(s.normals.end(), {mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z});
    if (mesh.HasTextureCoords(0))
      s.texcoords0.insert(s.texcoords0.end(), {mesh.mTextureCoords[0][v].x, mesh.mTextureCoords[0][v].y});
    if (mesh.HasTextureCoords(0) && mesh.HasTextureCoords(1))
      s.texcoords1.insert(s.texcoords1.end(), {mesh.mTextureCoords[1][v].x, mesh.mTextureCoords[1][v].y});
    if (mesh.HasVertexColors(0)) {
      const aiColor4D& c = mesh.mColors[0][v];
      for (float f : {c.r, c.g, c.b, c.a}) s.colors.push_back(uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)));
    }
    if (mesh.HasTangentsAndBitangents()) {
      s.tangents.insert(s.tangents.end(), {mesh.mTangents[v].x, mesh.mTangents[v].y, mesh.mTangents[v].z});
      s.binormals.insert(s.binormals.end(), {mesh.mBitangents[v].x, mesh.mBitangents[v].y, mesh.mBitangents[v].z});
    }
  }
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const aiFace& face = mesh.mFaces[f];
    if (face.mNumIndices != 3) continue;  // points and lines have no place in a surface
    bool inRange = true;
    for (int k = 0; k < 3; ++k) inRange = inRange && face.mIndices[k] < mesh.mNumVertices;
    if (inRange) s.AddTriangle(face.mIndices[0], face.mIndices[1], face.mIndices[2]);
  }
  AddWeights(ctx, mesh, s);
  if (mesh.mMaterialIndex < ctx.scene.mNumMaterials)
    s.material = TextureName(ctx.scene.mMaterials[mesh.mMaterialIndex]);
  if (s.material.find_first_of("\r\n") != std::string::npos) s.material.clear();
  return s;
}

// The channel's pose at tick t: positions interpolated, rotations slerped.
template <class Key, class Value>
Value Sample(const Key* keys, unsigned count, double t, Value fallback) {
  if (count == 0) return fallback;
  if (t <= keys[0].mTime) return keys[0].mValue;
  for (unsigned k = 1; k < count; ++k)
    if (t <= keys[k].mTime) {
      const double span = keys[k].mTime - keys[k - 1].mTime;
      const float f = span > 0 ? float((t - keys[k - 1].mTime) / span) : 1.0f;
      Value out;
      if constexpr (std::is_same_v<Value, aiQuaternion>)
        aiQuaternion::Interpolate(out, keys[k - 1].mValue, keys[k].mValue, f);
      else
        out = keys[k - 1].mValue + (keys[k].mValue - keys[k - 1].mValue) * f;
      return out;
    }
  return keys[count - 1].mValue;
}

void AddKeys(const aiNodeAnim& ch, int frames, double ticksPerFrame, const aiMatrix4x4& rest, gmf::Node& node) {
  aiVector3D restScale, restPos;
  aiQuaternion restRot;
  rest.Decompose(restScale, restRot, restPos);
  for (int f = 0; f < frames; ++f) {
    const double t = double(f) * ticksPerFrame;
    const aiVector3D p = Sample(ch.mPositionKeys, ch.mNumPositionKeys, t, restPos);
    const aiQuaternion q = Sample(ch.mRotationKeys, ch.mNumRotationKeys, t, restRot);
    const aiVector3D sc = Sample(ch.mScalingKeys, ch.mNumScalingKeys, t, restScale);
    node.animationFrames.push_back(ToMat4(aiMatrix4x4(sc, q, p)));
  }
}

// Bones write into the first mesh with surfaces above them, so a skinned mesh
// is carried by the top of the file, whose matrix is the identity: bones map
// the bind pose to the world, so skinned vertices are kept in the file's
// world space (the root's own transform included).
bool Skinned(const aiScene& scene, unsigned mesh) { return mesh < scene.mNumMeshes && scene.mMeshes[mesh]->HasBones(); }

void AddSkinnedSurfaces(Context& ctx, const aiNode& n, const aiMatrix4x4& parentGlobal, gmf::Node& root) {
  const aiMatrix4x4 global = parentGlobal * n.mTransformation;
  aiMatrix3x3 turn(global);
  for (unsigned k = 0; k < n.mNumMeshes; ++k) {
    if (!Skinned(ctx.scene, n.mMeshes[k])) continue;
    gmf::Surface s = ConvertMesh(ctx, *ctx.scene.mMeshes[n.mMeshes[k]]);
    for (size_t v = 0; v + 2 < s.positions.size(); v += 3) {
      aiVector3D p = global * aiVector3D(s.positions[v], s.positions[v + 1], s.positions[v + 2]);
      s.positions[v] = p.x, s.positions[v + 1] = p.y, s.positions[v + 2] = p.z;
    }
    for (std::vector<float>* dirs : {&s.normals, &s.tangents, &s.binormals})
      for (size_t v = 0; v + 2 < dirs->size(); v += 3) {
        aiVector3D d = (turn * aiVector3D((*dirs)[v], (*dirs)[v + 1], (*dirs)[v + 2])).NormalizeSafe();
        (*dirs)[v] = d.x, (*dirs)[v + 1] = d.y, (*dirs)[v + 2] = d.z;
      }
    if (!s.positions.empty()) root.surfaces.push_back(std::move(s));
  }
  for (unsigned k = 0; k < n.mNumChildren; ++k) AddSkinnedSurfaces(ctx, *n.mChildren[k], global, root);
}

bool ConvertNode(Context& ctx, const aiNode& in, const aiAnimation* anim, int frames, gmf::Node& out) {
  const std::string name = in.mName.C_Str();
  out.matrix = ToMat4(in.mTransformation);
  if (!name.empty() && name.find_first_of("\r\n") == std::string::npos) out.properties = {{"name", name}};
  auto bone = ctx.boneIndex.find(name);
  if (bone != ctx.boneIndex.end()) {
    out.kind = gmf::Node::Kind::Bone;
    out.boneIndex = bone->second;
  } else {
    out.kind = in.mNumMeshes > 0 ? gmf::Node::Kind::Mesh : gmf::Node::Kind::Node;
  }
  for (unsigned k = 0; k < in.mNumMeshes; ++k)
    if (in.mMeshes[k] < ctx.scene.mNumMeshes && !Skinned(ctx.scene, in.mMeshes[k])) {
      gmf::Surface s = ConvertMesh(ctx, *ctx.scene.mMeshes[in.mMeshes[k]]);
      if (!s.positions.empty()) out.surfaces.push_back(std::move(s));
    }
  // A bone keeps no geometry: its meshes (rare) go to a plain child node.
  if (out.kind == gmf::Node::Kind::Bone && !out.surfaces.empty()) {
    gmf::Node holder;
    holder.kind = gmf::Node::Kind::Mesh;
    holder.surfaces = std::move(out.surfaces);
    out.surfaces.clear();
    out.children.push_back(std::move(holder));
  }
  if (anim)
    for (unsigned c = 0; c < anim->mNumChannels; ++c)
      if (name == anim->mChannels[c]->mNodeName.C_Str())
        AddKeys(*anim->mChannels[c], frames, ctx.ticksPerFrame, in.mTransformation, out);
  for (unsigned k = 0; k < in.mNumChildren; ++k) {
    out.children.emplace_back();
    if (!ConvertNode(ctx, *in.mChildren[k], anim, frames, out.children.back())) return false;
  }
  return true;
}

bool HoldsBone(const gmf::Node& n) {
  if (n.kind == gmf::Node::Kind::Bone) return true;
  for (const gmf::Node& c : n.children)
    if (HoldsBone(c)) return true;
  return false;
}

// A node above a bone must carry no surfaces, or the bone would write into
// it instead of into the top: its static surfaces move to a child of their
// own, which stays where they were.
void ClearPathsToBones(gmf::Node& n) {
  for (gmf::Node& c : n.children) {
    if (c.kind == gmf::Node::Kind::Bone || !HoldsBone(c)) continue;
    if (!c.surfaces.empty()) {
      gmf::Node holder;
      holder.kind = gmf::Node::Kind::Mesh;
      holder.surfaces = std::move(c.surfaces);
      c.surfaces.clear();
      c.children.push_back(std::move(holder));
    }
    c.kind = gmf::Node::Kind::Node;
    ClearPathsToBones(c);
  }
}

bool IsIdentity(const gmf::Mat4& m) {
  const gmf::Mat4 one = gmf::IdentityMatrix();
  for (size_t k = 0; k < one.size(); ++k)
    if (std::fabs(m[k] - one[k]) > 1e-6f) return false;
  return true;
}

// Bones numbered in the order the hierarchy meets them, so a parent comes
// before its children.
void NumberBones(Context& ctx, const aiNode& n) {
  const std::string name = n.mName.C_Str();
  if (ctx.boneNames.count(name) && !ctx.boneIndex.count(name)) ctx.boneIndex.emplace(name, int(ctx.boneIndex.size()));
  for (unsigned k = 0; k < n.mNumChildren; ++k) NumberBones(ctx, *n.mChildren[k]);
}

}  // namespace

const aiScene* ReadScene(const std::string& path, std::string* error) {
  static Assimp::Importer importer;  // owns the scene it returns
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  importer.SetPropertyInteger(AI_CONFIG_PP_LBW_MAX_WEIGHTS, 4);
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                                     aiProcess_LimitBoneWeights | aiProcess_GenSmoothNormals |
                                                     aiProcess_ConvertToLeftHanded | aiProcess_ValidateDataStructure);
  if (!scene || !scene->mRootNode) {
    *error = importer.GetErrorString();
    return nullptr;
  }
  return scene;
}

bool SceneToGMF(const aiScene& scene, gmf::Node* root, std::string* error) {
  Context ctx(scene);
  for (unsigned m = 0; m < scene.mNumMeshes; ++m)
    for (unsigned b = 0; b < scene.mMeshes[m]->mNumBones; ++b)
      ctx.boneNames.insert(scene.mMeshes[m]->mBones[b]->mName.C_Str());
  NumberBones(ctx, *scene.mRootNode);
  if (int(ctx.boneIndex.size()) > kMaxBones) {
    *error = "The model has " + std::to_string(ctx.boneIndex.size()) + " bones; at most 256 fit.";
    return false;
  }
  const aiAnimation* anim = scene.mNumAnimations > 0 ? scene.mAnimations[0] : nullptr;
  int frames = 0;
  if (anim) {
    const double ticksPerSecond = anim->mTicksPerSecond > 0 ? anim->mTicksPerSecond : kDefaultTicksPerSecond;
    const double seconds = anim->mDuration / ticksPerSecond;
    if (!(seconds >= 0) || seconds * kFramesPerSecond + 1 > kMaxFrames) {
      *error = "The animation is too long to keep one key per frame.";
      return false;
    }
    ctx.ticksPerFrame = ticksPerSecond / kFramesPerSecond;
    frames = int(std::floor(seconds * kFramesPerSecond + 0.5)) + 1;
  }
  if (!ConvertNode(ctx, *scene.mRootNode, anim, frames, *root)) return false;
  // Skinned surfaces, in the file's world space.
  gmf::Node skinned;
  AddSkinnedSurfaces(ctx, *scene.mRootNode, aiMatrix4x4(), skinned);
  // The file's first entity must be a mesh: a root that is a bone moves down,
  // and so does a root that is placed, when the top carries skinned surfaces.
  if (root->kind == gmf::Node::Kind::Bone || (!skinned.surfaces.empty() && !IsIdentity(root->matrix))) {
    gmf::Node top;
    top.kind = gmf::Node::Kind::Mesh;
    top.children.push_back(std::move(*root));
    *root = std::move(top);
  } else {
    root->kind = gmf::Node::Kind::Mesh;
  }
  if (!skinned.surfaces.empty()) ClearPathsToBones(*root);
  for (gmf::Surface& s : skinned.surfaces) root->surfaces.push_back(std::move(s));
  std::string invalid = gmf::Validate(*root);
  if (!invalid.empty()) {
    *error = invalid;
    return false;
  }
  return true;
}

}  // namespace vt::convert
