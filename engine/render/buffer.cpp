// Render buffers: framebuffer objects with texture attachments, the back
// buffer, copies between buffers, read-back and image files.
#include "engine/render/buffer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>

#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"
#include "engine/render/internal.h"
#include "engine/render/renderer.h"

namespace {
// Holds a reference to the current buffer, taken and released in MakeCurrent.
TBuffer* gCurrent = nullptr;
TBuffer* gBack = nullptr;
// Zero means the size follows the window.
int gGraphicsW = 0, gGraphicsH = 0;
// Applied by every TBuffer::Clear, so a new colour takes effect on the next clear.
float gClearColor[4] = {1, 1, 1, 1};
TShader* gDepthCopyShader = nullptr;

// Little-endian writers used by the TGA and BMP encoders.
void PutLE16(std::vector<uint8_t>& o, int v) {
  o.push_back(uint8_t(v & 255));
  o.push_back(uint8_t((v >> 8) & 255));
}
void PutLE32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(uint8_t((v >> (8 * i)) & 255));
}

// A null texture detaches the slot; any texture not 2D is taken as a cube map whose face is added
// to the positive-X face, so face 2 selects positive Y.
void AttachTexture(GLenum attachment, TTexture* t, int face) {
  if (!t) {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, 0, 0);
  } else if (t->Target() == GL_TEXTURE_2D) {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, t->Index(), 0);
  } else {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, t->Index(), 0);
  }
}
}  // namespace

// ---- size of the window ----------------------------------------------------------

void SetGraphicsSize(int width, int height) {
  gGraphicsW = width;
  gGraphicsH = height;
}
// An explicit size set by SetGraphicsSize wins; otherwise the open window's size, or 0 with no
// window.
int GraphicsWidth() { return gGraphicsW ? gGraphicsW : (WindowOpen() ? WindowWidth() : 0); }
int GraphicsHeight() { return gGraphicsH ? gGraphicsH : (WindowOpen() ? WindowHeight() : 0); }

void SetClearDrawColor(float r, float g, float b, float a) {
  gClearColor[0] = r;
  gClearColor[1] = g;
  gClearColor[2] = b;
  gClearColor[3] = a;
}

// ---- TBuffer -------------------------------------------------------------------------

TBuffer::~TBuffer() {
  // Only deleted when the extension entry point is loaded; gCurrent is cleared so it never points
  // at a destroyed buffer.
  if (framebuffer && glDeleteFramebuffersEXT) glDeleteFramebuffersEXT(1, &framebuffer);
  for (auto*& t : colorbuffer)
    if (t) t->Release(), t = nullptr;
  if (depthbuffer) depthbuffer->Release();
  if (gCurrent == this) gCurrent = nullptr;
}

void TBuffer::Clear(int flags) {
  // Bit 1 clears depth and bit 2 colour; with no bits nothing happens, not even the clear-colour
  // update.
  if (!flags) return;
  glClearColor(gClearColor[0], gClearColor[1], gClearColor[2], gClearColor[3]);
  GLbitfield bits = 0;
  if (flags & 1) bits |= GL_DEPTH_BUFFER_BIT;
  if (flags & 2) bits |= GL_COLOR_BUFFER_BIT;
  // Depth writes must be on for the depth clear to take effect; they are left off afterwards
  // whatever they were before.
  if (flags & 1) glDepthMask(GL_TRUE);
  glClear(bits);
  if (flags & 1) glDepthMask(GL_FALSE);
}

int TBuffer::OffsetX() { return 0; }

int TBuffer::OffsetY() {
  // Gap between the draw height and the first attached texture's height, depth texture otherwise:
  // 600 against 512 gives 88; 0 with nothing attached.
  for (auto* t : colorbuffer)
    if (t) return drawheight - t->Height();
  if (depthbuffer) return drawheight - depthbuffer->Height();
  return 0;
}

int TBuffer::Width() {
  // A buffer with attachments uses its draw size; the back buffer and empty buffers report the
  // graphics size.
  if (colorattachments > 0) return drawwidth;
  if (depthbuffer) return drawwidth;
  return GraphicsWidth();
}

int TBuffer::Height() {
  if (colorattachments > 0) return drawheight;
  if (depthbuffer) return drawheight;
  return GraphicsHeight();
}

void TBuffer::SetColorAttachments() {
  // Recounted from the filled slots, so a detached slot never leaves a gap
  // in the draw-buffer list.
  GLenum list[4];
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (colorbuffer[i]) list[n++] = GLenum(GL_COLOR_ATTACHMENT0_EXT + i);
  if (n == 0) {
    // With no colour textures both draw and read buffers are set to none, which a depth-only
    // framebuffer needs to count as complete.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  } else {
    glDrawBuffers(n, list);
    glReadBuffer(list[0]);
  }
}

void TBuffer::Restore() {
  // Rebinds the current buffer: the back buffer gets back draw and read buffers and a 2D
  // projection, others get their draw-buffer list; both are then published.
  if (!gCurrent) AppLog("No buffer.", kLogError);
  TBuffer* cur = gCurrent;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, cur->framebuffer);
  if (cur == gBack) {
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    Set2DProjection(cur);
  } else {
    cur->SetColorAttachments();
  }
  PublishBuffer(cur);
}

TTexture* TBuffer::GetDepthBuffer() { return depthbuffer; }
TTexture* TBuffer::GetColorBuffer(int index) {
  // Indices outside 0 to 3 return null.
  if (index < 0 || index > 3) return nullptr;
  return colorbuffer[index];
}

// Nothing records which texture sits on which unit, so there is nothing to
// report here.
void TBuffer::CheckTextures() {}

std::vector<uint8_t> TBuffer::GetPixels(int* width, int* height) {
  std::vector<uint8_t> out;
  int w = Width(), h = Height();
  // An offscreen buffer reads colour attachment 0 at its texture size and gives an empty result
  // without one; the back buffer uses Width and Height.
  if (this != gBack) {
    if (!colorbuffer[0]) return out;
    w = colorbuffer[0]->Width();
    h = colorbuffer[0]->Height();
  }
  if (w <= 0 || h <= 0) return out;
  out.resize(size_t(w) * h * 4);
  GLint oldRead = 0;
  // The previous read framebuffer is saved and rebound, and the current buffer's read buffer
  // reset, so reading never disturbs later drawing.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING_EXT, &oldRead);
  glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, framebuffer);
  glReadBuffer(this == gBack ? GL_BACK : GL_COLOR_ATTACHMENT0_EXT);
  // Alignment 1 keeps rows packed at exactly w * 4 bytes, matching the row arithmetic below.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  std::vector<uint8_t> tmp(out.size());
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, tmp.data());
  glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, oldRead);
  if (gCurrent) {
    if (gCurrent == gBack)
      glReadBuffer(GL_BACK);
    else
      gCurrent->SetColorAttachments();
  }
  const size_t row = size_t(w) * 4;
  // glReadPixels returns the bottom row first; this flips rows so row 0 is the top, e.g. with h 3
  // output row 0 comes from read row 2.
  for (int y = 0; y < h; ++y) std::copy_n(&tmp[size_t(h - 1 - y) * row], row, &out[size_t(y) * row]);
  if (width) *width = w;
  if (height) *height = h;
  return out;
}

int TBuffer::Save(const std::string& path, int quality) {
  int w = 0, h = 0;
  std::vector<uint8_t> px = GetPixels(&w, &h);
  if (px.empty()) return 0;
  // The extension is compared case-insensitively; anything besides tga, bmp, jpg and png, empty
  // pixels or a failed write returns 0.
  std::string ext = ExtractExt(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != "tga" && ext != "bmp" && ext != "jpg" && ext != "png") return 0;
  TPixmap pm = TPixmap::Create(w, h, TPixmap::kRGBA8888, 1);
  for (int y = 0; y < h; ++y) std::copy_n(&px[size_t(y) * w * 4], size_t(w) * 4, pm.Row(y));
  // jpg and png go through SavePixmap with the quality; tga and bmp are encoded here and the
  // quality is unused.
  if (ext == "jpg" || ext == "png") return SavePixmap(pm, path, quality) ? 1 : 0;
  std::vector<uint8_t> bytes = ext == "tga" ? EncodeTGA(pm) : EncodeBMP(pm);
  return WriteFileBytes(path, bytes.data(), bytes.size()) ? 1 : 0;
}

int TBuffer::CheckStatus(int raise) {
  // Checks whichever framebuffer is bound; returns 1 when complete, otherwise 0, raising a runtime
  // error with a readable message first when raise is nonzero.
  GLenum st = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  if (st == GL_FRAMEBUFFER_COMPLETE_EXT) return 1;
  if (raise) {
    std::string msg;
    switch (st) {
      case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
        msg = "FBO error: Configuration unsupported";
        break;
      case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
        msg = "FBO error: Missing Attachment.";
        break;
      case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        msg = "FBO error: Incomplete format.";
        break;
      case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
        msg = "FBO error: Incomplete draw buffer.";
        break;
      case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
        msg = "FBO error: Incomplete FBO attachment.";
        break;
      default:
        msg = "FBO error: " + std::to_string(int(st)) + "!";
    }
    RuntimeError(msg);
  }
  return 0;
}

void TBuffer::MakeCurrent() {
  // The new buffer gains its reference before the old one is released, and nothing changes hands
  // when it is already current.
  if (gCurrent != this) {
    AddRef();
    if (gCurrent) gCurrent->Release();
    gCurrent = this;
  }
  Restore();
  Set2DProjection(this);
}

TBuffer* TBuffer::Create(int width, int height, int flags) {
  // A shadow map always gets a depth texture; a size of zero or less returns null before any GL
  // object is made.
  if (flags & VT_BUFFER_SHADOWMAP) flags |= VT_BUFFER_DEPTH;
  if (width <= 0 || height <= 0) return nullptr;
  TBuffer* b = new TBuffer;
  b->AddRef();  // the creator's reference: a buffer lives until its creator lets go
  b->drawwidth = width;
  b->drawheight = height;
  b->shadowmap = (flags & VT_BUFFER_SHADOWMAP) ? 1 : 0;
  glGenFramebuffersEXT(1, &b->framebuffer);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->framebuffer);
  // Every failure path frees what was made and re-binds the current buffer.
  auto fail = [&]() -> TBuffer* {
    delete b;
    if (gCurrent)
      gCurrent->Restore();
    else
      glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return nullptr;
  };
  for (int slot = 0; slot < 4; ++slot) {
    // Colour slots come from bits 2 << slot, so flags 2 make slot 0 and 6 make slots 0 and 1; the
    // first clear bit stops the loop, so 2 | 8 makes only slot 0.
    if (!(flags & (2 << slot))) break;
    // A slot beyond what the hardware supports, or a size above the texture limit, fails the whole
    // creation.
    if (slot > MaxColorBuffers() - 1) return fail();
    if (width > MaxGLTextureSize() || height > MaxGLTextureSize()) return fail();
    TTexture* t = CreateTexture(width, height, 4);
    if (!t) return fail();
    t->AddRef();
    t->SetFilter(3);
    t->Bind(0);
    t->Clamp(1, 1, 1);
    b->colorbuffer[slot] = t;
    AttachTexture(GL_COLOR_ATTACHMENT0_EXT + slot, t, 0);
    b->colorattachmentsarray[slot] = GL_COLOR_ATTACHMENT0_EXT + slot;
  }
  // Counted from the filled slots, which Width and Height use to decide whether the draw size
  // applies.
  b->colorattachments = 0;
  for (auto* t : b->colorbuffer)
    if (t) ++b->colorattachments;
  if (flags & VT_BUFFER_DEPTH) {
    if (width > MaxGLTextureSize() || height > MaxGLTextureSize()) return fail();
    TTexture* t = CreateTexture(width, height, 10);
    if (!t) return fail();
    t->AddRef();
    t->Bind(0);
    t->SetFilter(b->shadowmap ? 2 : 3);
    t->Clamp(1, 1, 1);
    b->depthbuffer = t;
    AttachTexture(GL_DEPTH_ATTACHMENT_EXT, t, 0);
  }
  // The draw-buffer list is set before the completeness check, since it affects the status.
  b->SetColorAttachments();
  glBindTexture(GL_TEXTURE_2D, 0);
  // A buffer without any attachment is a target to attach textures to later;
  // the driver calls it incomplete until then.
  const bool empty = b->colorattachments == 0 && !b->depthbuffer;
  if (!empty && !b->CheckStatus(0)) return fail();
  if (b->shadowmap) {
    glBindTexture(GL_TEXTURE_2D, b->depthbuffer->Index());
    // Comparison mode makes sampling the shadow map's depth texture return a less-or-equal test
    // result instead of the raw depth.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // Rebinds the current buffer so creating a buffer never leaves its framebuffer bound.
  if (gCurrent)
    gCurrent->Restore();
  else
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return b;
}

// ---- module and commands ----------------------------------------------------------------

void InitBackBuffer() {
  // Made only once; its two references are one for gBack and one for gCurrent, which MakeCurrent
  // on another buffer releases.
  if (gBack) return;
  gBack = new TBuffer;
  gBack->AddRef();
  gBack->AddRef();  // also the current buffer
  gCurrent = gBack;
}

TBuffer* CreateBuffer(int width, int height, int flags) {
  if (!RendererReady("CreateBuffer")) return nullptr;
  return TBuffer::Create(width, height, flags);
}
TBuffer* BackBuffer() {
  InitBackBuffer();
  return gBack;
}
void SetBuffer(TBuffer* buffer) {
  if (!buffer) AppLog("Null buffer passed to SetBuffer().", kLogError);
  if (!RendererReady("SetBuffer")) return;
  // Makes the buffer current, rebinds it and sets a 2D projection for it.
  buffer->MakeCurrent();
}
TBuffer* CurrentBuffer() { return gCurrent; }
TBuffer* GetBuffer() { return gCurrent; }
int BufferWidth() { return gCurrent ? gCurrent->Width() : 0; }
int BufferHeight() { return gCurrent ? gCurrent->Height() : 0; }
TTexture* GetColorBuffer(TBuffer* buffer, int index) { return buffer ? buffer->GetColorBuffer(index) : nullptr; }
TTexture* GetDepthBuffer(TBuffer* buffer) { return buffer ? buffer->GetDepthBuffer() : nullptr; }

int SetColorBuffer(TBuffer* b, TTexture* texture, int index, int cubeface) {
  // Returns 0 for a null buffer, the back buffer or an index outside 0 to 3.
  if (!b || b == gBack || index < 0 || index > 3) return 0;
  if (!RendererReady("SetColorBuffer")) return 0;
  TTexture* old = b->colorbuffer[index];
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->framebuffer);
  AttachTexture(GL_COLOR_ATTACHMENT0_EXT + index, texture, cubeface);
  // The new texture is attached first; a null texture detaches the slot and leaves the draw size
  // unchanged.
  if (texture) {
    texture->AddRef();
    texture->SetFilter(3);
    texture->Bind(0);
    if (!old) b->colorattachmentsarray[index] = GL_COLOR_ATTACHMENT0_EXT + index;
  }
  b->colorbuffer[index] = texture;
  b->SetColorAttachments();
  int ok = b->CheckStatus(0);
  // On an incomplete framebuffer the old texture is reattached on face 0 and the new reference
  // dropped; on success the old is released and the draw size follows the new texture.
  if (!ok) {
    AttachTexture(GL_COLOR_ATTACHMENT0_EXT + index, old, 0);
    b->colorbuffer[index] = old;
    if (texture) texture->Release();
    b->SetColorAttachments();
  } else {
    if (old) old->Release();
    if (texture) {
      b->drawwidth = texture->Width();
      b->drawheight = texture->Height();
    }
  }
  // Recounted either way so Width and Height match the slots now filled.
  b->colorattachments = 0;
  for (auto* t : b->colorbuffer)
    if (t) ++b->colorattachments;
  if (gCurrent) gCurrent->Restore();
  return ok;
}

int SetDepthBuffer(TBuffer* b, TTexture* texture) {
  if (!b || b == gBack) return 0;
  if (!RendererReady("SetDepthBuffer")) return 0;
  TTexture* old = b->depthbuffer;
  // The new texture's reference is taken only after the framebuffer passes its check; on failure
  // the old depth texture is reattached.
  if (texture) {
    texture->SetFilter(3);
    texture->Bind(0);
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->framebuffer);
  AttachTexture(GL_DEPTH_ATTACHMENT_EXT, texture, 0);
  int ok = b->CheckStatus(0);
  if (ok) {
    if (texture) texture->AddRef();
    if (old) old->Release();
    b->depthbuffer = texture;
  } else {
    AttachTexture(GL_DEPTH_ATTACHMENT_EXT, old, 0);
  }
  if (gCurrent) gCurrent->Restore();
  return ok;
}

void ClearBuffer(int flags) {
  if (!RendererReady("ClearBuffer")) return;
  if (gCurrent) gCurrent->Clear(flags);
}

int SaveBuffer(TBuffer* buffer, const std::string& path, int quality) {
  if (!RendererReady("SaveBuffer")) return 0;
  return buffer ? buffer->Save(path, quality) : 0;
}

TShader* DepthCopyShader() {
  // Loaded once and kept for the program's life.
  if (!gDepthCopyShader) {
    gDepthCopyShader = LoadShader("abstract::postfilter.vert", "abstract::DepthBlit.frag", "", 120);
    if (!gDepthCopyShader) AppLog("Failed to load shader.", kLogError);
    gDepthCopyShader->AddRef();
  }
  return gDepthCopyShader;
}

namespace {
// Draws a texture over the whole current viewport with the given shader (or
// fixed function when null), identity matrices.
void DrawTextureOverViewport(TTexture* t) {
  // Culling state and both matrices are saved and restored, so the caller's state survives the
  // draw.
  GLboolean cull = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->Index());
  DrawFullscreenQuad();
  glBindTexture(GL_TEXTURE_2D, 0);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  if (cull) glEnable(GL_CULL_FACE);
}

// Reads from the back buffer's back surface or the given slot and writes the same slot of the
// destination, stretching the source size over the destination size.
void BlitAttachment(TBuffer* src, TBuffer* dst, int slot, GLenum filter) {
  glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, src->framebuffer);
  glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, dst->framebuffer);
  glReadBuffer(src == BackBuffer() ? GL_BACK : GL_COLOR_ATTACHMENT0_EXT + slot);
  glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT + slot);
  glBlitFramebufferEXT(0, 0, src->Width(), src->Height(), 0, 0, dst->Width(), dst->Height(), GL_COLOR_BUFFER_BIT,
                       filter);
}
}  // namespace

// Flags: bit 1 depth, bit 2 colour 0, bits 4, 8 and 16 colour slots 1 to 3; null buffers or a
// buffer copied onto itself do nothing.
void CopyBuffer(TBuffer* source, TBuffer* destination, int flags) {
  if (!source || !destination || source == destination) return;
  if (!RendererReady("CopyBuffer")) return;
  TBuffer* remembered = gCurrent;
  // The current buffer is held by an extra reference so the MakeCurrent calls below, which release
  // it, cannot destroy it before it is restored.
  if (remembered) remembered->AddRef();
  const bool sameSize = source->Width() == destination->Width() && source->Height() == destination->Height();
  // Nearest filtering when sizes match, linear when the copy scales.
  const GLenum filter = sameSize ? GL_NEAREST : GL_LINEAR;
  TBuffer* back = BackBuffer();

  // Depth is copied only when the source has a depth texture and the destination has a different
  // one or is the back buffer.
  if ((flags & 1) && source->depthbuffer && (destination->depthbuffer || destination == back) &&
      source->depthbuffer != destination->depthbuffer) {
    // Into the back buffer, or for the vendor checked here, depth is drawn with a shader: depth
    // test always passes, depth writes on, colour writes off, so only depth values change.
    if (destination == back || GetGraphicsVendor() == VT_VENDOR_ATI) {
      destination->MakeCurrent();
      TShader* shader = DepthCopyShader();
      TShader* active = GetShader();
      if (active) active->AddRef();
      destination->Clear(1);
      SetShader(shader);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_TRUE);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      DrawTextureOverViewport(source->depthbuffer);
      glDepthMask(GL_FALSE);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glDepthFunc(GL_LEQUAL);
      glDisable(GL_DEPTH_TEST);
      SetShader(active);
      if (active) active->Release();
      if (remembered) remembered->MakeCurrent();
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, 0);
    } else {
      glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, source->framebuffer);
      glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, destination->framebuffer);
      // Otherwise a framebuffer blit copies depth, with nearest filtering as GL requires for depth
      // blits.
      glBlitFramebufferEXT(0, 0, source->Width(), source->Height(), 0, 0, destination->Width(), destination->Height(),
                           GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    }
  }
  if (flags & 2) {
    // Into the back buffer colour 0 is drawn as a textured quad without a shader; out of the back
    // buffer, or between different offscreen textures, it is blitted.
    if (destination == back && source->colorbuffer[0]) {
      destination->MakeCurrent();
      TShader* active = GetShader();
      if (active) active->AddRef();
      SetShader(nullptr);
      TTexture* t = source->colorbuffer[0];
      t->SetFilter(sameSize ? 3 : 2);
      t->Bind(0);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      glEnable(GL_TEXTURE_2D);
      glColor4f(1, 1, 1, 1);
      DrawTextureOverViewport(t);
      glDisable(GL_TEXTURE_2D);
      // The texture's filter is put back to the one buffers give their colour textures at
      // creation.
      t->SetFilter(3);
      SetShader(active);
      if (active) active->Release();
    } else if (source == back && destination->colorbuffer[0]) {
      BlitAttachment(source, destination, 0, filter);
    } else if (source->colorbuffer[0] && destination->colorbuffer[0] &&
               source->colorbuffer[0] != destination->colorbuffer[0]) {
      BlitAttachment(source, destination, 0, filter);
    }
  }
  // Slots 1 to 3 are copied only between offscreen buffers, since the back buffer has no such
  // slots.
  if (source != back && destination != back) {
    for (int slot = 1; slot <= 3; ++slot) {
      if (!(flags & (2 << slot))) continue;
      if (source->colorbuffer[slot] && destination->colorbuffer[slot] &&
          source->colorbuffer[slot] != destination->colorbuffer[slot])
        BlitAttachment(source, destination, slot, filter);
    }
  }
  if (remembered) {
    // Restores the buffer that was current on entry and drops the extra reference.
    remembered->MakeCurrent();
    remembered->Release();
  }
}

// ---- image encoders ------------------------------------------------------------------------

std::vector<uint8_t> EncodeTGA(const uint8_t* rgba, int width, int height) {
  // An 18-byte header with little-endian width and height and 32 bits per pixel, then pixels from
  // the last source row to the first, each reordered to blue, green, red, alpha.
  std::vector<uint8_t> o;
  o.reserve(18 + size_t(width) * height * 4);
  o.push_back(0);
  o.push_back(0);
  o.push_back(2);
  PutLE16(o, 0);
  PutLE16(o, 0);
  o.push_back(0);
  PutLE16(o, 0);
  PutLE16(o, 0);
  PutLE16(o, width);
  PutLE16(o, height);
  o.push_back(32);
  o.push_back(8);
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgba + (size_t(y) * width + x) * 4;
      o.insert(o.end(), {p[2], p[1], p[0], p[3]});
    }
  return o;
}

std::vector<uint8_t> EncodeBMP(const uint8_t* rgba, int width, int height) {
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, padded to 16.
  const int rowSize = (width * 3 + 3) / 4 * 4;
  const uint32_t imageSize = uint32_t(rowSize) * height;
  std::vector<uint8_t> o;
  o.reserve(54 + imageSize);
  o.push_back('B');
  o.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte info header; pixels are 24-bit, so alpha is
  // dropped.
  PutLE32(o, imageSize + 54);
  PutLE32(o, 0);
  PutLE32(o, 54);
  PutLE32(o, 40);
  PutLE32(o, uint32_t(width));
  PutLE32(o, uint32_t(height));
  PutLE16(o, 1);
  PutLE16(o, 24);
  PutLE32(o, 0);
  PutLE32(o, imageSize);
  PutLE32(o, 2834);
  PutLE32(o, 2834);
  PutLE32(o, 0);
  PutLE32(o, 0);
  for (int y = height - 1; y >= 0; --y) {
    size_t start = o.size();
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgba + (size_t(y) * width + x) * 4;
      o.insert(o.end(), {p[2], p[1], p[0]});
    }
    // Zero bytes pad each row to rowSize; rows are written from the last source row to the first.
    o.resize(start + rowSize, 0);
  }
  return o;
}
