// Render targets: the window's back buffer or a framebuffer object with up to
// four colour textures and a depth texture. Exactly one buffer is current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/object.h"

class TTexture;

// Creation flags.
enum {
  VT_BUFFER_DEPTH = 1,
  VT_BUFFER_COLOR0 = 2,
  VT_BUFFER_COLOR1 = 4,
  VT_BUFFER_COLOR2 = 8,
  VT_BUFFER_COLOR3 = 16,
  VT_BUFFER_SHADOWMAP = 256,
};

class TBuffer : public TObject {
 public:
  unsigned framebuffer = 0;
  TTexture* colorbuffer[4] = {nullptr, nullptr, nullptr, nullptr};
  TTexture* depthbuffer = nullptr;
  int drawwidth = 0;
  int drawheight = 0;
  int colorattachments = 0;
  int colorattachmentsarray[4] = {0, 0, 0, 0};
  int shadowmap = 0;  // created with the shadow-map flag

  TBuffer() = default;
  ~TBuffer() override;

  virtual void Clear(int flags);
  virtual int OffsetX();
  virtual int OffsetY();
  virtual int Width();
  virtual int Height();
  virtual void SetColorAttachments();
  virtual void Restore();
  virtual TTexture* GetDepthBuffer();
  virtual TTexture* GetColorBuffer(int index);
  virtual void CheckTextures();
  virtual int Save(const std::string& path, int quality);
  // RGBA 8-bit, top row first; empty when the buffer has nothing to read.
  virtual std::vector<uint8_t> GetPixels(int* width = nullptr, int* height = nullptr);
  virtual int CheckStatus(int raise);
  virtual void MakeCurrent();

  static TBuffer* Create(int width, int height, int flags);
};

// Window size as the back buffer reports it (set by the platform layer or tests).
void SetGraphicsSize(int width, int height);
#include "engine/render/commands.h"  // GraphicsWidth ... SaveBuffer

// Creates the back buffer object once (module start).
void InitBackBuffer();

// 2D drawing colour used as the buffer clear colour (white until changed).
void SetClearDrawColor(float r, float g, float b, float a);

// Image encoders used by Save; rgba is top row first, 4 bytes a pixel.
std::vector<uint8_t> EncodeTGA(const uint8_t* rgba, int width, int height);
std::vector<uint8_t> EncodeBMP(const uint8_t* rgba, int width, int height);
