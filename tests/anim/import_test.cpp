// Models from other tools: a two-bone rig with a two-key animation, written
// by assimp's own exporters as FBX and COLLADA, loads through LoadMesh (the
// converters run as child processes) into the same bones and keys; a damaged
// file is refused.
#include <assimp/scene.h>

#include <assimp/Exporter.hpp>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/core/log.h"
#include "tests/anim/fixture.h"

namespace anim_test {
namespace {

using Import = AnimTest;

aiNodeAnim* Channel(const char* node, const aiVector3D& pos, const aiQuaternion& turned) {
  auto* ch = new aiNodeAnim;
  ch->mNodeName = aiString(node);
  ch->mNumPositionKeys = 2;
  ch->mPositionKeys = new aiVectorKey[2]{{0.0, pos}, {1.0, pos}};
  ch->mNumRotationKeys = 2;
  ch->mRotationKeys = new aiQuatKey[2]{{0.0, aiQuaternion()}, {1.0, turned}};
  ch->mNumScalingKeys = 2;
  ch->mScalingKeys = new aiVectorKey[2]{{0.0, aiVector3D(1, 1, 1)}, {1.0, aiVector3D(1, 1, 1)}};
  return ch;
}

// A strip from y = 0 to 2: the lower four vertices follow bone0 (at the
// origin), the upper two bone1 (at y = 1), which turns 90 degrees about +Z
// between its two keys, one second apart.
aiScene* TwoBoneRig() {
  auto* scene = new aiScene;
  auto* root = new aiNode("root");
  auto* b0 = new aiNode("bone0");
  auto* b1 = new aiNode("bone1");
  b1->mTransformation = aiMatrix4x4::Translation(aiVector3D(0, 1, 0), b1->mTransformation);
  root->addChildren(1, &b0);
  b0->addChildren(1, &b1);
  root->mNumMeshes = 1;
  root->mMeshes = new unsigned[1]{0};
  scene->mRootNode = root;

  auto* mesh = new aiMesh;
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mNumVertices = 6;
  mesh->mVertices = new aiVector3D[6];
  mesh->mNormals = new aiVector3D[6];
  for (unsigned v = 0; v < 6; ++v) {
    mesh->mVertices[v] = aiVector3D(v % 2 ? 0.1f : -0.1f, float(v / 2), 0);
    mesh->mNormals[v] = aiVector3D(0, 0, -1);
  }
  mesh->mNumFaces = 4;
  mesh->mFaces = new aiFace[4];
  const unsigned tris[4][3] = {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}, {3, 4, 5}};
  for (int f = 0; f < 4; ++f) {
    mesh->mFaces[f].mNumIndices = 3;
    mesh->mFaces[f].mIndices = new unsigned[3]{tris[f][0], tris[f][1], tris[f][2]};
  }
  mesh->mNumBones = 2;
  mesh->mBones = new aiBone*[2];
  for (unsigned k = 0; k < 2; ++k) {
    auto* bone = mesh->mBones[k] = new aiBone;
    bone->mName = aiString(k == 0 ? "bone0" : "bone1");
    bone->mNumWeights = k == 0 ? 4 : 2;
    bone->mWeights = new aiVertexWeight[bone->mNumWeights];
    for (unsigned w = 0; w < bone->mNumWeights; ++w) bone->mWeights[w] = aiVertexWeight(k == 0 ? w : 4 + w, 1.0f);
    if (k == 1) aiMatrix4x4::Translation(aiVector3D(0, -1, 0), bone->mOffsetMatrix);
  }
  mesh->mMaterialIndex = 0;
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh* [1] { mesh };
  auto* material = new aiMaterial;
  aiString name("wood");
  material->AddProperty(&name, AI_MATKEY_NAME);
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial* [1] { material };

  auto* anim = new aiAnimation;
  anim->mName = aiString("bend");
  anim->mDuration = 1;  // one second
  anim->mTicksPerSecond = 1;
  anim->mNumChannels = 2;
  anim->mChannels = new aiNodeAnim* [2] {
    Channel("bone0", aiVector3D(0, 0, 0), aiQuaternion()),
        Channel("bone1", aiVector3D(0, 1, 0), aiQuaternion(aiVector3D(0, 0, 1), float(M_PI / 2)))
  };
  scene->mNumAnimations = 1;
  scene->mAnimations = new aiAnimation* [1] { anim };
  return scene;
}

// The same rig placed two ways that skinning must survive: the file's root
// moved by (5, 0, 0), and the skeleton below a node that holds static
// geometry of its own (a box-like triangle) and is itself moved by (5, 0, 0).
aiScene* PlacedRig(bool underStaticNode) {
  aiScene* scene = TwoBoneRig();
  aiNode* root = scene->mRootNode;
  if (!underStaticNode) {
    aiMatrix4x4::Translation(aiVector3D(5, 0, 0), root->mTransformation);
    return scene;
  }
  // root -> stand (static mesh 1, at x = 5) -> bone0 -> bone1; the skinned
  // mesh stays on the root, its vertices and offsets now about x = 5.
  aiNode* b0 = root->mChildren[0];
  auto* stand = new aiNode("stand");
  aiMatrix4x4::Translation(aiVector3D(5, 0, 0), stand->mTransformation);
  root->mChildren[0] = stand;
  stand->mParent = root;
  stand->addChildren(1, &b0);
  stand->mNumMeshes = 1;
  stand->mMeshes = new unsigned[1]{1};
  aiMesh* skinned = scene->mMeshes[0];
  for (unsigned v = 0; v < skinned->mNumVertices; ++v) skinned->mVertices[v].x += 5;
  aiMatrix4x4 back;
  aiMatrix4x4::Translation(aiVector3D(-5, 0, 0), back);
  for (unsigned b = 0; b < skinned->mNumBones; ++b)
    skinned->mBones[b]->mOffsetMatrix = skinned->mBones[b]->mOffsetMatrix * back;
  auto* still = new aiMesh;
  still->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  still->mNumVertices = 3;
  still->mVertices = new aiVector3D[3]{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  still->mNormals = new aiVector3D[3]{{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  still->mNumFaces = 1;
  still->mFaces = new aiFace[1];
  still->mFaces[0].mNumIndices = 3;
  still->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
  still->mMaterialIndex = 0;
  aiMesh** one = scene->mMeshes;
  scene->mMeshes = new aiMesh* [2] { skinned, still };
  scene->mNumMeshes = 2;
  delete[] one;
  return scene;
}

float TurnAboutZ(const TEntity* e) { return 2 * std::atan2(e->quaternion.z, e->quaternion.w) * kRadToDeg; }

TEST_F(Import, FbxAndColladaLoadIntoTheSameBonesAndKeys) {
  aiScene* scene = TwoBoneRig();
  Assimp::Exporter exporter;
  // Blanks and quotes in the names reach the converters as they are.
  const std::string fbx = (dir / "rig \"two\".fbx").string(), dae = (dir / "rig 'two'.dae").string();
  ASSERT_EQ(exporter.Export(scene, "fbxa", fbx), AI_SUCCESS) << exporter.GetErrorString();
  ASSERT_EQ(exporter.Export(scene, "collada", dae), AI_SUCCESS) << exporter.GetErrorString();
  delete scene;

  for (const std::string& path : {fbx, dae}) {
    SCOPED_TRACE(path);
    TMesh* m = nullptr;
    std::string log = CaptureLog([&] { m = LoadMesh(path); });
    ASSERT_NE(m, nullptr) << log;
    EXPECT_NE(log.find("Converting mesh " + Quote(path) + "..."), std::string::npos) << log;
    TEntity* b0 = FindChild(m, "bone0");
    TEntity* b1 = FindChild(m, "bone1");
    ASSERT_NE(b0, nullptr) << log;
    ASSERT_NE(b1, nullptr) << log;
    EXPECT_EQ(b0->GetClass(), CLASS_BONE);
    EXPECT_EQ(b1->GetClass(), CLASS_BONE);
    EXPECT_EQ(b1->parent, b0);
    ASSERT_EQ(CountSurfaces(m), 1);
    EXPECT_EQ(m->surfaces[0]->bonecount, 2);
    EXPECT_EQ(CountTriangles(m->surfaces[0]), 4);
    EXPECT_EQ(AnimationLength(m, 0), 25) << "keys taken at 24 frames a second";
    Animate(m, 12);
    EXPECT_NEAR(std::fabs(TurnAboutZ(b1)), 45, 0.01f);
    EXPECT_NEAR((b1->position - TVec3(0, 1, 0)).Length(), 0, 1e-4f);
    // The upper vertices follow the second bone: skinned on the CPU, the tip
    // of the strip lies where the turned bone puts it.
    Animate(m, 24 - 1e-3f);
    const TMat4 s = SkinMatrix(m, b1->animMatrixIndex);
    const TVec3 tip = s.TimesPoint({0, 2, 0});
    EXPECT_NEAR(std::fabs(tip.x), 1, 1e-2f);
    EXPECT_NEAR(tip.y, 1, 1e-2f);
    FreeEntity(m);
  }

  // A damaged file: no GMF, a clear warning, null.
  std::ifstream in(fbx, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string broken = (dir / "broken.fbx").string();
  std::ofstream(broken, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  TMesh* m = nullptr;
  std::string log = CaptureLog([&] { m = LoadMesh(broken); });
  EXPECT_EQ(m, nullptr);
  EXPECT_NE(log.find("Warning: Failed to convert " + Quote(broken) + "."), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir / "broken.gmf"));
}

// Skinned vertices are kept where the file puts them in its world, and the
// bones write into the mesh that holds them: with a moved root and with a
// skeleton below static geometry the strip stands on its bones and its tip
// bends about bone1.
TEST_F(Import, SkinningSurvivesAMovedRootAndStaticGeometryAboveTheBones) {
  for (bool underStaticNode : {false, true}) {
    int placed = 0;  // files whose skeleton stands at x = 5
    aiScene* scene = PlacedRig(underStaticNode);
    Assimp::Exporter exporter;
    const std::string name = underStaticNode ? "stand" : "moved";
    const std::string fbx = (dir / (name + ".fbx")).string(), dae = (dir / (name + ".dae")).string();
    ASSERT_EQ(exporter.Export(scene, "fbxa", fbx), AI_SUCCESS) << exporter.GetErrorString();
    ASSERT_EQ(exporter.Export(scene, "collada", dae), AI_SUCCESS) << exporter.GetErrorString();
    delete scene;
    for (const std::string& path : {fbx, dae}) {
      SCOPED_TRACE(path);
      TMesh* m = nullptr;
      const std::string log = CaptureLog([&] { m = LoadMesh(path); });
      ASSERT_NE(m, nullptr) << log;
      TEntity* b1 = FindChild(m, "bone1");
      ASSERT_NE(b1, nullptr);
      // The mesh the bones write into holds the skinned strip.
      auto* target = dynamic_cast<TMesh*>(b1->animMesh);
      ASSERT_NE(target, nullptr);
      TSurface* strip = nullptr;
      for (int k = 1; k <= CountSurfaces(target); ++k)
        if (target->surfaces[size_t(k - 1)]->bonecount > 0) strip = target->surfaces[size_t(k - 1)];
      ASSERT_NE(strip, nullptr) << "bone1 writes into a mesh without the skinned surface";
      EXPECT_EQ(strip->bonecount, 2);
      // In the bind pose the skinned strip stands on its bones: the tip one
      // unit above bone1 (the FBX round trip drops the root's own placement,
      // bones and vertices alike; COLLADA keeps it).
      Animate(m, 0);
      const TVec3 pivot = EntityPosition(b1, 1);
      placed += std::fabs(pivot.x - 5) < 1e-3f;
      TVec3 tip{0, -1, 0};
      for (int v = 0; v < strip->CountVertices(); ++v)
        if (strip->GetVertexPosition(v).y > tip.y) tip = strip->GetVertexPosition(v);
      const TVec3 bind = SkinMatrix(target, b1->animMatrixIndex).TimesPoint(tip);
      EXPECT_NEAR(bind.x, pivot.x, 0.11f);
      EXPECT_NEAR(bind.y, pivot.y + 1, 1e-3f);
      // Bent: the tip swings about bone1.
      Animate(m, 24 - 1e-3f);
      const TVec3 bent = SkinMatrix(target, b1->animMatrixIndex).TimesPoint(tip);
      EXPECT_NEAR(std::fabs(bent.x - pivot.x), 1, 0.11f);
      EXPECT_NEAR(bent.y, pivot.y, 0.11f);
      if (underStaticNode) {
        TEntity* stand = FindChild(m, "stand");
        ASSERT_NE(stand, nullptr);
        auto* standMesh = dynamic_cast<TMesh*>(stand);
        EXPECT_TRUE(!standMesh || CountSurfaces(standMesh) == 0) << "a node above bones keeps no surfaces";
        // The static triangle is kept below it, where it was.
        int still = 0;
        for (auto n = stand->kids.FirstLink(); n; n = n->next)
          if (auto* held = dynamic_cast<TMesh*>(n->value); held && CountSurfaces(held) == 1) {
            still += CountTriangles(held->surfaces[0]);
            EXPECT_NEAR(EntityPosition(held, 1).x, 5, 1e-4f);
          }
        EXPECT_EQ(still, 1);
      }
      FreeEntity(m);
    }
    EXPECT_GE(placed, 1) << "no file kept the placement, so nothing was tested";
  }
}

}  // namespace
}  // namespace anim_test
