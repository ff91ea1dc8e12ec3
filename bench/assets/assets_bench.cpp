// Load speed of the asset readers: a 200,000-triangle GMF model, a 2048x2048
// DXT5 texture with mipmaps, and a material file.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/common/grid_model.h"
#include "engine/assets/gmf.h"
#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/assets/texture.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"
#include "tools/gmf/gmf_writer.h"

namespace {

// Set only when the hidden window opened and GLEW initialised. The texture-upload benchmark skips
// itself without it.
bool gGL = false;

// Runs once per process. The world gets an extra reference so it stays alive for every benchmark.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  StartAssetModules();
  if (OpenWindow(64, 64, 0, 60, kWindowHidden)) {
    glewExperimental = GL_TRUE;
    gGL = glewInit() == GLEW_OK;
  }
  if (TWorld* w = CreateWorld()) w->AddRef();
}

// Created once and shared by all benchmarks. Its files are left in place after the run.
std::filesystem::path Dir() {
  static std::filesystem::path d = [] {
    auto p = std::filesystem::temp_directory_path() / "vt_assets_bench";
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

// A grid of 100,000 quads (200,000 triangles) in four surfaces of 25,000.
const std::vector<uint8_t>& BigModel() {
  static const std::vector<uint8_t> bytes = GridModelBytes(4, 125, 200);
  return bytes;
}

void BM_GMFLoad200kTriangles(benchmark::State& state) {
  Setup();
  const std::vector<uint8_t>& bytes = BigModel();
  int triangles = 0;
  for (auto _ : state) {
    // Each pass parses the whole model from memory and frees it again, so no mesh is reused
    // between passes.
    TMesh* m = LoadGMFBytes(bytes, Dir().string());
    if (!m) {
      state.SkipWithError("load failed");
      return;
    }
    // Recounted on each pass. The last pass's count times the iteration count gives the rate
    // below.
    triangles = 0;
    for (TSurface* s : m->surfaces) triangles += s->CountTriangles();
    FreeEntity(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["triangles/s"] =
      benchmark::Counter(double(triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_GMFLoad200kTriangles)->Unit(benchmark::kMillisecond);

const std::string& BigDDS() {
  // The texture is built and written on the first call only. Later calls reuse the same file.
  static std::string path = [] {
    TPixmap p = TPixmap::Create(2048, 2048, TPixmap::kRGBA8888);
    for (int y = 0; y < 2048; ++y)
      for (int x = 0; x < 2048; ++x) {
        uint8_t* px = p.Row(y) + 4 * x;
        px[0] = uint8_t(x ^ y);
        px[1] = uint8_t(x * 3);
        px[2] = uint8_t(y * 5);
        px[3] = uint8_t((x + y) / 16);
      }
    std::string file = (Dir() / "big.dds").string();
    WriteDDS(p, file, 5, 1);
    return file;
  }();
  return path;
}

void BM_DDSParse2048DXT5(benchmark::State& state) {
  Setup();
  std::vector<uint8_t> bytes;
  ReadFileBytes(BigDDS(), bytes);
  for (auto _ : state) {
    TDDSImage img;
    // Keeps the parse result alive so the call is not optimised away.
    benchmark::DoNotOptimize(ParseDDS(bytes, img, nullptr));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DDSParse2048DXT5)->Unit(benchmark::kMillisecond);

void BM_DDSLoadTexture2048DXT5(benchmark::State& state) {
  Setup();
  if (!gGL) {
    state.SkipWithError("no GL context");
    return;
  }
  const std::string& path = BigDDS();
  for (auto _ : state) {
    TTexture* t = LoadTexture(path);
    if (!t) {
      state.SkipWithError("load failed");
      return;
    }
    t->AddRef();
    // Waits for the upload so its GPU cost falls inside the timed pass.
    glFinish();
    t->Release();  // last handle: the next load reads the file again
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_DDSLoadTexture2048DXT5)->Unit(benchmark::kMillisecond);

void BM_MaterialLoad(benchmark::State& state) {
  Setup();
  std::string path = (Dir() / "bench.mat").string();
  // Rewritten before each timing run, with CRLF line endings, a comment line and several keys.
  std::ofstream(path) << "// bench\r\nblend=alpha\r\ncolor=1,0.5,0.25,1\r\ngloss=0.4\r\nspecular=0.8\r\n"
                         "bumpscale=2\r\ncolormask=1,1,1,0\r\nclamp0=1,1,0\r\nzsort=1\r\nkey1=value one\r\n"
                         "key2=value two\r\ncastshadows=0\r\n";
  for (auto _ : state) {
    TMaterial* m = LoadMaterial(path);
    m->AddRef();
    m->Release();
  }
}
BENCHMARK(BM_MaterialLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
