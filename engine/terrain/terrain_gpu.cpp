// Uploads from the CPU grids to the terrain's textures and the normal filter.
#include "engine/terrain/terrain_gpu.h"

#include <GL/glew.h>

#include <algorithm>
#include <memory>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/core/log.h"
#include "engine/render/buffer.h"
#include "engine/terrain/terrain_draw.h"

namespace {

// Creates a square texture and takes the reference that Drop gives back. It is clamped, given a
// filter chosen by its format and bound on its fixed unit, and the active unit returns to 0 so
// that later binds meant for unit 0 do not land on the terrain's unit. Returns null when
// CreateTexture fails.
TTexture* MakeTexture(int size, int format, int unit) {
  TTexture* t = CreateTexture(size, size, format);
  if (!t) return nullptr;
  t->AddRef();  // the terrain's reference
  t->Clamp(1, 1, 1);
  t->SetFilter(format == 4 ? 2 : 3);
  t->Bind(unit);
  glActiveTexture(GL_TEXTURE0);
  return t;
}

// Releases the held reference and nulls the slot, so an empty slot or a second call does nothing.
void Drop(TTexture*& t) {
  if (t) t->Release();
  t = nullptr;
}

// Uploads the rectangle of a grid of `bytes`-wide samples to texels (x, y).
void UploadRect(TTexture* tex, int unit, int resolution, int x, int y, int w, int h, GLenum format, GLenum type,
                const void* grid) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex->Index());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // With the row length set to the whole grid and the skips set to the rectangle's corner, GL
  // reads the rectangle straight out of the full grid without a copy: for resolution 256, x 10 and
  // y 20 the first sample read is 20 * 256 + 10.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, resolution);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, x);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, y);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, grid);
  // The unpack state goes back to GL's defaults (no skips, row length 0, alignment 4), so later
  // uploads that assume them are unaffected.
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glActiveTexture(GL_TEXTURE0);
}

// A full-target pass that writes every colour channel and nothing else;
// the caller's state comes back with glPopAttrib.
void BeginTexturePass(int size) {
  glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0, 0, size, size);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_FALSE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace

// The height texture comes first; without it nothing else is made and every later call returns
// early. Then come the material, the normal and alpha textures, a framebuffer on the normal
// texture cleared to the flat value, and the filter shader. Last, the whole grid is uploaded,
// which fills the height texture only: the normal map keeps its cleared value until NormalsChanged
// runs.
TTerrainGPU::TTerrainGPU(TTerrain* t) {
  const int n = t->resolution;
  if (n < 1) return;
  t->heightmap = MakeTexture(n, 7, kTerrainHeightUnit);
  if (!t->heightmap) return;  // no GL context: the terrain is not drawn
  t->heightmapformat = t->heightmap->reference->format;
  t->terrainmaterial = CreateMaterial();
  t->terrainmaterial->AddRef();
  t->normaltexture = MakeTexture(n, 4, kTerrainNormalUnit);
  t->alphatexture = MakeTexture(n, 4, kTerrainAlphaUnit);
  if (t->normaltexture) {
    glGenFramebuffersEXT(1, &normalFramebuffer);
    GLint previous = 0;
    // The caller's framebuffer binding is saved and restored, so building a terrain does not
    // change the current render target.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, normalFramebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, t->normaltexture->Index(),
                              0);
    // The up vector until the filter runs.
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glClearColor(0.5f, 1.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
  }
  t->filter_normals = LoadShader("abstract::generic.vert", "abstract::sobel.frag", "", 120);
  if (t->filter_normals) t->filter_normals->AddRef();
  if (!t->filter_normals) AppLog("The terrain normal filter could not be loaded; normals stay flat.", kLogWarning);
  HeightsChanged(t, -1, -1, n, n);
  // An empty alpha map is skipped; AlphaChanged would refuse a wrongly sized one anyway.
  if (!t->alphamap.empty()) AlphaChanged(t, -1, -1, n, n);
}

TTerrainGPU::~TTerrainGPU() = default;

// x == -1 means the whole grid whatever y, w and h are, and succeeds for any resolution above 0.
// Otherwise the corner is clamped into the grid and the size is cut at the far edge: with n 256, x
// 250 and w 20, w becomes 6. A negative corner is moved to 0 with its size kept, so x -5 with w 10
// becomes x 0 with w 10.
bool TTerrainGPU::Clip(const TTerrain* t, int& x, int& y, int& w, int& h) {
  const int n = t->resolution;
  if (x == -1) {
    x = y = 0;
    w = h = n;
    return n > 0;
  }
  if (w < 1 || h < 1) return false;
  x = std::clamp(x, 0, n - 1);
  y = std::clamp(y, 0, n - 1);
  w = std::min(w, n - x);
  h = std::min(h, n - y);
  return w > 0 && h > 0;
}

void TTerrainGPU::HeightsChanged(TTerrain* t, int x, int y, int w, int h) {
  // The heights must hold exactly resolution² samples; any other size uploads nothing.
  if (!t->heightmap || t->heights.size() != size_t(t->resolution) * t->resolution) return;
  if (!Clip(t, x, y, w, h)) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  UploadRect(t->heightmap, kTerrainHeightUnit, t->resolution, x, y, w, h, GL_LUMINANCE, GL_UNSIGNED_SHORT,
             t->heights.data());
  // The counters grow only for uploads that take place: a 3 x 4 rectangle adds 1 call and 12
  // texels.
  ++heightUploads;
  heightTexelsUploaded += int64_t(w) * h;
}

// Redraws the normal map over the rectangle by running the filter shader into normalFramebuffer
// while it reads the height texture. It needs the height texture, the framebuffer and the shader,
// so when the filter failed to load the map keeps its flat cleared value.
void TTerrainGPU::NormalsChanged(TTerrain* t, int x, int y, int w, int h) {
  if (!t->heightmap || !normalFramebuffer || !t->filter_normals) return;
  if (!Clip(t, x, y, w, h)) return;
  const int n = t->resolution;
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, normalFramebuffer);
  BeginTexturePass(n);
  t->heightmap->Bind(kTerrainHeightUnit);  // nearest: one sample per texel
  glActiveTexture(GL_TEXTURE0);
  SetShader(t->filter_normals);
  TShaderReference* r = t->filter_normals->reference;
  // Each uniform is set only when the shader has it, so a filter lacking one still draws.
  if (TUniform* u = r->GetUniform("gridsize", 0)) u->SetFloat(float(n));
  // Height steps per tile in world units: the slope of one texel step.
  if (TUniform* u = r->GetUniform("heightscale", 0)) u->SetFloat(t->Altitude() / std::max(t->meterspertile, 1e-6f));
  // The grid rectangle in the -1..1 range across the n x n viewport: with n 256, x 64 and w 64, x0
  // is 2 * 64 / 256 - 1 = -0.5 and x1 is 2 * 128 / 256 - 1 = 0.
  const float x0 = 2.0f * x / n - 1, x1 = 2.0f * (x + w) / n - 1;
  const float y0 = 2.0f * y / n - 1, y1 = 2.0f * (y + h) / n - 1;
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
  SetShader(nullptr);
  // The attributes pushed by BeginTexturePass come back before the caller's framebuffer is bound
  // again.
  glPopAttrib();
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
}

// The alpha map must hold resolution² RGBA texels of four bytes each; otherwise nothing is
// uploaded.
void TTerrainGPU::AlphaChanged(TTerrain* t, int x, int y, int w, int h) {
  if (!t->alphatexture || t->alphamap.size() != size_t(t->resolution) * t->resolution * 4) return;
  if (!Clip(t, x, y, w, h)) return;
  UploadRect(t->alphatexture, kTerrainAlphaUnit, t->resolution, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
             t->alphamap.data());
}

// hidden is the terrain's count of hidden tiles. A count of 0 or less deletes the texture, so a
// terrain with nothing hidden keeps none. The first positive count creates it and widens the
// rectangle to the whole grid, since a fresh texture has no contents yet.
void TTerrainGPU::VisibilityChanged(TTerrain* t, int x, int y, int w, int h, int hidden) {
  if (!t->heightmap) return;
  if (hidden <= 0) {
    Drop(t->visibilitytexture);
    return;
  }
  if (t->attributes.size() != size_t(t->resolution) * t->resolution) return;
  if (!t->visibilitytexture) {
    t->visibilitytexture = MakeTexture(t->resolution, 1, kTerrainVisibilityUnit);
    if (!t->visibilitytexture) return;
    x = -1;  // a new texture is filled whole
  }
  if (!Clip(t, x, y, w, h)) return;
  UploadRect(t->visibilitytexture, kTerrainVisibilityUnit, t->resolution, x, y, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE,
             t->attributes.data());
}

// Draws the terrain's shading once into a size x size colour buffer with one full-target quad.
// When the requested size differs from the buffer's width, the old buffer and map are dropped and
// remade.
void TTerrainGPU::ColorMapRequested(TTerrain* t, int size) {
  if (!t->heightmap || !t->terrainmaterial || size < 1) return;
  if (t->colormapbuffer && t->colormapbuffer->Width() != size) DropColorMap(t);
  if (!t->colormapbuffer) {
    t->colormapbuffer = TBuffer::Create(size, size, VT_BUFFER_COLOR0);
    if (!t->colormapbuffer) return;
    t->colormap = t->colormapbuffer->GetColorBuffer(0);
    if (t->colormap) t->colormap->AddRef();
  }
  // A buffer that gives no colour texture is dropped, so the next request tries again from
  // scratch.
  if (!t->colormap) {
    DropColorMap(t);
    return;
  }
  t->colormap->SetFilter(3);
  // The map being drawn must not be bound where the terrain textures are read.
  glActiveTexture(GL_TEXTURE0 + kTerrainColorMapUnit);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  // The current buffer gets a reference so that it survives being switched away from, and it is
  // made current again after the pass.
  TBuffer* previous = CurrentBuffer();
  if (previous) previous->AddRef();
  SetBuffer(t->colormapbuffer);
  BeginTexturePass(size);
  // When no terrain shader is available, the quad is skipped, but the attributes and the previous
  // buffer are still restored.
  if (TShader* shader = PrepareTerrainShader(t, 1)) {
    t->heightmap->Bind(kTerrainHeightUnit);
    if (t->normaltexture) t->normaltexture->Bind(kTerrainNormalUnit);
    if (t->alphatexture) t->alphatexture->Bind(kTerrainAlphaUnit);
    glActiveTexture(GL_TEXTURE0);
    t->terrainmaterial->Enable();
    SetShader(shader);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    t->terrainmaterial->Disable();
    SetShader(nullptr);
  }
  glPopAttrib();
  if (previous) {
    SetBuffer(previous);
    previous->Release();
  }
  // The finished map is given its final filter and left bound on kTerrainColorMapUnit, with unit 0
  // active again.
  t->colormap->SetFilter(2);
  t->colormap->Bind(kTerrainColorMapUnit);
  glActiveTexture(GL_TEXTURE0);
}

// The colour map's reference (taken when the buffer was made) and the buffer's are released
// separately; both slots are nulled so that the next request rebuilds them.
void TTerrainGPU::DropColorMap(TTerrain* t) {
  Drop(t->colormap);
  if (t->colormapbuffer) t->colormapbuffer->Release();
  t->colormapbuffer = nullptr;
}

void TTerrainGPU::Rescaled(TTerrain* t) {
  // The grid itself is unchanged; the slopes of the normal map are not.
  NormalsChanged(t, -1, -1, t->resolution, t->resolution);
}

// Each slot is nulled after its release, so a second call does nothing. The default destructor
// frees none of these objects; only this method does, through Freed.
void TTerrainGPU::Release(TTerrain* t) {
  if (normalFramebuffer) glDeleteFramebuffersEXT(1, &normalFramebuffer);
  normalFramebuffer = 0;
  Drop(t->heightmap);
  Drop(t->normaltexture);
  Drop(t->alphatexture);
  Drop(t->visibilitytexture);
  DropColorMap(t);
  if (t->terrainmaterial) t->terrainmaterial->Release();
  t->terrainmaterial = nullptr;
  if (t->filter_normals) t->filter_normals->Release();
  t->filter_normals = nullptr;
}

void TTerrainGPU::Freed(TTerrain* t) { Release(t); }

// Every terrain made after this call gets its own TTerrainGPU, whose constructor does the first
// uploads.
void InstallTerrainGPU() {
  SetTerrainGPUFactory(
      [](TTerrain* t) -> std::unique_ptr<TTerrainGPUSink> { return std::make_unique<TTerrainGPU>(t); });
}
