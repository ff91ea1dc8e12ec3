// Renderer start-up, capability queries, global settings and proxy geometry.
#include "engine/render/renderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"

namespace {

// State shared by every accessor in this file. `started` is set once by InitRender and never
// cleared here. The capability fields stay at their defaults until start-up: no shader model 4, no
// instancing, a batch size of 1 and a null query shader. Shadow quality starts at 2. Occlusion
// culling starts on.
struct RenderGlobals {
  int started = 0;
  int shaderModel4 = 0;
  int instancing = 0;
  int drawBuffers2 = 0;
  int conditionalRender = 0;
  int maxBatchSize = 1;
  TShader* queryShader = nullptr;
  int shadowQuality = 2;
  int frameShadowQuality = 0;
  int wireframe = 0;
  int debugPhysics = 0, debugEntities = 0, debugLights = 0, debugSceneGraph = 0;
  int occlusionCulling = 1;
  int vendor = 0;
  bool extensionsRead = false;
  std::string extensions;
  // Commands refused before start-up, each told once.
  std::set<std::string> refusedBeforeStart;
};

// The globals are a function-local static, so they are built on the first call from any accessor.
RenderGlobals& G() {
  static RenderGlobals g;
  return g;
}

// Asks the driver only on the first call and keeps the answer in the caller's `slot`. Later calls
// return that stored value even if the context has changed. A GL context must be current on that
// first call.
int CachedInt(GLenum what, int& slot, bool& known) {
  if (!known) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    slot = v;
    known = true;
  }
  return slot;
}

}  // namespace

// ---- pure helpers -------------------------------------------------------------

int VendorCodeFromString(const std::string& vendor) {
  // The match is on lowercased text, and the nvidia test runs last, so a string naming both
  // vendors gives 1. For example, "ATI Technologies Inc." gives 2. Any other string, including an
  // empty one, gives 3.
  std::string v = vendor;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  int code = 3;
  if (v.find("ati technologies") != std::string::npos) code = 2;
  if (v.find("nvidia") != std::string::npos) code = 1;
  return code;
}

// strtof reads only the leading number, so "1.20 NVIDIA" gives 1.2. Text that does not start with
// a number gives 0, as does null.
float ParseGLSLVersion(const char* text) {
  if (!text) return 0;
  return std::strtof(text, nullptr);
}

// Code 0 maps to an empty string. An unlisted code keeps its number, so 9999 gives
// "GL_UNKNOWN_ERROR 9999".
std::string GLErrorName(int code) {
  switch (code) {
    case 0:
      return "";
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW:
      return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
      return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return "GL_UNKNOWN_ERROR " + std::to_string(code);
  }
}

// Reads a single error flag only. An unlisted code is reported as generic text without its number.
void CheckGLError() {
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return;
  std::string name = GLErrorName(int(e));
  if (name.rfind("GL_UNKNOWN_ERROR", 0) == 0) name = "Unknown OpenGL Error";
  RuntimeError(name);
}

namespace {
// The value is -1 until first asked; after that it is always 0 or 1.
int gGLErrorsFatal = -1;  // -1 until first asked: the build and the environment decide
}  // namespace

// Debug builds always treat errors as fatal. Release builds read the environment once, and only a
// value whose first character is '1' turns errors fatal. SetGLErrorsFatal replaces the cached
// answer, so the environment is not read after that call.
int GLErrorsFatal() {
  if (gGLErrorsFatal < 0) {
#ifndef NDEBUG
    gGLErrorsFatal = 1;
#else
    const char* env = std::getenv("VT_GL_ERRORS_FATAL");
    gGLErrorsFatal = (env && env[0] == '1') ? 1 : 0;
#endif
  }
  return gGLErrorsFatal;
}

void SetGLErrorsFatal(int on) { gGLErrorsFatal = on ? 1 : 0; }

// Only the first error read is named; the errors drained after it are dropped.
void CheckPassGLErrors(const char* pass) {
  const GLenum e = glGetError();
  if (e == GL_NO_ERROR) return;
  // The flags hold at most one error each; read them all so the next pass
  // starts clean.
  while (glGetError() != GL_NO_ERROR) {
  }
  const std::string line = "OpenGL error " + GLErrorName(int(e)) + " in the " + pass + ".";
  if (GLErrorsFatal()) RuntimeError(line);
  // A release build keeps drawing; a pass failing every frame is logged once.
  static std::set<std::string> logged;
  // The set is keyed on the whole message, so the same error in two different passes is logged
  // once for each pass.
  if (logged.insert(line).second) AppLog(line, kLogWarning);
}

// ---- cached driver answers ------------------------------------------------------

int ExtensionSupported(const std::string& name) {
  // The extension list is read on the first call only, then each name is matched as a substring of
  // it. An empty name always returns 1, which InitRender uses to force the read.
  RenderGlobals& g = G();
  if (!g.extensionsRead) {
    g.extensionsRead = true;
    const char* e = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (e) {
      g.extensions = e;
    } else if (glGetStringi) {
      // Core-profile drivers only answer per index.
      GLint n = 0;
      glGetIntegerv(GL_NUM_EXTENSIONS, &n);
      for (GLint i = 0; i < n; ++i) {
        // Each name from the per-index query gets a trailing space, so the joined list searches
        // like the single string.
        g.extensions += reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
        g.extensions += ' ';
      }
    }
  }
  return g.extensions.find(name) != std::string::npos ? 1 : 0;
}

int MaxRenderbufferSize() {
  static int v;
  static bool k = false;
  return CachedInt(GL_MAX_RENDERBUFFER_SIZE_EXT, v, k);
}
int MaxGLTextureSize() {
  static int v;
  static bool k = false;
  return CachedInt(GL_MAX_TEXTURE_SIZE, v, k);
}
// Unlike its neighbours, this asks the driver on every call.
int MaxCubeMapTextureSize() {
  GLint v = 0;
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &v);
  return v;
}
int MaxClipPlanes() {
  static int v;
  static bool k = false;
  return CachedInt(GL_MAX_CLIP_PLANES, v, k);
}
int MaxTextureImageUnits() {
  static int v;
  static bool k = false;
  return CachedInt(GL_MAX_TEXTURE_IMAGE_UNITS, v, k);
}
int MaxColorBuffers() {
  static int v;
  static bool k = false;
  return CachedInt(GL_MAX_COLOR_ATTACHMENTS_EXT, v, k);
}
// -1 means the extension has not been checked yet. The first call stores 0 or 1.
int TextureRectangleSupported() {
  static int v = -1;
  if (v < 0) v = ExtensionSupported("GL_ARB_texture_rectangle");
  return v;
}
int NonPowerOfTwoSupported() {
  static int v = -1;
  if (v < 0) v = ExtensionSupported("GL_ARB_texture_non_power_of_two");
  return v;
}

// These return what InitRender stored. Before start-up they give the defaults from RenderGlobals.
int ShaderModel4() { return G().shaderModel4; }
int GetShaderModel() { return G().shaderModel4 ? 4 : 3; }
int GetGraphicsVendor() {
  RenderGlobals& g = G();
  if (!g.vendor) {
    const char* v = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    g.vendor = VendorCodeFromString(v ? v : "");
  }
  return g.vendor;
}
int InstancingSupported() { return G().instancing; }
int DrawBuffers2Supported() { return G().drawBuffers2; }
int MaxBatchSize() { return G().maxBatchSize; }
TShader* QueryShader() { return G().queryShader; }

// Instancing can only be turned on where the extension exists. The batch size and the shader
// environment are updated the same way InitRender sets them.
void SetInstancingForTests(int on) {
  RenderGlobals& g = G();
  g.instancing = on && ExtensionSupported("GL_ARB_draw_instanced");
  g.maxBatchSize = g.instancing ? 1024 : 1;
  ShaderEnvironment().instancing = g.instancing != 0;
  ShaderEnvironment().maxPassSize = g.maxBatchSize;
}

namespace {
int gPassTiming = 0;
double gShadowMs = 0;
double gQueryMs = 0;
}  // namespace
void SetPassTiming(int on) { gPassTiming = on; }
int PassTiming() { return gPassTiming; }
double ShadowPassMilliseconds() { return gShadowMs; }
// A negative value resets the total instead of adding to it. For example, adding 3 then 2 gives 5,
// and then adding -1 gives 0.
void AddShadowPassMilliseconds(double ms) { gShadowMs = ms < 0 ? 0 : gShadowMs + ms; }
double QueryPassMilliseconds() { return gQueryMs; }
void AddQueryPassMilliseconds(double ms) { gQueryMs = ms < 0 ? 0 : gQueryMs + ms; }

// ---- settings --------------------------------------------------------------------

void SetShadowQuality(int quality) { G().shadowQuality = (quality >= 1 && quality <= 3) ? quality : 0; }
int GetShadowQuality() { return G().shadowQuality; }
int FrameShadowQuality() { return G().frameShadowQuality; }
void SetFrameShadowQuality(int q) { G().frameShadowQuality = q; }
void WireFrame(int mode) { G().wireframe = mode; }
int WireFrameEnabled() { return G().wireframe; }
void DebugPhysics(int mode) { G().debugPhysics = mode; }
void DebugEntities(int mode) { G().debugEntities = mode; }
void DebugLights(int mode) { G().debugLights = mode; }
void DebugSceneGraph(int mode) { G().debugSceneGraph = mode; }
int DebugPhysicsEnabled() { return G().debugPhysics; }
int DebugEntitiesEnabled() { return G().debugEntities; }
int DebugLightsEnabled() { return G().debugLights; }
int DebugSceneGraphEnabled() { return G().debugSceneGraph; }

// Setting the current mode again keeps the existing results. A change clears the current world's
// queried entities one by one, then empties both query tables.
void OcclusionCulling(int mode) {
  RenderGlobals& g = G();
  if (mode == g.occlusionCulling) return;
  g.occlusionCulling = mode;
  // Results gathered under the other setting are stale.
  if (TWorld* w = CurrentWorld()) {
    for (auto* l = w->queriedentities.FirstLink(); l; l = l->next) EntityClearQueries(l->value, nullptr);
  }
  ClearAllQueries();
}
int OcclusionCullingEnabled() { return G().occlusionCulling; }

// The counters hold indices, so the count is divided by 3 to give triangles, and the remainder is
// dropped. For example, 3601 indices return 1200. Reading a counter resets it to zero. Any mode
// other than 0 or 1 returns 0 and resets nothing.
int TrisRendered(int mode) {
  TSurfaceDrawStats& s = SurfaceDrawStats();
  if (mode == 0) {
    int r = int(s.mainCount / 3);
    s.mainCount = 0;
    return r;
  }
  if (mode == 1) {
    int r = int(s.shadowCount / 3);
    s.shadowCount = 0;
    return r;
  }
  return 0;
}

// The count goes to the shadow or the main counter, depending on the flag SetShadowPassActive last
// set.
void CountDrawnIndices(int count) {
  TSurfaceDrawStats& s = SurfaceDrawStats();
  if (s.shadowPass)
    s.shadowCount += count;
  else
    s.mainCount += count;
}
int ShadowPassActive() { return SurfaceDrawStats().shadowPass ? 1 : 0; }
void SetShadowPassActive(int on) { SurfaceDrawStats().shadowPass = on != 0; }

// ---- start-up --------------------------------------------------------------------

void SetDefaultGLState() {
  // Front faces are clockwise. The occlusion pass depends on this winding staying set when it
  // culls back faces of the proxies.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glAlphaFunc(GL_GREATER, 0.5f);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
}

int RenderStarted() { return G().started; }

// The warning is logged once per command name, however often that command is refused.
bool RendererReady(const char* command) {
  RenderGlobals& g = G();
  if (g.started) return true;
  if (g.refusedBeforeStart.insert(command).second)
    AppLog(std::string(command) + " needs the renderer, which the first world starts: call CreateWorld first.",
           kLogWarning);
  return false;
}

// Returns an empty string when nothing is missing; otherwise each missing item starts with a
// newline. GL_ARB_framebuffer_object satisfies both the framebuffer and blit checks. For example,
// 8 units with every extension present gives only the texture-unit line, ending "(this device has
// 8)".
std::string MissingRenderFeatures(int textureUnits, const std::string& extensions) {
  auto has = [&](const char* name) { return extensions.find(name) != std::string::npos; };
  std::string missing;
  if (textureUnits < 16)
    missing += "\n- at least 16 texture image units (this device has " + std::to_string(textureUnits) + ")";
  if (!has("GL_EXT_framebuffer_object") && !has("GL_ARB_framebuffer_object"))
    missing += "\n- framebuffer objects (GL_EXT_framebuffer_object)";
  if (!has("GL_EXT_framebuffer_blit") && !has("GL_ARB_framebuffer_object"))
    missing += "\n- framebuffer blits (GL_EXT_framebuffer_blit)";
  if (!has("GL_ARB_occlusion_query")) missing += "\n- occlusion queries (GL_ARB_occlusion_query)";
  return missing;
}

// `started` is set first, so a repeated or nested call returns at once. Every problem found during
// start-up is reported through AppLog, and the steps after it still run.
void InitRender() {
  RenderGlobals& g = G();
  if (g.started) return;
  g.started = 1;
  Print("Vantrel Engine 2.3");
  Print("Initializing Renderer...");
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  if (err != GLEW_OK && err != 4 /* GLEW_ERROR_NO_GLX_DISPLAY under EGL */) {
    AppLog(std::string("Failed to initialize the OpenGL extension loader: ") +
               reinterpret_cast<const char*>(glewGetErrorString(err)),
           kLogError);
  }
  glGetError();  // glewInit may leave GL_INVALID_ENUM behind on core contexts
  auto str = [](GLenum e) {
    const char* s = reinterpret_cast<const char*>(glGetString(e));
    return std::string(s ? s : "");
  };
  Print("OpenGL Version: " + str(GL_VERSION));
  std::string glsl = str(GL_SHADING_LANGUAGE_VERSION);
  Print("GLSL Version: " + glsl);
  Print("Render device: " + str(GL_RENDERER));
  Print("Vendor: " + str(GL_VENDOR));
  // An empty version string parses to 0, so it also triggers this message.
  if (ParseGLSLVersion(glsl.c_str()) < 1.2f)
    AppLog(
        "GLSL 1.20 is not supported.  Please update your graphics drivers or replace your hardware. "
        "LIBGL_ALWAYS_SOFTWARE=1 in the environment selects Mesa's software renderer, which has it.",
        kLogError);

  SetDefaultGLState();

  // These three flags must be set before MaxBatchSize and the shader environment are filled below.
  g.shaderModel4 = ExtensionSupported("GL_EXT_gpu_shader4");
  g.instancing = ExtensionSupported("GL_ARB_draw_instanced");
  g.drawBuffers2 = ExtensionSupported("GL_EXT_draw_buffers2");
  Print("DrawBuffers2 supported: " + std::to_string(g.drawBuffers2));

  // A device that lacks what every frame needs stops here with a clear
  // message instead of failing half-way through the first frame.
  int units = MaxTextureImageUnits();
  ExtensionSupported("");  // reads the extension string once
  // The cached list is read straight from the globals because the call above has just filled it.
  std::string missing = MissingRenderFeatures(units, G().extensions);
  if (!missing.empty())
    AppLog("The graphics device cannot run this program. It lacks:" + missing +
               "\nLIBGL_ALWAYS_SOFTWARE=1 in the environment selects Mesa's software renderer, which has all of it.",
           kLogError);

  Print(std::to_string(units) + " texture units supported.");
  g.maxBatchSize = g.instancing ? 1024 : 1;
  Print("GPU instancing supported: " + std::to_string(g.instancing));
  if (g.instancing) Print("Max batch size: " + std::to_string(g.maxBatchSize));
  Print("Shader model 4.0 supported: " + std::to_string(g.shaderModel4));
  Print("Conditional render supported: " + std::to_string(g.conditionalRender));

  // What the shader prefix and texture code read from us.
  TShaderEnvironment& env = ShaderEnvironment();
  env.maxPassSize = g.maxBatchSize;
  env.instancing = g.instancing != 0;
  env.shaderModel4 = g.shaderModel4 != 0;
  TextureCaps().vendor = GetGraphicsVendor();
  TextureCaps().shaderModel = GetShaderModel();
  SetCubeShadowMapsInitial(g.shaderModel4);

  // A shader that loaded but has compiled == 0 gets one compile attempt. Any other compile state
  // is not retried, and the failure is logged.
  g.queryShader = LoadShader("abstract::query.vert", "", "", 120);
  if (!g.queryShader || !g.queryShader->reference || g.queryShader->reference->compiled != 1) {
    if (g.queryShader && g.queryShader->reference && g.queryShader->reference->compiled == 0)
      g.queryShader->reference->Compile();
    if (!g.queryShader || !g.queryShader->reference || g.queryShader->reference->compiled != 1)
      AppLog("Failed to load occlusion query shader.", kLogError);
  }
  g.queryShader->AddRef();
  // The pushed projection matrix stays on the stack after start-up returns.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  SetBuffer(BackBuffer());
}

// ---- proxy geometry ----------------------------------------------------------------

namespace {
// Vertices and indices live in client memory. Draw unbinds both buffer objects so the pointers are
// read as client arrays, and it adds the index count to the triangle statistics.
struct Proxy {
  std::vector<float> v;
  std::vector<unsigned short> i;
  void Draw() const {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.data());
    glDrawElements(GL_TRIANGLES, GLsizei(i.size()), GL_UNSIGNED_SHORT, i.data());
    glDisableClientState(GL_VERTEX_ARRAY);
    CountDrawnIndices(int(i.size()));
  }
};

// A unit cube centred on the origin, where bits 0, 1 and 2 of the vertex number choose the sign of
// x, y and z. For example, vertex 5 is (0.5, -0.5, 0.5). The cube has 12 triangles (36 indices).
const Proxy& CubeProxy() {
  static Proxy p = [] {
    Proxy c;
    for (int k = 0; k < 8; ++k) {
      c.v.push_back((k & 1) ? 0.5f : -0.5f);
      c.v.push_back((k & 2) ? 0.5f : -0.5f);
      c.v.push_back((k & 4) ? 0.5f : -0.5f);
    }
    const unsigned short f[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    c.i.assign(std::begin(f), std::end(f));
    return c;
  }();
  return p;
}

// Unit sphere circumscribing: radius chosen so that the flat facets still
// enclose the unit sphere (the volume must not cut the light's range).
const Proxy& SphereProxy() {
  // With 16 segments and 8 rings, grow = 1 / (cos(pi/16) · cos(pi/16)), about 1.0396. This is the
  // roughly 4% reach past the range that the occlusion code allows for.
  static Proxy p = [] {
    Proxy s;
    const int seg = 16, rings = 8;
    const float grow = 1.0f / (std::cos(kPi / seg) * std::cos(kPi / (2 * rings)));
    // There are 9 rings of 17 vertices each (153 in all). The first and last column of each ring
    // sit at the same place, so the seam closes without wrapping indices.
    for (int r = 0; r <= rings; ++r) {
      float phi = kPi * r / rings;
      for (int k = 0; k <= seg; ++k) {
        float th = 2 * kPi * k / seg;
        s.v.push_back(grow * std::sin(phi) * std::cos(th));
        s.v.push_back(grow * std::cos(phi));
        s.v.push_back(grow * std::sin(phi) * std::sin(th));
      }
    }
    for (int r = 0; r < rings; ++r)
      for (int k = 0; k < seg; ++k) {
        // `a` is vertex k in ring r, `c` is the same column in ring r+1, and `b` and `d` are their
        // right-hand neighbours. Each quad is split into two triangles, giving 768 indices in all.
        unsigned short a = r * (seg + 1) + k, b = a + 1, c = a + seg + 1, d = c + 1;
        s.i.insert(s.i.end(), {a, b, c, b, d, c});
      }
    return s;
  }();
  return p;
}

// The apex is vertex 0 at the origin, and the base centre is vertex 1 at (0, 0, 1). The 24 rim
// vertices lie at z = 1, scaled by 1/cos(pi/24), about 1.0086, so the flat sides enclose the unit
// circle.
const Proxy& ConeProxy() {
  static Proxy p = [] {
    Proxy c;
    const int seg = 24;
    const float grow = 1.0f / std::cos(kPi / seg);
    c.v.insert(c.v.end(), {0, 0, 0});
    c.v.insert(c.v.end(), {0, 0, 1});
    for (int k = 0; k < seg; ++k) {
      float th = 2 * kPi * k / seg;
      c.v.push_back(grow * std::cos(th));
      c.v.push_back(grow * std::sin(th));
      c.v.push_back(1);
    }
    for (int k = 0; k < seg; ++k) {
      // The modulo joins the last rim vertex back to the first. Each segment adds one side
      // triangle and one base triangle, giving 48 triangles in all.
      unsigned short a = 2 + k, b = 2 + (k + 1) % seg;
      c.i.insert(c.i.end(), {0, b, a, 1, a, b});
    }
    return c;
  }();
  return p;
}
}  // namespace

// Each proxy is built on its first draw and reused after that. Drawing needs a current GL context.
void DrawProxyCube() { CubeProxy().Draw(); }
void DrawProxySphere() { SphereProxy().Draw(); }
void DrawProxyCone() { ConeProxy().Draw(); }
