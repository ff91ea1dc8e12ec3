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

// Element masks of RenderWorld: sums of class codes, plus the vegetation bit.
// The default draws meshes, emitters, terrain, coronas, spot and point lights
// and vegetation; 4096 belongs to it for programs that pass the sum.
enum {
  VT_RENDER_VEGETATION = 32768,
  VT_RENDER_DEFAULT_MASK = 1 + 2 + 16 + 256 + 512 + 4096 + 8192 + VT_RENDER_VEGETATION,  // 45843
};

// Runs once, from the first world's constructor (through the scene hook).
// Needs a current OpenGL context.
void InitRender();
int RenderStarted();
// Commands that make GL objects or draw need the OpenGL entry points, which
// start-up loads. Before it they log a warning (once per command) and leave
// everything as it was: false.
bool RendererReady(const char* command);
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
