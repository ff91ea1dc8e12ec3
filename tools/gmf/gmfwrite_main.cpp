// gmfwrite: converts a Wavefront OBJ model into a GMF file, lists the
// chunks of a GMF file, or writes a generated model folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gmf/gmf_dump.h"
#include "tools/gmf/model_folder.h"
#include "tools/gmf/obj_import.h"

// Prints the three command forms and returns 2, which main passes on as the exit status for bad
// arguments; read and write failures return 1 instead.
static int Usage() {
  std::fprintf(stderr,
               "usage: gmfwrite [--keep-handedness] [--tangents] [--name NAME] input.obj output.gmf\n"
               "       gmfwrite --dump model.gmf\n"
               "       gmfwrite --model DIR NAME [--levels N] [--size S] [--no-phy] [--key KEY=VALUE]...\n"
               "  Converts a right-handed OBJ (counter-clockwise faces) into the engine's\n"
               "  left-handed GMF; --keep-handedness copies coordinates and winding as they are.\n"
               "  --model writes NAME.gmf, NAMElod1.gmf... (N levels, default 2), NAME.ini with\n"
               "  the keys and NAME.phy (the lowest level's triangles) into DIR.\n");
  return 2;
}

// Handles "gmfwrite --model DIR NAME ...": argv[2] is the folder, argv[3] the model name, and
// options are read from argv[4] on.
static int WriteModel(int argc, char** argv) {
  if (argc < 4) return Usage();
  vt::gmf::ModelFolderOptions o;
  const std::string dir = argv[2];
  o.name = argv[3];
  for (int i = 4; i < argc; ++i) {
    // An option that needs a value but comes last falls through to Usage.
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--levels") && hasValue) {
      // atoi gives 0 for text that is not a number, and WriteModelFolder then refuses that as
      // outside 1 to 8 levels.
      o.levels = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--size") && hasValue) {
      o.size = float(std::atof(argv[++i]));
    } else if (!std::strcmp(argv[i], "--no-phy")) {
      o.writePhy = false;
    } else if (!std::strcmp(argv[i], "--key") && hasValue) {
      const std::string kv = argv[++i];
      // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; an empty key or value
      // is let through.
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) return Usage();
      o.keys.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else {
      return Usage();
    }
  }
  std::string error;
  if (!vt::gmf::WriteModelFolder(dir, o, &error)) {
    std::fprintf(stderr, "gmfwrite: %s\n", error.c_str());
    return 1;
  }
  std::printf("gmfwrite: %s/%s: %d levels\n", dir.c_str(), o.name.c_str(), o.levels);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "--model")) return WriteModel(argc, argv);
  // --dump needs exactly one path; with any other argument count it lands in the OBJ branch, where
  // "--dump" is refused as an unknown option.
  if (argc == 3 && !std::strcmp(argv[1], "--dump")) {
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "gmfwrite: cannot open %s\n", argv[2]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string text;
    bool ok = vt::gmf::DumpChunks(bytes, &text);
    // The listing is printed whatever DumpChunks returns; only the exit status tells a failed
    // dump.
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
  // The first plain word is the OBJ input and the second the output; a third was already refused
  // above.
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
