// assetgen: writes the chess game's models, wood textures and position files
// below an output directory (the build's bin directory).
//   assetgen <outdir>              models, textures, DATA/Start.dat (and
//                                  DATA/Save.dat when there is none yet)
//   assetgen --init-save <outdir>  only DATA/Save.dat from DATA/Start.dat,
//                                  when Save.dat does not exist
// A player's saved position is never overwritten.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/assetgen/chess_models.h"
#include "tools/assetgen/dds_writer.h"
#include "tools/assetgen/position_file.h"
#include "tools/assetgen/wood_texture.h"

namespace fs = std::filesystem;
using namespace vt::assetgen;

namespace {

// Writes the text to a sibling ".tmp" file and then renames it onto path, so path changes only
// after the whole text is written. It returns false if the stream reports a failure or the rename
// sets an error. A failed create_directories is not reported directly; it shows up as a stream
// that cannot open.
bool WriteText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) return false;
  }
  // The rename happens after the block has closed the stream, so the whole file is on disk before
  // it takes the target name.
  fs::rename(tmp, path, ec);
  return !ec;
}

// Copies DATA/Start.dat to DATA/Save.dat only when Save.dat is absent. An existing save counts as
// success and is never read or touched. A missing Start.dat or a failed write prints to stderr and
// returns false.
bool InitSave(const fs::path& out) {
  fs::path save = out / "DATA" / "Save.dat";
  if (fs::exists(save)) return true;
  std::ifstream in(out / "DATA" / "Start.dat", std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "assetgen: %s missing\n", (out / "DATA" / "Start.dat").string().c_str());
    return false;
  }
  // Reads the whole file in binary mode, so the copy matches Start.dat byte for byte.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!WriteText(save, text)) {
    std::fprintf(stderr, "assetgen: cannot write %s\n", save.string().c_str());
    return false;
  }
  std::printf("assetgen: created %s\n", save.string().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // "--init-save" is recognised only with exactly one argument after it; "assetgen --init-save"
  // alone reaches the next branch and uses "--init-save" as the output directory.
  if (argc == 3 && !std::strcmp(argv[1], "--init-save")) return InitSave(argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: assetgen <outdir> | assetgen --init-save <outdir>\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::string error;
  for (const ModelFile& m : BuildAllModels()) {
    if (!vt::gmf::WriteFile(m.mesh, (out / m.path).string(), &error)) {
      std::fprintf(stderr, "assetgen: %s\n", error.c_str());
      return 1;
    }
  }
  struct Tex {
    const char* name;
    WoodParams wood;
    int size;
  };
  // The board texture is 512 pixels square and the others are 256. Each entry produces a colour
  // DDS and a "_n" normal-map DDS under GFX.
  const Tex textures[] = {{"holz1", BoardWood(), 512},
                          {"holz2", SquareWood(), 256},
                          {"figuren1", LightPieceWood(), 256},
                          {"figuren2", DarkPieceWood(), 256}};
  for (const Tex& t : textures) {
    std::string base = (out / "GFX" / t.name).string();
    if (!WriteDDS(base + ".dds", WoodImage(t.wood, t.size), &error) ||
        !WriteDDS(base + "_n.dds", WoodNormalMap(t.wood, t.size, 3.0f), &error)) {
      std::fprintf(stderr, "assetgen: %s\n", error.c_str());
      return 1;
    }
  }
  if (!WriteText(out / "DATA" / "Start.dat", FormatPositionFile(StartPosition(), 1))) {
    std::fprintf(stderr, "assetgen: cannot write %s\n", (out / "DATA" / "Start.dat").string().c_str());
    return 1;
  }
  return InitSave(out) ? 0 : 1;
}
