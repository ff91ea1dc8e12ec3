// Shared between the renderer's own files only.
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/math.h"

struct TAABB;

class TBuffer;
class TCamera;
class TEntity;
class TLight;
class TShader;
class TTexture;
class TWorld;

int MaxGLTextureSize();
void SetFrameShadowQuality(int q);
int WireFrameEnabled();
int DebugPhysicsEnabled();
// Outlines of the collision shapes of the view's world's bodies.
class TView;
void DrawPhysicsShapes(const TView& view);
int DebugEntitiesEnabled();
int DebugLightsEnabled();
int DebugSceneGraphEnabled();
// The outline of a world-space box in the current colour, with the guide shader.
void DrawBoxOutline(const TAABB& box);
void SetCubeShadowMapsInitial(int on);
void ClearAllQueries();

// Sets the 2D pixel projection and viewport of the buffer (none: empty).
void Set2DProjection(TBuffer* buffer);
// Draws a quad over the whole viewport with texture coordinates 0..1 (0 at the
// bottom), whatever matrices are loaded: vertices are given in clip space.
void DrawFullscreenQuad();
// Loads (once) the depth-copy shader.
TShader* DepthCopyShader();

// Loads the colour writes / depth writes defaults after a pass.
void ResetColorMask();

// Texture units of the lighting pass: G-buffer colour 0, depth, colour 1 and
// colour 2 on 0..3, then these.
constexpr int kShadowUnit = 4;
constexpr int kNoiseUnit = 5;
constexpr int kLightTextureUnit = 6;
constexpr int kGlowUnit = 7;  // G-buffer colour 3, the glow target
constexpr int kInstanceUnit = 10;

// A camera queues at most this many occlusion queries of each list (entities
// with geometry, other entities, groups) per frame; the rest wait a frame.
constexpr size_t kMaxQueuedQueries = 1000;

// Matrix helpers.
// scale (1, 1, -1) times the inverse of the entity matrix.
TMat4 ViewMatrix(const TMat4& entityMatrix);

// Shader state of the camera (and its world's ambient light) for the engine
// uniforms; null: no camera.
void PublishCamera(TCamera* cam, const TWorld* world);
void PublishBuffer(TBuffer* buffer);

// Statistics hooks: every surface draw reports its index count here.
void CountDrawnIndices(int count);
int ShadowPassActive();
void SetShadowPassActive(int on);

// Shared proxy geometry, drawn from client memory: a unit cube centred on
// the origin, a 16-segment unit sphere and a 24-segment cone (apex at the
// origin, base of radius 1 at z = 1).
void DrawProxyCube();
void DrawProxySphere();
void DrawProxyCone();
TShader* QueryShader();

// Switches instanced drawing on or off (off also when the driver lacks it);
// used to compare both paths.
void SetInstancingForTests(int on);

// Pass timing for benchmarks: while on, shadow-map rendering and the cameras'
// occlusion queries are fenced with glFinish and their milliseconds are summed
// per RenderWorld.
void SetPassTiming(int on);
int PassTiming();
double ShadowPassMilliseconds();
void AddShadowPassMilliseconds(double ms);
double QueryPassMilliseconds();
void AddQueryPassMilliseconds(double ms);

// Switches the fixed render state to the engine's defaults (start-up step).
void SetDefaultGLState();

// Checks OpenGL's error flags at the end of a pass. When errors are fatal
// (debug builds, VT_GL_ERRORS_FATAL=1 in the environment, or switched on
// below) an error raises a run-time error naming the pass and the error;
// otherwise it is logged once per pass and error.
void CheckPassGLErrors(const char* pass);
void SetGLErrorsFatal(int on);
int GLErrorsFatal();

// One light-shader variant. Every flag is 0 or 1; the cache holds one shader
// per combination.
struct TLightShaderChoice {
  int kind = 0;     // VT_LIGHT_POINT, VT_LIGHT_DIRECTIONAL or VT_LIGHT_SPOT
  int quality = 0;  // shadow quality, clamped to 0..3
  int specular = 0;
  int lightTexture = 0;
  int writeDepth = 0;
  int cubeShadowMap = 0;
  int inverseSquareFalloff = 0;
  int writeBackground = 0;
  int glow = 0;
};
std::string LightShaderDefines(const TLightShaderChoice& choice);
TShader* LightShader(TLightShaderChoice choice);
TShader* AmbientShader(int glow);

// The renderer's shader and texture caches, released at shutdown
// (RenderModuleShutdown); each is made again on its next use.
void ReleaseLightingCaches();
void ReleaseBatchShaders();
void ReleaseGuideShader();

// The renderer's own drawable kinds (registered first).
struct TDrawKind;
class TView;
TDrawKind MeshDrawKind();
TDrawKind LightDrawKind();
// Draws a light view's queued batches into its shadow map; `clear` empties
// the batches afterwards.
void DrawQueuedShadowBatches(TView& view, bool clear);
