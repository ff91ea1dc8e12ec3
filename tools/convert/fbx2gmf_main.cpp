// fbx2gmf <source>: converts a model file (FBX, or anything assimp reads) to
// a GMF file beside it, with the extension replaced by ".gmf". Exit code 0
// when the file was written; on failure it says why on standard error and
// writes nothing.
#include <cstdio>
#include <string>

#include "tools/convert/scene_to_gmf.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: fbx2gmf <source>\n");
    return 2;
  }
  const std::string source = argv[1];
  const size_t dot = source.find_last_of('.'), slash = source.find_last_of('/');
  const std::string target =
      (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? source : source.substr(0, dot)) +
      ".gmf";
  std::string error;
  const aiScene* scene = vt::convert::ReadScene(source, &error);
  if (!scene) {
    std::fprintf(stderr, "Cannot read \"%s\": %s\n", source.c_str(), error.c_str());
    return 1;
  }
  vt::gmf::Node root;
  if (!vt::convert::SceneToGMF(*scene, &root, &error) || !vt::gmf::WriteFile(root, target, &error)) {
    std::fprintf(stderr, "Cannot convert \"%s\": %s\n", source.c_str(), error.c_str());
    return 1;
  }
  std::printf("Wrote \"%s\".\n", target.c_str());
  return 0;
}
