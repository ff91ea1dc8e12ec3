// Shared between the renderer's own files only.
#pragma once

#include <string>

#include "engine/core/math.h"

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
int DebugEntitiesEnabled();
int DebugLightsEnabled();
void SetCubeShadowMapsInitial(int on);
void ClearAllQueries();

// Sets the 2D pixel projection and viewport of the current buffer.
void Set2DProjection();
// Draws a quad over the whole viewport with texture coordinates 0..1 (0 at the
// bottom), whatever matrices are loaded: vertices are given in clip space.
void DrawFullscreenQuad();
// Loads (once) the depth-copy shader.
TShader* DepthCopyShader();

// Loads the colour writes / depth writes defaults after a pass.
void ResetColorMask();

// Shadow maps are bound on unit 4 for the lighting pass.
constexpr int kShadowUnit = 4;
constexpr int kNoiseUnit = 5;
constexpr int kLightTextureUnit = 6;
constexpr int kInstanceUnit = 10;

// Matrix helpers.
TMat4 PerspectiveMatrix(float l, float r, float b, float t, float n, float f);
TMat4 OrthoMatrix(float l, float r, float b, float t, float n, float f);
// scale (1, 1, -1) times the inverse of the entity matrix.
TMat4 ViewMatrix(const TMat4& entityMatrix);

// Shader state of the current camera for the engine uniforms.
void PublishCamera(TCamera* cam);
void PublishBuffer(TBuffer* buffer);
