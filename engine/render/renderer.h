// Renderer start-up, capability queries and the global render settings.
#pragma once

#include <string>

#include "engine/core/math.h"

class TBuffer;
class TWorld;
class TShader;
class TSurface;

// Vendor codes returned by GetGraphicsVendor.
enum { VT_VENDOR_NVIDIA = 1, VT_VENDOR_ATI = 2, VT_VENDOR_OTHER = 3 };

// Runs once, from the first world's constructor (through the scene hook).
// Needs a current OpenGL context.
void InitRender();
int RenderStarted();
// What a device lacks for this renderer, one "\n- ..." line per missing
// feature; empty when it has everything. Start-up ends the program with it.
std::string MissingRenderFeatures(int textureUnits, const std::string& extensions);

// Pure helpers (no GL needed), kept separate so they can be checked alone.
int VendorCodeFromString(const std::string& vendor);
float ParseGLSLVersion(const char* text);
std::string GLErrorName(int code);
// Raises a run-time error named after glGetError's answer, if any.
void CheckGLError();

// Cached driver answers.
int ExtensionSupported(const std::string& name);
int MaxRenderbufferSize();
int MaxCubeMapTextureSize();
int MaxClipPlanes();
int MaxTextureImageUnits();
int TextureRectangleSupported();
int NonPowerOfTwoSupported();

#include "engine/render/commands.h"  // ShaderModel4 ... RenderLights
// Capability flags found at start-up.
int InstancingSupported();
int DrawBuffers2Supported();
int MaxBatchSize();

int FrameShadowQuality();
int OcclusionCullingEnabled();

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

// Pass timing for benchmarks: while on, shadow-map rendering is fenced with
// glFinish and its milliseconds are summed per RenderWorld.
void SetPassTiming(int on);
int PassTiming();
double ShadowPassMilliseconds();
void AddShadowPassMilliseconds(double ms);


// Switches the fixed render state to the engine's defaults (start-up step).
void SetDefaultGLState();
