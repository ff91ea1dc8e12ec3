// Frame benchmark of the deferred renderer through the command layer, on a
// fixed scene: window 1024 x 768, a 1280 x 1024 G-buffer composed into it,
// a 200 x 200 floor, 100 UV spheres (32 segments, 32 rings, 2048 triangles)
// on a 10 x 10 grid, one directional light with three 1024 x 1024 shadow
// stages (30, 60, 180) and four point lights of range 40, ambient 0.4.
// Prints the median frame time over 300 frames after 50 warm-up frames (or
// the number of frames given as the argument, after a sixth of it), the split
// per pass, draw calls and triangles per frame, and the fragments the G-buffer
// pass shades on both sides. The plain-OpenGL yardstick's frames alternate
// with the engine's in short blocks, and ratios are medians over neighbouring
// blocks. A third side, the engine drawing the G-buffer with the yardstick's
// fragment shader, separates the engine's own cost from the shading it must
// do.
// Run under a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24" bench_render_frame
#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/fragment_count.h"
#include "bench/render/plain_gl.h"
#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/module.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/core/clock.h"
#include "engine/core/module.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/module.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/module.h"
#include "engine/render/renderer.h"
#include "engine/scene/entity.h"
#include "engine/scene/module.h"
#include "engine/scene/world.h"

namespace {

// UV sphere: `seg` segments around, `rings` rings, two triangles per quad
// (those at the poles are degenerate), so 2 x seg x rings triangles.
TMesh* UVSphere(float radius, int seg, int rings) {
  TMesh* m = CreateMesh(nullptr);
  TSurface* s = m->AddSurface(nullptr);
  for (int r = 0; r <= rings; ++r) {
    const float phi = kPi * r / rings;
    for (int k = 0; k <= seg; ++k) {
      const float th = 2 * kPi * k / seg;
      const TVec3 n{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      const TVec2 uv{float(k) / seg, float(r) / rings};
      s->AddVertex(n * radius, &n, &uv);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int k = 0; k < seg; ++k) {
      const int a = r * (seg + 1) + k, b = a + 1, c = a + seg + 1, d = c + 1;
      s->AddTriangle(a, b, c);
      s->AddTriangle(b, d, c);
    }
  m->UpdateMesh();
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frameCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int warmup = argc > 1 ? std::max(2, frameCount / 6) : 50;
  CoreModuleInit();
  PhysicsModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  RenderModuleInit();
  SetSoundLibraryCheckOverride([] { return true; });
  if (!OpenWindow(1024, 768, 0, 60, std::getenv("VT_BENCH_VISIBLE") ? 0 : kWindowHidden)) {
    std::fprintf(stderr, "No window (run under a display).\n");
    return 1;
  }
  const char* data = std::getenv("VT_DATA_DIR");
  RegisterAbstractPath(data ? data : AppDir());
  TWorld* world = CreateWorld();
  if (!world) return 1;

  TBuffer* gbuffer = CreateBuffer(1280, 1024, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
  SetShadowQuality(1);
  TCamera* cam = CreateCamera(nullptr);
  PositionEntity(cam, {0, 70, -60}, 1);
  PointEntity(cam, CreatePivot(nullptr), 3, 1, 0);
  CameraZoom(cam, 1.299f);
  CameraRange(cam, 1, 1000);
  CameraClearColor(cam, {0.2f, 0.2f, 0.2f, 1});

  TMesh* floor = CreatePlane(nullptr);
  ScaleEntity(floor, {100, 1, 100});
  TMesh* sphere = UVSphere(4, 32, 32);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      TEntity* c = CopyEntity(sphere, 1);
      PositionEntity(c, {(i - 4.5f) * 15, 4, (j - 4.5f) * 15}, 1);
    }
  HideEntity(sphere);

  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  AlignToVector(sun, {-1, -1, -1}, 3, 1, 0);
  SetShadowmapSize(sun, 1024);
  SetShadowDistance(sun, 30, 0);
  SetShadowDistance(sun, 60, 1);
  SetShadowDistance(sun, 180, 2);
  EntityColor(sun, {0.6f, 0.6f, 0.6f, 1});
  for (int sx = -1; sx <= 1; sx += 2)
    for (int sz = -1; sz <= 1; sz += 2) {
      TPointLight* p = CreatePointLight(40, nullptr);
      PositionEntity(p, {30.0f * sx, 10, 30.0f * sz}, 1);
      EntityColor(p, {0.5f, 0.45f, 0.4f, 1});
    }
  AmbientLight({0.4f, 0.4f, 0.4f});

  auto engineFrame = [&](bool present) {
    SetBuffer(gbuffer);
    RenderWorld(0);
    SetBuffer(BackBuffer());
    RenderLights(gbuffer);
    if (present) Flip(0);
  };
  // The yardstick in the same context. Its frames alternate with the
  // engine's, so that both sides meet the same load on a shared machine.
  SetShader(nullptr);
  TPlainGLScene plain;
  auto flip = [] { Flip(0); };
  auto plainFrame = [&](bool fenced, TFragmentCount* count = nullptr) {
    SetShader(nullptr);  // the engine's record of the bound program goes stale
    const PlainGLFrame f = plain.Frame(fenced, flip, count);
    SetBuffer(BackBuffer());
    return f;
  };

  for (int i = 0; i < warmup; ++i) {
    engineFrame(true);
    plainFrame(false);
  }
  glFinish();

  // Drawing the yardstick in between must not change the engine's picture.
  auto readBack = [] {
    std::vector<unsigned char> px(1024 * 768 * 4);
    glReadPixels(0, 0, 1024, 768, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  };
  engineFrame(false);
  const std::vector<unsigned char> afterEngine = readBack();
  Flip(0);
  plainFrame(false);
  engineFrame(false);
  const std::vector<unsigned char> afterPlain = readBack();
  Flip(0);
  long differing = 0;
  for (size_t i = 0; i < afterEngine.size(); ++i) differing += afterEngine[i] != afterPlain[i];

  // Whole frames, as the game runs them (one fence per frame for the clock),
  // in blocks that alternate between the sides: long enough for a side's
  // caches to warm up again after the other's (the first frames of a block
  // are not counted), short enough to follow the machine's drift. Ratios are
  // medians over neighbouring blocks.
  constexpr int kBlock = 8, kSettle = 2, kCounted = kBlock - kSettle;
  auto inBlock = [&](auto&& step) {
    for (int i = 0; i < kBlock; ++i) step(i >= kSettle);  // step(counted)
  };
  std::vector<double> frames, plainFrames, frameRatios;
  int drawCalls = 0, plainDrawCalls = 0;
  long long tris = 0;
  TrisRendered(0);
  TrisRendered(1);
  for (int block = 0; block < std::max(2, (frameCount + kCounted - 1) / kCounted); ++block) {
    std::vector<double> engineBlock, plainBlock;
    inBlock([&](bool counted) {
      THighResTimer t;
      t.Start();
      engineFrame(true);
      glFinish();
      if (counted) engineBlock.push_back(t.Stop());
      drawCalls = world->BatchPassesDrawn + world->LightsDrawn + 1;  // + the depth copy
      tris = TrisRendered(0) + TrisRendered(1);
    });
    inBlock([&](bool counted) {
      const PlainGLFrame p = plainFrame(false);
      if (counted) plainBlock.push_back(p.frameMs);
      plainDrawCalls = p.drawCalls;
    });
    frames.insert(frames.end(), engineBlock.begin(), engineBlock.end());
    plainFrames.insert(plainFrames.end(), plainBlock.begin(), plainBlock.end());
    frameRatios.push_back(Median(engineBlock) / Median(plainBlock));
  }

  // The G-buffer pass's fragments: shaded with its occlusion queries, then
  // shaded and passing the depth test in a frame without them (the yardstick
  // issues none, and the counter of passing samples cannot nest in theirs).
  TFragmentCount withQueries, gbufferCount, plainCount;
  auto countedFrame = [&](TFragmentCount& count, bool countPassed) {
    SetBuffer(gbuffer);
    count.Begin(countPassed);
    RenderWorld(0);
    count.End();
    SetBuffer(BackBuffer());
    RenderLights(gbuffer);
    Flip(0);
  };
  countedFrame(withQueries, false);
  OcclusionCulling(0);
  countedFrame(gbufferCount, true);
  OcclusionCulling(1);
  plainFrame(false, &plainCount);

  // The engine again with the yardstick's G-buffer shading (a constant
  // albedo, no back-face normal flip, no outputs without an attachment) and
  // otherwise its own path: the G-buffer ratio of this side shows what the
  // engine adds around the shading, the difference to the shipped side what
  // the shading the engine must do costs.
  const std::string yardstickFS =
      (std::filesystem::temp_directory_path() / ("vt_bench_gbuffer_" + std::to_string(getpid()) + ".frag")).string();
  {
    std::ofstream f(yardstickFS);
    f << "varying vec3 vt_normal;\n"
         "void main() {\n"
         "  gl_FragData[0] = vec4(0.8, 0.8, 0.8, 1.0);\n"
         "  gl_FragData[1] = vec4(normalize(vt_normal) * 0.5 + 0.5, 1.0);\n"
         "}\n";
  }
  TMaterial* yardstickShading = CreateMaterial();
  yardstickShading->AddRef();  // held here: painting back to no material drops the surfaces' hold
  if (TShader* sh = LoadShader("abstract::mesh.vert", yardstickFS, "", 120)) SetMaterialShader(yardstickShading, sh);
  std::remove(yardstickFS.c_str());
  auto paintScene = [&](TMaterial* m) {
    PaintEntity(floor, m);
    PaintEntity(sphere, m);  // its copies share its surface
  };

  // The split per pass, with fences between the passes, in alternating
  // blocks as well.
  SetPassTiming(1);
  std::vector<double> shadows, gbuf, queries, lighting, plainShadows, plainGbuf, plainLighting;
  std::vector<double> gbufRatios, gbufQueryRatios, lightingRatios, yardstickShadingRatios, fencedFrameRatios;
  struct TEnginePasses {
    std::vector<double> gbuf, gbufQueries, lighting, frame;
  };
  auto timedEngineFrame = [&](bool counted, TEnginePasses& out) {
    THighResTimer t;
    glFinish();
    t.Start();
    SetBuffer(gbuffer);
    RenderWorld(0);
    glFinish();
    const double worldMs = t.Stop();
    t.Start();
    SetBuffer(BackBuffer());
    RenderLights(gbuffer);
    glFinish();
    const double lightingMs = t.Stop();
    t.Start();
    Flip(0);
    glFinish();
    const double flipMs = t.Stop();
    if (!counted) return;
    out.frame.push_back(worldMs + lightingMs + flipMs);
    out.lighting.push_back(lightingMs);
    out.gbuf.push_back(worldMs - ShadowPassMilliseconds() - QueryPassMilliseconds());
    out.gbufQueries.push_back(worldMs - ShadowPassMilliseconds());
  };
  for (int block = 0; block < std::max(2, frameCount / 3 / kCounted); ++block) {
    TEnginePasses e, y;
    std::vector<double> pGbuf, pLighting, pFrame;
    inBlock([&](bool counted) {
      timedEngineFrame(counted, e);
      if (!counted) return;
      shadows.push_back(ShadowPassMilliseconds());
      queries.push_back(QueryPassMilliseconds());
    });
    inBlock([&](bool counted) {
      const PlainGLFrame p = plainFrame(true);
      if (!counted) return;
      plainShadows.push_back(p.shadowMs);
      pGbuf.push_back(p.gbufferMs);
      pLighting.push_back(p.lightingMs);
      pFrame.push_back(p.frameMs);
    });
    paintScene(yardstickShading);
    inBlock([&](bool counted) { timedEngineFrame(counted, y); });
    paintScene(nullptr);
    gbuf.insert(gbuf.end(), e.gbuf.begin(), e.gbuf.end());
    lighting.insert(lighting.end(), e.lighting.begin(), e.lighting.end());
    plainGbuf.insert(plainGbuf.end(), pGbuf.begin(), pGbuf.end());
    plainLighting.insert(plainLighting.end(), pLighting.begin(), pLighting.end());
    gbufRatios.push_back(Median(e.gbuf) / Median(pGbuf));
    gbufQueryRatios.push_back(Median(e.gbufQueries) / Median(pGbuf));
    lightingRatios.push_back(Median(e.lighting) / Median(pLighting));
    yardstickShadingRatios.push_back(Median(y.gbuf) / Median(pGbuf));
    fencedFrameRatios.push_back(Median(e.frame) / Median(pFrame));
  }
  SetPassTiming(0);

  std::printf("frame: median %.1f ms over %zu frames (after %d warm-up frames)\n", Median(frames), frames.size(),
              warmup);
  std::printf(
      "passes: shadow maps %.1f ms, G-buffer %.1f ms, occlusion queries %.1f ms, lighting %.1f ms (medians, fenced)\n",
      Median(shadows), Median(gbuf), Median(queries), Median(lighting));
  std::printf("per frame: %d draw calls, %lld triangles (scene and shadow maps), %d meshes drawn\n", drawCalls, tris,
              world->MeshesDrawn);
  std::printf(
      "plain OpenGL, same passes, its frames alternating with the engine's: median %.1f ms (shadow maps %.1f, "
      "G-buffer %.1f, lighting %.1f), %d draw calls\n",
      Median(plainFrames), Median(plainShadows), Median(plainGbuf), Median(plainLighting), plainDrawCalls);
  std::printf(
      "G-buffer fragments shaded / passing the depth test: engine %llu / %llu (%llu shaded with its occlusion "
      "queries), plain OpenGL %llu / %llu\n",
      static_cast<unsigned long long>(gbufferCount.shaded), static_cast<unsigned long long>(gbufferCount.passed),
      static_cast<unsigned long long>(withQueries.shaded), static_cast<unsigned long long>(plainCount.shaded),
      static_cast<unsigned long long>(plainCount.passed));
  if (differing) std::printf("warning: the engine's frame changed after a plain-OpenGL frame (%ld bytes)\n", differing);
  // Medians of the ratios of neighbouring blocks: drift in the machine's
  // speed between the blocks cancels out.
  std::printf("engine / plain OpenGL: %.2f\n", Median(frameRatios));
  // With every pass waiting for the one before, neither side's drawing
  // overlaps its next pass's commands; a software renderer on few cores can
  // lose more to that overlap on one side than on the other.
  std::printf("engine / plain OpenGL, frames fenced after every pass: %.2f\n", Median(fencedFrameRatios));
  std::printf(
      "engine / plain OpenGL by pass: G-buffer %.2f (%.2f with the occlusion queries, which plain OpenGL does not "
      "issue), lighting %.2f; shadow maps %.1f against %.1f ms (the engine keeps still cascades)\n",
      Median(gbufRatios), Median(gbufQueryRatios), Median(lightingRatios), Median(shadows), Median(plainShadows));
  std::printf(
      "engine / plain OpenGL, G-buffer with the yardstick's shading (constant albedo, no back-face flip): %.2f\n",
      Median(yardstickShadingRatios));
  return 0;
}
