// Skinned characters: 100 instances of one model of 40 bones in a chain and
// 5,120 triangles (a tube of 8 sides, 8 rings per bone), with a 30-frame
// bend, in a 10 x 10 grid under one directional light with shadows.
// - Animate: one Animate per character (sampling, matrices, skinning slots),
//   against the same work in plain C++ over flat arrays.
// - Frame: every character animated, then RenderWorld and RenderLights,
//   against the same scene drawn by hand in plain OpenGL (bench/anim/
//   plain_skinned.cpp): the characters posed on the CPU, skinned in the
//   vertex shader with the same four weighted bones per vertex, and the same
//   passes, every shadow cascade redrawn as the engine must for moving
//   casters.
// The ratios are printed at the end.
// Run under a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" bench_anim
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/anim/plain_skinned.h"
#include "bench/common/frame_bench.h"
#include "bench/common/modules.h"
#include "engine/anim/animation.h"
#include "engine/anim/module.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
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
#include "tools/gmf/rig.h"

namespace {

constexpr int kCharacters = 100, kBones = 40, kFrames = 30;

float Bend(int bone, int frame) {
  return bone == 0 ? 0.0f : 4.0f * std::sin(6.2831853f * float(frame) / float(kFrames - 1) + 0.2f * float(bone));
}

vt::gmf::RigShape Shape() {
  vt::gmf::RigShape shape;
  shape.bones = kBones;
  shape.boneLength = 0.1f;
  shape.halfWidth = 0.05f;
  shape.ringsPerBone = 8;
  shape.sides = 8;
  shape.frames = kFrames;
  shape.bend = Bend;
  return shape;
}

struct Scene {
  TWorld* world = nullptr;
  TCamera* cam = nullptr;
  TDirectionalLight* sun = nullptr;
  TBuffer* gbuffer = nullptr;
  std::vector<TMesh*> characters;
  float frame = 0;
};

Scene& TheScene() {
  static Scene s;
  if (s.world) return s;
  s.world = CreateWorld();
  s.gbuffer = CreateBuffer(1024, 768, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
  s.cam = CreateCamera(nullptr);
  PositionEntity(s.cam, {0, 8, -22}, 1);
  RotateEntity(s.cam, {20, 0, 0}, 1);
  s.sun = CreateDirectionalLight(nullptr);
  RotateEntity(s.sun, {60, 30, 0}, 1);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vt_bench_anim_" + std::to_string(getpid()) + ".gmf")).string();
  std::string err;
  if (!vt::gmf::WriteFile(vt::gmf::BuildBentTube(Shape()), path, &err)) std::fprintf(stderr, "%s\n", err.c_str());
  for (int i = 0; i < kCharacters; ++i) {
    TMesh* m = LoadMesh(path);
    PositionEntity(m, {float(i % 10) * 2 - 9, 0, float(i / 10) * 2 - 9}, 1);
    s.characters.push_back(m);
  }
  std::filesystem::remove(path);
  return s;
}

void AnimateAll(Scene& s) {
  s.frame = std::fmod(s.frame + 0.37f, float(kFrames - 1));
  for (size_t i = 0; i < s.characters.size(); ++i) Animate(s.characters[i], s.frame + 0.1f * float(i));
}

void BM_Animate_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) AnimateAll(s);
  state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_Animate_Engine)->Unit(benchmark::kMicrosecond);

// The same work per character over flat arrays: sample each bone's two keys
// (lerp, slerp), build its local matrix, chain it to its parent, multiply by
// the inverse bind pose and store the 16 floats.
void BM_Animate_Reference(benchmark::State& state) {
  struct Character {
    std::vector<float> keys;  // bone-major: frames x 7
    std::vector<TMat4> inverseBind, global;
    std::vector<float> skin;
  };
  std::vector<Character> chars(kCharacters);
  const vt::gmf::RigShape shape = Shape();
  for (Character& c : chars) {
    for (int b = 0; b < kBones; ++b) {
      for (int f = 0; f < kFrames; ++f) {
        const float half = shape.bend(b, f) * kDegToRad / 2;
        c.keys.insert(c.keys.end(), {0, b ? shape.boneLength : 0, 0, 0, 0, std::sin(half), std::cos(half)});
      }
      c.inverseBind.push_back(TMat4::FromTranslation({0, -shape.boneLength * float(b), 0}));
    }
    c.global.resize(kBones);
    c.skin.resize(size_t(kBones) * 16);
  }
  float frame = 0;
  for (auto _ : state) {
    frame = std::fmod(frame + 0.37f, float(kFrames - 1));
    for (size_t i = 0; i < chars.size(); ++i) {
      Character& c = chars[i];
      const float f = std::fmod(frame + 0.1f * float(i), float(kFrames - 1));
      const int i0 = int(f), i1 = (i0 + 1) % kFrames;
      const float t = f - float(i0);
      for (int b = 0; b < kBones; ++b) {
        const float* k0 = &c.keys[(size_t(b) * kFrames + size_t(i0)) * 7];
        const float* k1 = &c.keys[(size_t(b) * kFrames + size_t(i1)) * 7];
        const TVec3 p{k0[0] + (k1[0] - k0[0]) * t, k0[1] + (k1[1] - k0[1]) * t, k0[2] + (k1[2] - k0[2]) * t};
        const TQuat q = TQuat{k0[3], k0[4], k0[5], k0[6]}.Slerp(TQuat{k1[3], k1[4], k1[5], k1[6]}, t);
        const TMat4 local = TMat4::FromTransRotScale(p, q, {1, 1, 1});
        c.global[size_t(b)] = b ? c.global[size_t(b) - 1].Times(local) : local;
        const TMat4 skin = c.global[size_t(b)].Times(c.inverseBind[size_t(b)]);
        std::copy_n(skin.Pointer(), 16, &c.skin[size_t(b) * 16]);
      }
      benchmark::DoNotOptimize(c.skin.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_Animate_Reference)->Unit(benchmark::kMicrosecond);

void DrawFrame(Scene& s) {
  SetBuffer(s.gbuffer);
  RenderWorld(0);
  SetBuffer(BackBuffer());
  RenderLights(s.gbuffer);
  glFinish();
}

void BM_Frame_Engine(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    AnimateAll(s);
    DrawFrame(s);
  }
}
BENCHMARK(BM_Frame_Engine)->Unit(benchmark::kMillisecond);

// The same characters, camera, light and cascades in plain OpenGL, posed and
// skinned every frame.
void BM_Frame_Reference(benchmark::State& state) {
  Scene& s = TheScene();
  static const vt::gmf::Node tube = vt::gmf::BuildBentTube(Shape());
  TPlainSkinnedSetup setup;
  setup.surface = &tube.surfaces[0];
  for (TMesh* m : s.characters) setup.positions.push_back(EntityPosition(m, 1));
  setup.bones = kBones;
  setup.frames = kFrames;
  setup.boneLength = Shape().boneLength;
  setup.bend = Bend;
  setup.eye = EntityPosition(s.cam, 1);
  setup.forward = s.cam->mat.K().Normalize();
  setup.toLight = s.sun->mat.K().Normalize() * -1.0f;
  setup.zoom = s.cam->zoom;
  for (int c = 0; c < 3; ++c) setup.cascades[c] = s.sun->GetShadowDistance(c);
  setup.shadowMapSize = s.sun->GetShadowmapSize();
  TPlainSkinnedScene plain(setup);
  float frame = 0;
  for (auto _ : state) {
    frame = std::fmod(frame + 0.37f, float(kFrames - 1));
    plain.Frame(frame);
  }
}
BENCHMARK(BM_Frame_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  StartAssetModules();
  AnimModuleInit();
  RenderModuleInit();
  if (!OpenBenchWindow()) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double perCharacter = reporter.times["BM_Animate_Engine"] / kCharacters;
  std::fprintf(stderr, "Animate per character: %.2f us\n", perCharacter);
  reporter.PrintRatios({"BM_Animate", "BM_Frame"});
  return 0;
}
