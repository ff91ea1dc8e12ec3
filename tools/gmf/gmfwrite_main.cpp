// gmfwrite: converts a Wavefront OBJ model into a GMF file, or lists the
// chunks of a GMF file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gmf/gmf_dump.h"
#include "tools/gmf/obj_import.h"

static int Usage() {
  std::fprintf(stderr,
               "usage: gmfwrite [--keep-handedness] [--tangents] [--name NAME] input.obj output.gmf\n"
               "       gmfwrite --dump model.gmf\n"
               "  Converts a right-handed OBJ (counter-clockwise faces) into the engine's\n"
               "  left-handed GMF; --keep-handedness copies coordinates and winding as they are.\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "--dump")) {
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "gmfwrite: cannot open %s\n", argv[2]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string text;
    bool ok = vt::gmf::DumpChunks(bytes, &text);
    std::fputs(text.c_str(), stdout);
    return ok ? 0 : 1;
  }
  vt::gmf::ObjOptions opt;
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--keep-handedness")) {
      opt.convertHandedness = false;
    } else if (!std::strcmp(argv[i], "--tangents")) {
      opt.tangents = true;
    } else if (!std::strcmp(argv[i], "--name") && i + 1 < argc) {
      opt.name = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else if (in.empty()) {
      in = argv[i];
    } else if (out.empty()) {
      out = argv[i];
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty()) return Usage();
  std::ifstream f(in, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "gmfwrite: cannot open %s\n", in.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  vt::gmf::Node mesh;
  std::string error;
  if (!vt::gmf::ImportObj(ss.str(), opt, &mesh, &error)) {
    std::fprintf(stderr, "gmfwrite: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  if (!vt::gmf::WriteFile(mesh, out, &error)) {
    std::fprintf(stderr, "gmfwrite: %s\n", error.c_str());
    return 1;
  }
  size_t tris = 0;
  for (const auto& s : mesh.surfaces) tris += s.TriangleCount();
  std::printf("gmfwrite: %s: %zu surfaces, %zu triangles\n", out.c_str(), mesh.surfaces.size(), tris);
  return 0;
}
