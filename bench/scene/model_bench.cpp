// Model benchmarks: LoadScene of a generated scene with 1,000 instances of 10
// models, and the per-frame level-of-detail choice of 10,000 instances. Each
// times a plain C++ loop doing the same work in the same run and prints the
// ratio as the counter "x_reference".
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/audio/audio.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/models/model.h"
#include "engine/physics/module.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"
#include "tools/gmf/model_folder.h"

namespace {

constexpr int kModels = 10;
constexpr int kSceneInstances = 1000;
constexpr int kLODInstances = 10000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The engine's loading lines go to the log, not between the figures.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// The ten model folders and the scene file, written once per run.
struct SceneData {
  std::filesystem::path dir;
  std::string scene;
  SceneData() {
    CoreModuleInit();
    PhysicsModuleInit();
    SceneModuleInit();
    AssetsModuleInit();
    SetSoundLibraryOverride([] { return true; });
    dir = std::filesystem::temp_directory_path() / ("vt_bench_models_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (int m = 0; m < kModels; ++m) {
      vt::gmf::ModelFolderOptions o;
      o.name = "model" + std::to_string(m);
      o.levels = 3;
      o.keys = {{"health", std::to_string(m)}};
      std::string error;
      if (!vt::gmf::WriteModelFolder(dir.string(), o, &error)) std::abort();
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> where(-500, 500);
    std::ostringstream s;
    s << "VAZ_1_0\n// generated\n";
    for (int i = 0; i < kSceneInstances; ++i) {
      s << "model {\n\tpath=model" << i % kModels << ".gmf\n\tposition=" << where(rng) << ",0," << where(rng)
        << "\n\trotation=0," << i % 360 << ",0\n\tid=i" << i << "\n\ttarget0=i" << (i + 1) % kSceneInstances
        << "\n\t\"name\"=instance " << i << "\n}\n";
    }
    scene = (dir / "bench.vaz").string();
    std::ofstream(scene, std::ios::binary) << s.str();
    RegisterAbstractPath(dir.string());
  }
  ~SceneData() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

SceneData& Data() {
  static SceneData data;
  return data;
}

// The plain loop: read the ten model files once each into memory, then for
// each block of the scene text read the path and position and make a record
// that points at the shared bytes.
struct PlainInstance {
  std::shared_ptr<std::vector<char>> model;
  float x = 0, y = 0, z = 0;
  std::string name;
};

size_t PlainSceneLoad(const SceneData& d) {
  std::vector<std::shared_ptr<std::vector<char>>> models(kModels);
  std::ifstream f(d.scene, std::ios::binary);
  std::vector<PlainInstance> out;
  std::string line, path;
  PlainInstance cur;
  while (std::getline(f, line)) {
    if (line.rfind("\tpath=", 0) == 0) {
      path = line.substr(6);
      const int m = std::atoi(path.c_str() + 5);
      if (!models[m]) {
        std::ifstream mf(d.dir / path, std::ios::binary);
        models[m] =
            std::make_shared<std::vector<char>>(std::istreambuf_iterator<char>(mf), std::istreambuf_iterator<char>());
      }
      cur.model = models[m];
    } else if (line.rfind("\tposition=", 0) == 0) {
      char* end = nullptr;
      cur.x = std::strtof(line.c_str() + 10, &end);
      cur.y = std::strtof(end + 1, &end);
      cur.z = std::strtof(end + 1, &end);
    } else if (line.rfind("\t\"name\"=", 0) == 0) {
      cur.name = line.substr(8);
    } else if (line == "}") {
      out.push_back(cur);
    }
  }
  return out.size();
}

void LoadSceneOf1000Instances(benchmark::State& state) {
  SceneData& d = Data();
  double engine = 0, plain = 0;
  int modelRefs = 0, meshRefs = 0, children = 0;
  for (auto _ : state) {
    TWorld* w = CreateWorld();
    const auto t0 = Clock::now();
    {
      QuietStdout quiet;
      TPivot* root = LoadScene(d.scene);
      children = root ? CountChildren(root) : 0;
    }
    const auto t1 = Clock::now();
    modelRefs = CountResources(TModelRef::kKind);
    meshRefs = CountMeshReferences();
    {
      QuietStdout quiet;
      FreeWorld(w);
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(PlainSceneLoad(d));
    const auto t3 = Clock::now();
    engine += Seconds(t0, t1);
    plain += Seconds(t2, t3);
  }
  state.counters["instances"] = children;
  state.counters["model_refs"] = modelRefs;  // files read once per model
  state.counters["mesh_refs"] = meshRefs;
  state.counters["engine_ms"] = 1000 * engine / double(state.iterations());
  state.counters["reference_ms"] = 1000 * plain / double(state.iterations());
  state.counters["x_reference"] = plain > 0 ? engine / plain : 0;
}
BENCHMARK(LoadSceneOf1000Instances)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same choice over flat arrays: squared distance, first level beyond
// it, detail added and clamped, and the shown level swapped when it changes.
struct PlainModel {
  float x, y, z;
  int shown;
};

void LODChoiceOf10000Instances(benchmark::State& state) {
  Data();
  TWorld* w = CreateWorld();
  std::vector<TModel*> models;
  std::vector<PlainModel> plain;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> where(-500, 500);
  {
    QuietStdout quiet;
    for (int i = 0; i < kLODInstances; ++i) {
      TModel* m = LoadModel("abstract::model" + std::to_string(i % kModels) + ".gmf");
      if (!m) std::abort();
      const TVec3 p{where(rng), 0, where(rng)};
      PositionEntity(m, p, 1);
      models.push_back(m);
      plain.push_back({p.x, p.y, p.z, 2});
    }
  }
  const float distances[kMaxModelLODs] = {20, 40, 80, 160, 320, 1000, 10000, 100000};
  TPivot* camera = CreatePivot();
  double engine = 0, reference = 0;
  int frame = 0, switches = 0;
  for (auto _ : state) {
    // The camera sweeps across the field, so levels change every frame.
    const TVec3 c{float(frame % 100) * 10 - 500, 2, 0};
    ++frame;
    PositionEntity(camera, c, 1);
    const auto t0 = Clock::now();
    for (TModel* m : models) m->UpdateLOD(camera);
    const auto t1 = Clock::now();
    const int detail = GetModelDetail();
    for (PlainModel& p : plain) {
      const float dx = c.x - p.x, dy = c.y - p.y, dz = c.z - p.z;
      const int level = ChooseModelLOD(dx * dx + dy * dy + dz * dz, distances, 3, detail);
      if (level != p.shown) {
        p.shown = level;
        ++switches;
      }
    }
    const auto t2 = Clock::now();
    engine += Seconds(t0, t1);
    reference += Seconds(t1, t2);
  }
  benchmark::DoNotOptimize(switches);
  state.counters["switches/frame"] = double(switches) / double(state.iterations());
  state.counters["engine_us"] = 1e6 * engine / double(state.iterations());
  state.counters["reference_us"] = 1e6 * reference / double(state.iterations());
  state.counters["x_reference"] = reference > 0 ? engine / reference : 0;
  QuietStdout quiet;
  FreeWorld(w);
}
BENCHMARK(LODChoiceOf10000Instances)->Unit(benchmark::kMicrosecond);

}  // namespace
