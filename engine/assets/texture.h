// Textures: OpenGL texture objects shared through texture references. Loaded
// by extension ("dds"; "raw", "r16", "r32"), created empty, filled from
// pixmaps, read back and saved (DDS with our own DXT encoder, TGA, BMP, PNG,
// JPEG). Filter and clamp state is applied on every bind.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/resources.h"

// A CPU image. Rows are `pitch` bytes apart.
struct TPixmap {
  enum Format { kNone = 0, kI8, kA8, kBGR888, kRGB888, kBGRA8888, kRGBA8888 };
  int format = kNone;
  int width = 0;
  int height = 0;
  int pitch = 0;
  std::vector<uint8_t> pixels;

  static int BytesPerPixel(int format);
  bool HasAlpha() const;
  // A new pixmap with rows aligned to `align` bytes.
  static TPixmap Create(int width, int height, int format, int align = 4);
  TPixmap Convert(int newFormat) const;
  uint8_t* Row(int y) { return pixels.data() + size_t(y) * pitch; }
  const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * pitch; }
};

class TTexture;

// One GPU texture; loaded ones are cached under the resolved path (case kept).
// Each strong handle is one user.
class TTextureReference : public TResource {
 public:
  static const TResourceKind kKind;
  int _target = 0x0DE1;  // GL_TEXTURE_2D
  unsigned _index = 0;
  int framebuffer[6] = {0, 0, 0, 0, 0, 0};
  int renderbuffer[6] = {0, 0, 0, 0, 0, 0};
  int filter = 0;  // 0 none set, 1 mipmapped, 2 linear, 3 nearest
  int format = 0;
  int _width = 0;
  int _height = 0;
  int clampmode[3] = {0, 0, 0};
  std::string tagname;
  int leformat = 0;

  TTextureReference();  // generates the GL texture name
  ~TTextureReference() override;
  static TTextureReference* Find(const std::string& name);
  // Leaves the cache and the global store, deletes the GL objects.
  void Free() override;
  // Reads the file again into a new GL texture that takes the old one's
  // place; filter and clamp settings made in code stay.
  bool Reload() override;
  void GenMipmaps();
  TTexture* Instance();
  bool SetPixels(const TPixmap& pixmap, int level, int face);
};

class TTexture : public TResourceHandle<TTextureReference> {
 public:
  int isweakreference = 0;  // a weak handle is not a user

  ~TTexture() override;
  bool IsValid() const;
  unsigned Index() const;
  int Target() const;
  int Width(int level = 0) const;
  int Height(int level = 0) const;
  std::string Name() const;
  int Format(int level = 0);
  int Save(const std::string& path);
  void SetFilter(int mode);
  void Clamp(int s, int t, int r);
  bool SetPixels(const TPixmap& pixmap, int level = 0, int face = 0);
  std::unique_ptr<TPixmap> GetPixels(int level = 0, int face = 0);
  void GenMipMaps();
  void Bind(int unit = 0);
  void Draw(float x, float y, float width, float height);
};

class TTextureLoader : public TFileLoader<TTextureReference> {};
void RegisterTextureLoader(const std::string& extension, TTextureLoader* loader);  // takes ownership

// Card facts the texture code needs; the renderer fills them at start-up.
struct TTextureCaps {
  int vendor = 3;  // 1 NVIDIA, 2 ATI, 3 other
  int shaderModel = 2;
  // The 2D drawing of the renderer, used by TTexture::Draw.
  void (*drawImage)(TTexture* texture, float x, float y, float width, float height) = nullptr;
};
TTextureCaps& TextureCaps();

#include "engine/assets/commands.h"  // LoadTexture ... MaxTextureSize

// DDS files. The reader parses into levels without GL (used by the loader
// and the fuzz target); the writer encodes pixmaps (format 0 uncompressed,
// 1-5 DXT1-DXT5; flags: 1 mipmaps, 2 alpha-weighted halving, 4/8 clamp
// horizontally/vertically, 16 fade far levels to the average colour).
struct TDDSImage {
  int width = 0;
  int height = 0;
  int glFormat = 0;      // GL internal format
  int uploadFormat = 0;  // GL_BGR / GL_BGRA for uncompressed data
  bool compressed = false;
  bool cubemap = false;
  int blockBytes = 0;   // compressed: bytes per 4x4 block; else bytes per pixel
  int mipmapCount = 0;  // levels per face; a header count of 0 means one level
  struct Level {
    int width, height;
    size_t offset, size;
  };
  std::vector<Level> levels;  // face-major: face f level k at f * mipmapCount + k
  std::vector<uint8_t> data;  // everything after the header
};
bool ParseDDS(const std::vector<uint8_t>& bytes, TDDSImage& out, std::string* error, int maxSize = 1 << 16);
bool WriteDDS(const TPixmap& pixmap, const std::string& path, int format, int flags);
std::vector<uint8_t> EncodeDDS(const TPixmap& pixmap, int format, int flags);

// TGA and BMP bytes of a pixmap, rows bottom first: TGA 32-bit B, G, R, A
// (alpha 255 for pixmaps without alpha), BMP 24-bit B, G, R with rows padded
// to 4 bytes. Texture saves have always put 40 in the BMP image-size field;
// buffer saves put the real size.
enum class TBMPSizeField { Real, Forty };
std::vector<uint8_t> EncodeTGA(const TPixmap& pixmap);
std::vector<uint8_t> EncodeBMP(const TPixmap& pixmap, TBMPSizeField sizeField = TBMPSizeField::Real);

// Image files (through libpng/libjpeg for PNG and JPEG).
// By extension: png, jpg, tga, bmp, dds; `quality` (1..100) is the JPEG quality.
bool SavePixmap(const TPixmap& pixmap, const std::string& path, int quality = 75);
bool LoadPixmap(const std::string& path, TPixmap& out);  // png, jpg/jpeg, dds (uncompressed)
