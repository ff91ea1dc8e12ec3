// Memory that comes back: resident memory over 1,000,000 create-and-free
// cycles of a pivot and 10,000 load-and-free cycles of a 20,000-triangle GMF
// model, first without a GL context, then with one (the model's surfaces go
// to GL buffers). Each loop has a reference in the same run: plain new and
// delete of a block of the same size, plain vectors of the model's sizes,
// plain GL buffers of the model's sizes. Every run reports resident memory at
// its start, after the first cycle (the warm-up) and at its end, and the
// growth after the warm-up in percent (the goal: under 1%); the end prints
// each engine loop's growth and time next to its reference's, with the ratio.
// Run: build/bin/bench_memory
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/grid_model.h"
#include "engine/assets/gmf.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/assets/surface.h"
#include "engine/core/module.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/scene/entity.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"
#include "tools/gmf/gmf_writer.h"

namespace {

constexpr int64_t kPivotCycles = 1000000;
constexpr int64_t kModelCycles = 10000;

double ResidentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples resident memory around a loop; the growth is measured from the
// end of the first cycle, when pools, caches and the allocator's arenas have
// taken their working size.
class TResidentProbe {
 public:
  explicit TResidentProbe(benchmark::State& s) : state(s), start(ResidentMB()) {}
  void AfterCycle() {
    if (++cycles == 1) warm = ResidentMB();
  }
  ~TResidentProbe() {
    const double end = ResidentMB();
    state.counters["rss_start_MB"] = start;
    state.counters["rss_warm_MB"] = warm;
    state.counters["rss_end_MB"] = end;
    state.counters["growth_%"] = warm > 0 ? 100.0 * (end - warm) / warm : 0;
  }

 private:
  benchmark::State& state;
  double start, warm = 0;
  int64_t cycles = 0;
};

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  StartAssetModules();
  if (TWorld* w = CreateWorld()) w->AddRef();
}

bool OpenGL() {
  static bool ok = [] {
    Setup();
    if (!OpenWindow(64, 64, 0, 60, kWindowHidden)) return false;
    glewExperimental = GL_TRUE;
    return glewInit() == GLEW_OK;
  }();
  return ok;
}

// A grid of 10,000 quads in two surfaces (20,000 triangles).
const std::vector<uint8_t>& Model() {
  static const std::vector<uint8_t> bytes = GridModelBytes(2, 50, 100);
  return bytes;
}

// The byte sizes of every vertex array and index list of the model, for the
// references.
const std::vector<size_t>& ModelStreams() {
  static std::vector<size_t> sizes = [] {
    std::vector<size_t> v;
    Setup();
    if (TMesh* m = LoadGMFBytes(Model(), "/nonexistent")) {
      for (TSurface* s : m->surfaces) {
        for (const TVertexArray* a :
             {s->vertexarray.get(), s->normalarray.get(), s->texcoordarray[0].get(), s->texcoordarray[1].get(),
              s->colorarray.get(), s->tangentarray.get(), s->binormalarray.get()})
          if (a) v.push_back(a->data.size());
        if (s->indicearray) v.push_back(s->indicearray->data.size());
      }
      FreeEntity(m);
    }
    return v;
  }();
  return sizes;
}

void PivotCycles(benchmark::State& state) {
  Setup();
  TResidentProbe probe(state);
  for (auto _ : state) {
    TPivot* p = CreatePivot();
    benchmark::DoNotOptimize(p);
    FreeEntity(p);
    probe.AfterCycle();
  }
}

void PivotReference(benchmark::State& state) {
  TResidentProbe probe(state);
  for (auto _ : state) {
    auto* p = new unsigned char[sizeof(TPivot)];
    benchmark::DoNotOptimize(p);
    delete[] p;
    probe.AfterCycle();
  }
}

void ModelCycles(benchmark::State& state) {
  Setup();
  const std::vector<uint8_t>& bytes = Model();
  TResidentProbe probe(state);
  for (auto _ : state) {
    TMesh* m = LoadGMFBytes(bytes, "/nonexistent");
    if (!m) {
      state.SkipWithError("load failed");
      return;
    }
    FreeEntity(m);
    probe.AfterCycle();
  }
}

void ModelReference(benchmark::State& state) {
  const std::vector<size_t>& sizes = ModelStreams();
  TResidentProbe probe(state);
  for (auto _ : state) {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> streams;
    for (size_t n : sizes) streams.push_back(std::make_unique<std::vector<uint8_t>>(n, uint8_t(1)));
    benchmark::DoNotOptimize(streams.data());
    probe.AfterCycle();
  }
}

void BM_PivotCycles_NoGL(benchmark::State& s) { PivotCycles(s); }
void BM_PivotCycles_NoGL_Reference(benchmark::State& s) { PivotReference(s); }
void BM_ModelCycles_NoGL(benchmark::State& s) { ModelCycles(s); }
void BM_ModelCycles_NoGL_Reference(benchmark::State& s) { ModelReference(s); }

void BM_PivotCycles_GL(benchmark::State& s) {
  if (!OpenGL()) return s.SkipWithError("no GL context");
  PivotCycles(s);
}
void BM_PivotCycles_GL_Reference(benchmark::State& s) {
  if (!OpenGL()) return s.SkipWithError("no GL context");
  PivotReference(s);
}
void BM_ModelCycles_GL(benchmark::State& s) {
  if (!OpenGL()) return s.SkipWithError("no GL context");
  ModelCycles(s);
  glFinish();
}
// The model's streams as plain GL buffers: made, filled and deleted.
void BM_ModelCycles_GL_Reference(benchmark::State& s) {
  if (!OpenGL()) return s.SkipWithError("no GL context");
  const std::vector<size_t>& sizes = ModelStreams();
  std::vector<uint8_t> fill(*std::max_element(sizes.begin(), sizes.end()), uint8_t(1));
  std::vector<GLuint> buffers(sizes.size());
  TResidentProbe probe(s);
  for (auto _ : s) {
    glGenBuffersARB(GLsizei(buffers.size()), buffers.data());
    for (size_t i = 0; i < sizes.size(); ++i) {
      glBindBufferARB(GL_ARRAY_BUFFER, buffers[i]);
      glBufferDataARB(GL_ARRAY_BUFFER, GLsizeiptr(sizes[i]), fill.data(), GL_STATIC_DRAW);
    }
    glBindBufferARB(GL_ARRAY_BUFFER, 0);
    glDeleteBuffersARB(GLsizei(buffers.size()), buffers.data());
    probe.AfterCycle();
  }
  glFinish();
}

// Without a GL context first: the window opens with the first GL run.
BENCHMARK(BM_PivotCycles_NoGL)->Iterations(kPivotCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PivotCycles_NoGL_Reference)->Iterations(kPivotCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelCycles_NoGL)->Iterations(kModelCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelCycles_NoGL_Reference)->Iterations(kModelCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PivotCycles_GL)->Iterations(kPivotCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PivotCycles_GL_Reference)->Iterations(kPivotCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelCycles_GL)->Iterations(kModelCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelCycles_GL_Reference)->Iterations(kModelCycles)->Unit(benchmark::kMillisecond);

// Keeps each run's time and growth so each loop can be set against its
// reference at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double time = 0, growth = 0, end = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      Figures& f = figures[r.benchmark_name()];
      f.time = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("growth_%"); it != r.counters.end()) f.growth = it->second;
      if (auto it = r.counters.find("rss_end_MB"); it != r.counters.end()) f.end = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The engine's loading lines go to standard output; the figures to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  TRatioReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* base : {"BM_PivotCycles_NoGL", "BM_ModelCycles_NoGL", "BM_PivotCycles_GL", "BM_ModelCycles_GL"}) {
    std::string name = base;
    auto e = reporter.figures.find(
        name + "/iterations:" + std::to_string(name.find("Pivot") != std::string::npos ? kPivotCycles : kModelCycles));
    auto r =
        reporter.figures.find(name + "_Reference/iterations:" +
                              std::to_string(name.find("Pivot") != std::string::npos ? kPivotCycles : kModelCycles));
    if (e == reporter.figures.end() || r == reporter.figures.end()) continue;
    std::fprintf(stderr, "%s: growth after warm-up %.3f%% (reference %.3f%%), %s; time engine / reference = %.2f\n",
                 base, e->second.growth, r->second.growth, e->second.growth < 1.0 ? "under 1%" : "NOT under 1%",
                 r->second.time > 0 ? e->second.time / r->second.time : 0.0);
  }
  return 0;
}
