// Writes the model the viewer's test looks at: a small tree of entities (a
// root node holding a box, which holds a two-coloured block) with materials
// beside it, so the listing shows nesting, several surfaces and their files.
//
//   viewer_model DIR      writes DIR/stand.gmf, DIR/stand_red.mat, DIR/stand_blue.mat
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/gmf/obj_import.h"

namespace {

// A box of the given corners as OBJ text; the faces before `split` use the
// first material, the rest the second.
std::string BoxObj(float x0, float y0, float z0, float x1, float y1, float z1, const char* first, const char* second,
                   int split) {
  char buf[128];
  std::string obj;
  for (int i = 0; i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "v %g %g %g\n", i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : z0);
    obj += buf;
  }
  // Counter-clockwise seen from outside, as OBJ has them.
  const char* faces[6] = {"1 3 4 2", "5 6 8 7", "1 2 6 5", "3 7 8 4", "1 5 7 3", "2 4 8 6"};
  for (int f = 0; f < 6; ++f) {
    if (f == 0) obj += std::string("usemtl ") + first + "\n";
    if (f == split) obj += std::string("usemtl ") + second + "\n";
    obj += std::string("f ") + faces[f] + "\n";
  }
  return obj;
}

bool Mesh(const std::string& obj, const std::string& name, vt::gmf::Node* node) {
  vt::gmf::ObjOptions options;
  options.name = name;
  std::string error;
  if (vt::gmf::ImportObj(obj, options, node, &error)) return true;
  std::fprintf(stderr, "viewer_model: %s: %s\n", name.c_str(), error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_model DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  vt::gmf::Node root;
  root.kind = vt::gmf::Node::Kind::Node;
  root.properties = {{"name", "stand"}};
  vt::gmf::Node base, block;
  // One material on all six faces of the base; the block is red below and blue above.
  if (!Mesh(BoxObj(-1, 0, -1, 1, 0.4f, 1, "stand_red", "stand_red", 6), "base", &base)) return 1;
  if (!Mesh(BoxObj(-0.4f, 0, -0.4f, 0.4f, 1.2f, 0.4f, "stand_red", "stand_blue", 3), "block", &block)) return 1;
  block.matrix = vt::gmf::TranslationMatrix(0, 0.4f, 0);
  base.children.push_back(block);
  root.children.push_back(base);
  std::string error;
  if (!vt::gmf::WriteFile(root, dir + "/stand.gmf", &error)) {
    std::fprintf(stderr, "viewer_model: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(dir + "/stand_red.mat") << "color=0.9,0.2,0.1,1\n";
  std::ofstream(dir + "/stand_blue.mat") << "color=0.1,0.3,0.9,1\n";
  return 0;
}
