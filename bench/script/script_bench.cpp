// Script call costs: a cheap command (EntityPosition), a method with a
// vector argument (SetPosition) and a vector field's component changed in
// place (p.position.x = p.position.x + 1) from Lua, against the same loops in
// C++, measured in the same run; the counters give ns per call and the ratio,
// and the cost of a bare call of a C function from the same Lua loop. Then
// the world update's cost per model instance with an empty script Update,
// against empty C++ update callbacks on as many instances.
// Run: build/bin/bench_script
#include <benchmark/benchmark.h>

#include <lua5.1/lua.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/platform/platform.h"
#include "engine/models/commands.h"
#include "engine/models/model.h"
#include "engine/scene/commands.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"
#include "engine/script/api.h"
#include "engine/script/lua.h"
#include "tools/gmf/model_folder.h"

namespace {

constexpr int kCalls = 10000;

// The engine's first world starts the renderer, which needs a GL context.
// Its shaders lie beside the program (bin/shaders) or below VT_DATA_DIR.
void EnsureWindow() {
  static const bool open = [] {
    if (const char* data = std::getenv("VT_DATA_DIR")) RegisterAbstractPath(data);
    RegisterAbstractPath(AppDir());
    return OpenWindow(64, 64, 0, 60, kWindowHidden);
  }();
  (void)open;
}

// Processor time, not wall time: the machine is shared with other work.
double CpuNs(std::clock_t since) { return double(std::clock() - since) * 1e9 / CLOCKS_PER_SEC; }

// ns per call of the C++ loop, the reference.
template <class F>
double ReferenceNs(F&& body) {
  const std::clock_t start = std::clock();
  for (int r = 0; r < 200; ++r)
    for (int i = 0; i < kCalls; ++i) body(i);
  return CpuNs(start) / (200.0 * kCalls);
}

// A C function that does nothing: what any call from Lua costs at the least.
int Nothing(lua_State* L) {
  lua_pushnumber(L, 0);
  return 1;
}

// ns per call of the loop calling Nothing, in the same state set-up.
double BareCallNs(const char* loop);

void RunLoop(benchmark::State& state, const char* loop, double referenceNs) {
  const double bareNs = BareCallNs(loop);
  TWorld* world = CreateWorld();
  TLua lua;
  lua.SetObject("p", CreatePivot());
  lua.DoString("v = Vec3(1, 2, 3)");
  lua.DoString(std::string("function Loop(n) ") + loop + " end");
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    lua.SetFunction("Loop");
    lua.PushInt(kCalls);
    if (!lua.Invoke(1, 0)) state.SkipWithError("the loop failed");
  }
  const double luaNs = CpuNs(start) / (double(state.iterations()) * kCalls);
  state.counters["lua_ns_per_call"] = luaNs;
  state.counters["cpp_ns_per_call"] = referenceNs;
  state.counters["ratio"] = luaNs / referenceNs;
  // The binding's own share: above a bare call of a C function from the
  // same loop.
  state.counters["bare_lua_call_ns"] = bareNs;
  FreeWorld(world);
}

double BareCallNs(const char* loop) {
  std::string bare = loop;
  // The same loop with the bound call replaced by the bare one.
  for (const char* call : {"EntityPosition(p)", "p:SetPosition(v)", "p.position.x = p.position.x + 1"}) {
    const size_t at = bare.find(call);
    if (at != std::string::npos) bare.replace(at, std::string(call).size(), "Nothing(p, v)");
  }
  TWorld* world = CreateWorld();
  TLua lua;
  AddScriptFunction(lua.L, "Nothing", Nothing);
  lua.SetObject("p", CreatePivot());
  lua.DoString("v = Vec3(1, 2, 3)");
  lua.DoString("function Loop(n) " + bare + " end");
  const std::clock_t start = std::clock();
  for (int r = 0; r < 100; ++r) {
    lua.SetFunction("Loop");
    lua.PushInt(kCalls);
    lua.Invoke(1, 0);
  }
  FreeWorld(world);
  return CpuNs(start) / (100.0 * kCalls);
}

void LuaEntityPosition(benchmark::State& state) {
  EnsureWindow();
  TWorld* world = CreateWorld();
  TPivot* p = CreatePivot();
  const double ref = ReferenceNs([&](int) { benchmark::DoNotOptimize(EntityPosition(p, 0)); });
  FreeWorld(world);
  RunLoop(state, "for i = 1, n do EntityPosition(p) end", ref);
}
BENCHMARK(LuaEntityPosition)->Unit(benchmark::kMicrosecond);

void LuaSetPositionMethod(benchmark::State& state) {
  EnsureWindow();
  TWorld* world = CreateWorld();
  TPivot* p = CreatePivot();
  const TVec3 v{1, 2, 3};
  const double ref = ReferenceNs([&](int) {
    p->SetPosition(v, 0);
    benchmark::DoNotOptimize(p->mat);
  });
  FreeWorld(world);
  RunLoop(state, "for i = 1, n do p:SetPosition(v) end", ref);
}
BENCHMARK(LuaSetPositionMethod)->Unit(benchmark::kMicrosecond);

// A component of a vector field read, changed and written back: two field
// reads, a component read and a component write that stores the vector
// through the entity's setter.
void LuaVectorFieldReadModifyWrite(benchmark::State& state) {
  EnsureWindow();
  TWorld* world = CreateWorld();
  TPivot* p = CreatePivot();
  const double ref = ReferenceNs([&](int) {
    TVec3 v = p->position;
    v.x = p->position.x + 1;
    p->SetPosition(v, 0);
    benchmark::DoNotOptimize(p->mat);
  });
  FreeWorld(world);
  RunLoop(state, "for i = 1, n do p.position.x = p.position.x + 1 end", ref);
}
BENCHMARK(LuaVectorFieldReadModifyWrite)->Unit(benchmark::kMicrosecond);

constexpr int kInstances = 1000;

// ns of one UpdateWorld per instance, with kInstances instances of the model.
double WorldUpdateNsPerInstance(const std::string& model, bool cppCallbacks, int updates) {
  TWorld* world = CreateWorld();
  for (int i = 0; i < kInstances; ++i) {
    TModel* m = LoadModel(model);
    if (!m) return 0;
    if (cppCallbacks) m->UpdateCallback = [](TEntity*) {};
  }
  UpdateWorld(1);  // the first update joins the lists
  const std::clock_t start = std::clock();
  for (int u = 0; u < updates; ++u) UpdateWorld(1);
  const double ns = CpuNs(start) / (double(updates) * kInstances);
  FreeWorld(world);
  return ns;
}

// A model with an empty script Update, against the same model without a
// script whose instances each have an empty C++ update callback.
void ModelScriptUpdate(benchmark::State& state) {
  EnsureWindow();
  const auto dir = std::filesystem::temp_directory_path() / "vt_bench_model_script";
  std::filesystem::create_directories(dir);
  std::string error;
  for (const char* name : {"scripted", "plain"}) {
    vt::gmf::ModelFolderOptions o;
    o.name = name;
    o.levels = 1;
    if (!vt::gmf::WriteModelFolder(dir.string(), o, &error)) state.SkipWithError(error.c_str());
  }
  std::ofstream(dir / "scripted.lua") << "function Update(world) end\n";
  const std::string scripted = (dir / "scripted.gmf").string(), plain = (dir / "plain.gmf").string();
  const double reference = WorldUpdateNsPerInstance(plain, true, 50);
  const double bare = WorldUpdateNsPerInstance(plain, false, 50);
  double lua = 0;
  for (auto _ : state) lua = WorldUpdateNsPerInstance(scripted, false, 50);
  state.counters["lua_update_ns_per_instance"] = lua;
  state.counters["cpp_callback_ns_per_instance"] = reference;
  state.counters["no_update_ns_per_instance"] = bare;
  state.counters["ratio"] = lua / reference;
  std::filesystem::remove_all(dir);
}
BENCHMARK(ModelScriptUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
