// Terrain: a 2048 x 2048 terrain with five layers and 100,000 vegetation
// instances of a generated three-level model under the sun, the camera
// flying a fixed circle. Figures, each beside a reference in the same run:
//  - a frame (shadow maps and G-buffer, then lighting, timed apart), with
//    sectors, vegetation instances and terrain triangles drawn per frame,
//    against plain OpenGL drawing the same number of triangles (terrain plus
//    the instances at the model's finest level, an upper bound) from one
//    vertex buffer;
//  - TerrainElevation queries against the same bilinear lookup in plain C++;
//  - a 64 x 64 brush of SetTerrainHeight with its upload and normal filter,
//    against writing the same samples and uploading them with plain GL.
// Run under a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24" bench_terrain
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/assets/commands.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/module.h"
#include "engine/render/renderer.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"
#include "engine/terrain/module.h"
#include "engine/terrain/patches.h"
#include "engine/terrain/terrain.h"
#include "engine/terrain/vegetation.h"

namespace {

constexpr int kResolution = 2048;
constexpr int kPatchTriangles[5] = {8192, 2302, 766, 382, 286};
constexpr int kVegetationInstances = 100000;

struct Scene {
  TWorld* world = nullptr;
  TTerrain* terrain = nullptr;
  TCamera* cam = nullptr;
  TBuffer* gbuffer = nullptr;
  int frame = 0;
  double trianglesPerFrame = 0;
  int treeTriangles = 0;  // of the vegetation model's finest level
};

Scene& TheScene() {
  static Scene s;
  if (s.world) return s;
  s.world = CreateWorld();
  s.terrain = CreateTerrain(kResolution);
  ScaleEntity(s.terrain, {1, 200, 1});
  std::vector<uint16_t> heights(size_t(kResolution) * kResolution);
  for (int y = 0; y < kResolution; ++y)
    for (int x = 0; x < kResolution; ++x) {
      const float h = 0.5f + 0.25f * std::sin(float(x) * 0.011f) * std::cos(float(y) * 0.013f) +
                      0.1f * std::sin(float(x + 2 * y) * 0.05f);
      heights[size_t(x + y * kResolution)] = uint16_t(std::clamp(h, 0.0f, 1.0f) * 65535);
    }
  s.terrain->SetHeightData(heights.data());
  for (int i = 0; i < 5; ++i) {
    TTexture* t = CreateTexture(64, 64, 4);
    SetTerrainTexture(s.terrain, t, 0, i);
    SetTerrainTextureScale(s.terrain, 4 + float(i), i);
    if (i > 0) BlendTerrainTexture(s.terrain, -1, -1, 0.5f, i);
  }
  // The vegetation: instances scattered with a fixed seed, standing on the ground.
  const std::string model = std::string(VT_BENCH_VEGETATION_DIR) + "/tree.gmf";
  if (SetVegetationModel(s.terrain, model, 0) != 1) std::fprintf(stderr, "No vegetation model at %s\n", model.c_str());
  std::mt19937 random(11);
  std::uniform_real_distribution<float> d(-1000, 1000);
  for (int i = 0; i < kVegetationInstances; ++i) {
    const float x = d(random), z = d(random);
    s.terrain->quadtree->AddInstance(TMat4::FromTranslation({x, TerrainElevation(s.terrain, x, z), z}), 0, 0);
  }
  if (TMesh* mesh = LoadMesh(model)) {
    for (int i = 1; i <= CountSurfaces(mesh); ++i) s.treeTriangles += CountTriangles(GetSurface(mesh, i));
    FreeEntity(mesh);
  }
  s.cam = CreateCamera(nullptr);
  CameraRange(s.cam, 0.5f, 1500);
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  RotateEntity(sun, {45, 30, 0}, 1);
  s.gbuffer = CreateBuffer(1024, 768, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
  return s;
}

void FlyTo(Scene& s, int frame) {
  const float a = float(frame % 600) / 600 * 6.2831853f;
  const float x = 600 * std::cos(a), z = 600 * std::sin(a);
  PositionEntity(s.cam, {x, TerrainElevation(s.terrain, x, z) + 30, z}, 1);
  RotateEntity(s.cam, {15, -a * 57.29578f, 0}, 1);
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void BM_TerrainFrame_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  double world = 0, lights = 0, sectors = 0, triangles = 0, instances = 0;
  int64_t n = 0;
  for (auto _ : state) {
    FlyTo(s, s.frame++);
    const auto t0 = Clock::now();
    SetBuffer(s.gbuffer);
    RenderWorld(0);
    glFinish();
    const auto t1 = Clock::now();
    sectors += s.world->TerrainSectorsDrawn;
    instances += s.terrain->quadtree->instances_drawn;
    SetBuffer(BackBuffer());
    RenderLights(s.gbuffer);
    glFinish();
    const auto t2 = Clock::now();
    world += Ms(t0, t1);
    lights += Ms(t1, t2);
    // Triangles of this view, by level.
    TTerrainBatch* b = s.terrain->DetermineVisibleSectors(s.cam);
    for (int L = 0; L < 5; ++L) triangles += double(b->container[size_t(L)].size()) * kPatchTriangles[L];
    b->Clear();
    ++n;
  }
  const double k = n ? 1.0 / double(n) : 0;
  state.counters["vegetation_instances_per_frame"] = instances * k;
  state.counters["shadows_and_gbuffer_ms"] = world * k;
  state.counters["lighting_ms"] = lights * k;
  state.counters["sectors_per_frame"] = sectors * k;
  state.counters["triangles_per_frame"] = triangles * k;
  s.trianglesPerFrame = (triangles + instances * s.treeTriangles) * k;
}
BENCHMARK(BM_TerrainFrame_Engine)->Unit(benchmark::kMillisecond)->Iterations(200);

// Plain OpenGL: the finest patch in one vertex buffer, drawn as many times as
// the engine's frame had triangles, with a fixed-function pipeline into the
// same G-buffer size; no displacement, no layers, no shadows.
void BM_TerrainFrame_Reference(benchmark::State& state) {
  Scene& s = TheScene();
  const TTerrainPatchData* patch = BuiltinTerrainPatch("patch1.vertexarray");
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(patch->positions.size() * sizeof(float)), patch->positions.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(patch->indices.size() * 2), patch->indices.data(), GL_STATIC_DRAW);
  const int draws = std::max(1, int(std::lround(s.trianglesPerFrame / kPatchTriangles[0])));
  SetBuffer(s.gbuffer);
  SetShader(nullptr);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.5, 0.5, -0.375, 0.375, 0.5, 1500);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < draws; ++i) {
      glLoadIdentity();
      glTranslatef(float(i % 8) * 64 - 256, -40, -80 - float(i / 8) * 64);
      glDrawElements(GL_TRIANGLES, GLsizei(patch->indices.size()), GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDeleteBuffers(2, buffers);
  state.counters["triangles_per_frame"] = double(draws) * kPatchTriangles[0];
  SetBuffer(BackBuffer());
}
BENCHMARK(BM_TerrainFrame_Reference)->Unit(benchmark::kMillisecond)->Iterations(200);

constexpr int kQueries = 1 << 16;

std::vector<std::pair<float, float>> QueryPoints() {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> d(-1000, 1000);
  std::vector<std::pair<float, float>> p(kQueries);
  for (auto& q : p) q = {d(random), d(random)};
  return p;
}

void BM_TerrainElevation_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  const auto points = QueryPoints();
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [x, z] : points) sum += TerrainElevation(s.terrain, x, z);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_TerrainElevation_Engine);

// The same bilinear lookup over the same 16-bit grid.
void BM_TerrainElevation_Reference(benchmark::State& state) {
  Scene& s = TheScene();
  const auto points = QueryPoints();
  const std::vector<uint16_t> grid = s.terrain->heights;
  const int n = kResolution;
  const float half = float(n) / 2, altitude = s.terrain->scale.y;
  auto h = [&](int x, int y) {
    return float(grid[size_t(std::clamp(x, 0, n - 1) + std::clamp(y, 0, n - 1) * n)]) / 65535.0f;
  };
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [wx, wz] : points) {
      const float gx = wx + half, gz = wz + half;
      if (gx < 0 || gz < 0 || gx > float(n) || gz > float(n)) continue;
      const int x0 = int(std::floor(gx)), z0 = int(std::floor(gz));
      const int x1 = int(std::ceil(gx)), z1 = int(std::ceil(gz));
      const float fx = gx - float(x0), fz = gz - float(z0);
      sum += ((h(x1, z1) * fx + h(x0, z1) * (1 - fx)) * fz + (h(x1, z0) * fx + h(x0, z0) * (1 - fx)) * (1 - fz)) *
             altitude;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_TerrainElevation_Reference);

// A 64 x 64 brush: heights set without upload, then one rectangle uploaded
// and its normals filtered on the GPU.
void BM_TerrainBrush_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  int step = 0;
  for (auto _ : state) {
    const int x0 = 512 + (step * 64) % 1024, y0 = 512 + (step / 16 * 64) % 1024;
    const float v = 0.4f + 0.01f * float(step++ % 10);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) SetTerrainHeight(s.terrain, x0 + x, y0 + y, v, 0);
    s.terrain->UpdateHeightmap(x0, y0, 64, 64);
    UpdateTerrainNormals(s.terrain, x0, y0, 64, 64);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TerrainBrush_Engine)->Unit(benchmark::kMicrosecond);

// The same samples written into a plain grid and uploaded into a float
// texture of the same size with plain GL (no normals).
void BM_TerrainBrush_Reference(benchmark::State& state) {
  std::vector<uint16_t> grid(size_t(kResolution) * kResolution);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE32F_ARB, kResolution, kResolution, 0, GL_LUMINANCE, GL_UNSIGNED_SHORT,
               grid.data());
  int step = 0;
  for (auto _ : state) {
    const int x0 = 512 + (step * 64) % 1024, y0 = 512 + (step / 16 * 64) % 1024;
    const uint16_t v = uint16_t((0.4f + 0.01f * float(step++ % 10)) * 65535);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) grid[size_t(x0 + x + (y0 + y) * kResolution)] = v;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kResolution);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, 64, 64, GL_LUMINANCE, GL_UNSIGNED_SHORT,
                    &grid[size_t(x0 + y0 * kResolution)]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glFinish();
  }
  glDeleteTextures(1, &tex);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TerrainBrush_Reference)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CoreModuleInit();
  PhysicsModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  RenderModuleInit();
  TerrainModuleInit();
  VegetationModuleInit();
  if (!OpenWindow(1024, 768, 0, 60, kWindowHidden)) return 1;
  if (const char* data = std::getenv("VT_DATA_DIR")) RegisterAbstractPath(data);
  RegisterAbstractPath(".");
  // The engine's loading lines go to standard output; the figures to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  RatioReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* base : {"BM_TerrainFrame", "BM_TerrainElevation", "BM_TerrainBrush"}) {
    const std::string b = base;
    auto find = [&](const std::string& name) {
      for (const auto& [k, v] : reporter.times)
        if (k.rfind(name, 0) == 0) return v;
      return 0.0;
    };
    const double e = find(b + "_Engine"), r = find(b + "_Reference");
    if (e > 0 && r > 0) std::fprintf(stderr, "%s: engine / reference = %.2f\n", base, e / r);
  }
  return 0;
}
