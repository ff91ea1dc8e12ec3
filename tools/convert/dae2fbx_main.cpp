// dae2fbx <source> <target> <flags>: rewrites a COLLADA file (or anything
// assimp reads) as a binary FBX file. The flags argument is accepted and not
// used. Exit code 0 when the target was written; on failure it says why on
// standard error.
#include <assimp/scene.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: dae2fbx <source> <target> [flags]\n");
    return 2;
  }
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(argv[1], 0);
  if (!scene || !scene->mRootNode) {
    std::fprintf(stderr, "Cannot read \"%s\": %s\n", argv[1], importer.GetErrorString());
    return 1;
  }
  // The FBX writer keeps key times right only when a tick is one second:
  // every animation is restated in seconds first.
  aiScene* editable = const_cast<aiScene*>(scene);
  for (unsigned a = 0; a < editable->mNumAnimations; ++a) {
    aiAnimation& anim = *editable->mAnimations[a];
    const double tps = anim.mTicksPerSecond > 0 ? anim.mTicksPerSecond : 25.0;
    for (unsigned c = 0; c < anim.mNumChannels; ++c) {
      aiNodeAnim& ch = *anim.mChannels[c];
      for (unsigned k = 0; k < ch.mNumPositionKeys; ++k) ch.mPositionKeys[k].mTime /= tps;
      for (unsigned k = 0; k < ch.mNumRotationKeys; ++k) ch.mRotationKeys[k].mTime /= tps;
      for (unsigned k = 0; k < ch.mNumScalingKeys; ++k) ch.mScalingKeys[k].mTime /= tps;
    }
    anim.mDuration /= tps;
    anim.mTicksPerSecond = 1;
  }
  Assimp::Exporter exporter;
  if (exporter.Export(scene, "fbxa", argv[2]) != AI_SUCCESS) {
    std::fprintf(stderr, "Cannot write \"%s\": %s\n", argv[2], exporter.GetErrorString());
    std::remove(argv[2]);
    return 1;
  }
  std::printf("Wrote \"%s\".\n", argv[2]);
  return 0;
}
