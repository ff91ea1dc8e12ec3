/*
 * Manages GL textures. TPixmap holds CPU pixel rows in six 8-bit formats and converts between
 * them. TTextureReference owns one GL texture name plus up to six framebuffer and renderbuffer
 * names, and records target, size, format, filter and clamp modes; TTexture handles point at a
 * reference and reapply its sampler state on every Bind. Loaders registered by extension (DDS and
 * raw height data) build references: LoadTexture resolves the path, reuses a live reference of
 * that name, or loads through the matching loader. The quality, trilinear and anisotropy globals
 * are read at load or bind time, so changing them affects later loads and binds only.
 */
#include "engine/assets/texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "engine/assets/internal.h"
#include "engine/core/globals.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

using namespace vtassets;

namespace {

// Built on first call, so it exists whenever a loader registers.
TLoaderRegistry<TTextureLoader>& Loaders() {
  static TLoaderRegistry<TTextureLoader> loaders;
  return loaders;
}

// DDS levels below index gQuality-1 are skipped, except tiny or last levels. The default 1 keeps
// every level.
int gQuality = 1;
// Without a context to ask, textures are assumed to fit this side.
constexpr int kFallbackMaxTextureSize = 2048;
// Levels smaller than this on a side are uploaded whatever the quality.
constexpr int kAlwaysUploadedSide = 65;
// Texture units a material or the binding commands address at most.
constexpr int kMaxUnits = 32;
// Nonzero selects GL_LINEAR_MIPMAP_LINEAR for mipmapped filtering (filter mode 1).
int gTrilinear = 0;
// Applied on every Bind, truncated to an integer.
float gAnisotropy = 1.0f;

}  // namespace

// Process-wide capabilities record, made on first use. Its vendor, shaderModel and drawImage
// fields steer format choices and Draw.
TTextureCaps& TextureCaps() {
  static TTextureCaps caps;
  return caps;
}

// ------------------------------------------------------------------- TPixmap

int TPixmap::BytesPerPixel(int f) {
  switch (f) {
    case kI8:
    case kA8:
      return 1;
    case kBGR888:
    case kRGB888:
      return 3;
    case kBGRA8888:
    case kRGBA8888:
      return 4;
  }
  // An unknown format gives 0, which makes Create produce a zero pitch and no pixels.
  return 0;
}

bool TPixmap::HasAlpha() const { return format == kA8 || format == kBGRA8888 || format == kRGBA8888; }

// Each row is rounded up to a multiple of align, and all bytes start at zero. Example: width 3 in
// RGB888 is 9 bytes per row, padded to a pitch of 12 with align 4.
TPixmap TPixmap::Create(int w, int h, int f, int align) {
  TPixmap p;
  p.format = f;
  p.width = w;
  p.height = h;
  int row = w * BytesPerPixel(f);
  p.pitch = (row + align - 1) / align * align;
  p.pixels.assign(size_t(p.pitch) * h, 0);
  return p;
}

// Every pixel passes through r, g, b, a, with missing channels set to 255. An A8 source therefore
// becomes white with its alpha, and I8 output averages the three colors: (30, 60, 90) gives 60.
// The output pitch is 4-aligned whatever the source pitch.
TPixmap TPixmap::Convert(int nf) const {
  TPixmap o = Create(width, height, nf, 4);
  int sb = BytesPerPixel(format), db = BytesPerPixel(nf);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = Row(y);
    uint8_t* d = o.Row(y);
    for (int x = 0; x < width; ++x, s += sb, d += db) {
      int r = 255, g = 255, b = 255, a = 255;
      switch (format) {
        case kI8:
          r = g = b = s[0];
          break;
        case kA8:
          a = s[0];
          break;
        case kBGR888:
          b = s[0];
          g = s[1];
          r = s[2];
          break;
        case kRGB888:
          r = s[0];
          g = s[1];
          b = s[2];
          break;
        case kBGRA8888:
          b = s[0];
          g = s[1];
          r = s[2];
          a = s[3];
          break;
        case kRGBA8888:
          r = s[0];
          g = s[1];
          b = s[2];
          a = s[3];
          break;
      }
      switch (nf) {
        case kI8:
          d[0] = uint8_t((r + g + b) / 3);
          break;
        case kA8:
          d[0] = uint8_t(a);
          break;
        case kBGR888:
          d[0] = uint8_t(b);
          d[1] = uint8_t(g);
          d[2] = uint8_t(r);
          break;
        case kRGB888:
          d[0] = uint8_t(r);
          d[1] = uint8_t(g);
          d[2] = uint8_t(b);
          break;
        case kBGRA8888:
          d[0] = uint8_t(b);
          d[1] = uint8_t(g);
          d[2] = uint8_t(r);
          d[3] = uint8_t(a);
          break;
        case kRGBA8888:
          d[0] = uint8_t(r);
          d[1] = uint8_t(g);
          d[2] = uint8_t(b);
          d[3] = uint8_t(a);
          break;
      }
    }
  }
  return o;
}

// ------------------------------------------------------------ references

const TResourceKind TTextureReference::kKind = {"texture", "texture reference", "", false};

// A GL name is generated only when a context is ready.
TTextureReference::TTextureReference() : TResource(kKind) {
  if (GLReady()) {
    GLuint t = 0;
    glGenTextures(1, &t);
    _index = t;
  }
}

// Frees only when a texture, framebuffer or renderbuffer name is still held.
TTextureReference::~TTextureReference() {
  if (_index || framebuffer[0] || renderbuffer[0]) Free();
}

TTextureReference* TTextureReference::Find(const std::string& n) { return FindResource<TTextureReference>(n); }

// The global object of this name is cleared only if it still points here. GL names are deleted
// only with a context, but all the fields are zeroed either way, so a second Free deletes nothing.
void TTextureReference::Free() {
  TResource::Free();
  if (!name.empty() && GetGlobalObject(name) == this) SetGlobalObject(name, nullptr);
  if (GLReady()) {
    if (_index) {
      GLuint t = _index;
      glDeleteTextures(1, &t);
    }
    for (int k = 0; k < 6; ++k) {
      if (framebuffer[k]) {
        GLuint f = GLuint(framebuffer[k]);
        glDeleteFramebuffersEXT(1, &f);
      }
      if (renderbuffer[k]) {
        GLuint r = GLuint(renderbuffer[k]);
        glDeleteRenderbuffersEXT(1, &r);
      }
    }
  }
  _index = 0;
  for (int k = 0; k < 6; ++k) framebuffer[k] = renderbuffer[k] = 0;
}

// Works on unit 0. On vendor 2 it sets GL_GENERATE_MIPMAP, which builds the levels when the base
// level is next specified; otherwise it generates them at once when the extension entry point is
// loaded, and does nothing if it is not.
void TTextureReference::GenMipmaps() {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(_target, _index);
  if (TextureCaps().vendor == 2)
    glTexParameteri(_target, GL_GENERATE_MIPMAP, 1);
  else if (glGenerateMipmapEXT)
    glGenerateMipmapEXT(_target);
}

TTexture* TTextureReference::Instance() { return NewHandle<TTexture>(); }

// BGR and BGRA pixmaps upload with GL_BGR or GL_BGRA, so no bytes are swizzled. Binds on whatever
// unit is active. The recorded size becomes the uploaded level's size, even for levels above 0.
bool TTextureReference::SetPixels(const TPixmap& pm, int level, int face) {
  int internal = 0, upload = 0;
  switch (pm.format) {
    case TPixmap::kI8:
      internal = GL_LUMINANCE;
      upload = GL_LUMINANCE;
      break;
    case TPixmap::kA8:
      internal = GL_ALPHA;
      upload = GL_ALPHA;
      break;
    case TPixmap::kBGR888:
      internal = GL_RGB;
      upload = GL_BGR;
      break;
    case TPixmap::kRGB888:
      internal = GL_RGB;
      upload = GL_RGB;
      break;
    case TPixmap::kBGRA8888:
      internal = GL_RGBA;
      upload = GL_BGRA;
      break;
    case TPixmap::kRGBA8888:
      internal = GL_RGBA;
      upload = GL_RGBA;
      break;
    default:
      MessageBox("Unknown pixmap format.", true);
      return false;
  }
  glBindTexture(_target, _index);
  _width = pm.width;
  _height = pm.height;
  int bpp = TPixmap::BytesPerPixel(pm.format);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The row length in pixels comes from the pitch, so padded rows are stepped correctly. Example:
  // pitch 12 at 3 bytes per pixel gives 4. The unpack and pack settings are reset to their
  // defaults afterwards.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, pm.pitch / bpp);
  glPixelStorei(GL_PACK_ROW_LENGTH, pm.pitch / bpp);
  format = internal;
  // For cube maps, face 0 to 5 counts up from the positive X face.
  int target = _target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : _target;
  if (_target == GL_TEXTURE_1D)
    glTexImage1D(GL_TEXTURE_1D, level, internal, pm.width, 0, upload, GL_UNSIGNED_BYTE, pm.pixels.data());
  else
    glTexImage2D(target, level, internal, pm.width, pm.height, 0, upload, GL_UNSIGNED_BYTE, pm.pixels.data());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return true;
}

// ----------------------------------------------------------------- handles

TTexture::~TTexture() { Detach(!isweakreference); }

// Valid only with a reference that is still referenced and holds a positive GL name.
bool TTexture::IsValid() const { return reference && reference->refcount != 0 && reference->_index > 0; }
unsigned TTexture::Index() const { return reference->_index; }
int TTexture::Target() const { return reference->_target; }
// The level argument is ignored; the size recorded on the reference is returned.
int TTexture::Width(int) const { return reference->_width; }
int TTexture::Height(int) const { return reference->_height; }
std::string TTexture::Name() const { return reference->name; }

// Binds through Bind(0), which also reapplies sampler state. Cube maps always report the positive
// X face.
int TTexture::Format(int level) {
  Bind(0);
  GLint f = 0;
  int target = reference->_target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : reference->_target;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_INTERNAL_FORMAT, &f);
  return f;
}

// The filter lives on the reference, so every handle that shares it changes. Bind applies it at
// once.
void TTexture::SetFilter(int mode) {
  reference->filter = mode;
  Bind(0);
}

void TTexture::Clamp(int s, int t, int r) {
  reference->clampmode[0] = s;
  reference->clampmode[1] = t;
  reference->clampmode[2] = r;
  Bind(0);
}

bool TTexture::SetPixels(const TPixmap& pm, int level, int face) { return reference->SetPixels(pm, level, face); }

void TTexture::GenMipMaps() { reference->GenMipmaps(); }

// Filter 3 is nearest, 2 is linear without mipmaps, and 1 is mipmapped; any other value leaves the
// texture's current filters. A nonzero clamp mode clamps to the edge and zero repeats. Unit 0 is
// active again on return.
void TTexture::Bind(int unit) {
  if (unit != 0) glActiveTexture(GL_TEXTURE0 + unit);
  int target = reference->_target;
  glBindTexture(target, reference->_index);
  if (GLEW_EXT_texture_filter_anisotropic) glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, int(gAnisotropy));
  switch (reference->filter) {
    case 3:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      break;
    case 2:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      break;
    case 1:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, gTrilinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      break;
  }
  glTexParameteri(target, GL_TEXTURE_WRAP_S, reference->clampmode[0] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, reference->clampmode[1] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glTexParameteri(target, GL_TEXTURE_WRAP_R, reference->clampmode[2] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  if (unit != 0) glActiveTexture(GL_TEXTURE0);
}

// Drawing is delegated to the drawImage hook in TextureCaps, with a warning when no hook is set.
void TTexture::Draw(float x, float y, float width, float height) {
  if (TextureCaps().drawImage)
    TextureCaps().drawImage(this, x, y, width, height);
  else
    Warn("TTexture::Draw is not implemented: no 2D drawing is available.");
}

// Depth and S3TC formats read back as uncompressed RGB or RGBA through glGetTexImage's conversion.
// Unknown formats give null after a message. The caller owns the pixmap; its size is the queried
// level's, and the height stays 1 for 1D textures.
std::unique_ptr<TPixmap> TTexture::GetPixels(int level, int face) {
  Bind(0);
  int target = reference->_target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : reference->_target;
  GLint f = 0;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_INTERNAL_FORMAT, &f);
  int pf, rf;
  switch (f) {
    case GL_ALPHA:
    case GL_ALPHA8:
      pf = TPixmap::kA8;
      rf = GL_ALPHA;
      break;
    case GL_RGB:
    case GL_RGB8:
    case GL_DEPTH_COMPONENT24:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
      pf = TPixmap::kRGB888;
      rf = GL_RGB;
      break;
    case GL_RGBA:
    case GL_RGBA8:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      pf = TPixmap::kRGBA8888;
      rf = GL_RGBA;
      break;
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
      pf = TPixmap::kI8;
      rf = GL_LUMINANCE;
      break;
    default:
      MessageBox("Unknown texture format.", true);
      return nullptr;
  }
  // The level's own size (the reference records level 0 only).
  GLint w = 0, h = 1;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
  if (reference->_target != GL_TEXTURE_1D) glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
  auto pm = std::make_unique<TPixmap>(TPixmap::Create(w, h, pf, 4));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, pm->pitch / TPixmap::BytesPerPixel(pf));
  glGetTexImage(target, level, rf, GL_UNSIGNED_BYTE, pm->pixels.data());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return pm;
}

// The extension check ignores case. Only level 0, face 0 is saved, and the result is 1 on success,
// 0 otherwise.
int TTexture::Save(const std::string& path) {
  std::string ext = ToLower(ExtractExt(path));
  if (ext != "jpg" && ext != "png" && ext != "tga" && ext != "bmp" && ext != "dds") return 0;
  auto pm = GetPixels(0, 0);
  if (!pm) return 0;
  return SavePixmap(*pm, path) ? 1 : 0;
}

// ------------------------------------------------------------------ loaders

namespace {

// Queried once a context is ready. Until then the fallback is returned and the query is retried on
// the next call.
int MaxSizeCached() {
  static int size = 0;
  if (!size && GLReady()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size ? size : kFallbackMaxTextureSize;
}

class TDDSTextureLoader : public TTextureLoader {
 public:
  // The quality skip applies to everything except compressed cube maps. The first kept level
  // becomes GL level 0 and sets the recorded size. Example: 10 levels from 1024 with gQuality 3
  // drop 1024 and 512, so 256 becomes level 0.
  TTextureReference* Load(const std::string& path) override {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) return nullptr;
    TDDSImage img;
    std::string error;
    if (!ParseDDS(bytes, img, &error, MaxSizeCached())) {
      Warn("DDS file " + Quote(path) + ": " + error + ".");
      return nullptr;
    }
    auto* ref = new TTextureReference;
    ref->_target = img.cubemap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(ref->_target, ref->_index);
    ref->_width = img.width;
    ref->_height = img.height;
    ref->format = img.glFormat;
    ref->filter = 1;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int faces = img.cubemap ? 6 : 1;
    bool skipLevels = !(img.cubemap && img.compressed);
    for (int f = 0; f < faces; ++f) {
      int glLevel = 0;
      int target = img.cubemap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D;
      for (int k = 0; k < img.mipmapCount; ++k) {
        const TDDSImage::Level& L = img.levels[size_t(f) * img.mipmapCount + k];
        bool keep = !skipLevels || k >= gQuality - 1 || k == img.mipmapCount - 1 || L.width < kAlwaysUploadedSide ||
                    L.height < kAlwaysUploadedSide;
        if (!keep) continue;
        if (glLevel == 0) {
          ref->_width = L.width;
          ref->_height = L.height;
        }
        const uint8_t* p = img.data.data() + L.offset;
        if (img.compressed) {
          glCompressedTexImage2DARB(target, glLevel, img.glFormat, L.width, L.height, 0, GLsizei(L.size), p);
        } else {
          glPixelStorei(GL_UNPACK_ROW_LENGTH, L.width);
          glTexImage2D(target, glLevel, img.glFormat, L.width, L.height, 0, img.uploadFormat, GL_UNSIGNED_BYTE, p);
        }
        ++glLevel;
      }
      // GL_TEXTURE_MAX_LEVEL stops sampling at the last level actually uploaded.
      if (glLevel > 0)
        glTexParameteri(target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL,
                        glLevel - 1);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (img.cubemap) {
      glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // With a single level, linear filtering avoids sampling missing mipmaps.
    if (img.mipmapCount == 1) ref->filter = 2;
    return ref;
  }
};

class TRAWTextureLoader : public TTextureLoader {
 public:
  TTextureReference* Load(const std::string& path) override {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) return nullptr;
    // r32 files hold 32-bit floats; raw and r16 files hold 16-bit unsigned samples.
    size_t sample = ToLower(ExtractExt(path)) == "r32" ? 4 : 2;
    size_t samples = bytes.size() / sample;
    // The two loops correct any floating-point error in the square root. The file must be an exact
    // square with no spare bytes. Example: 2,097,152 bytes of r16 are 1,048,576 samples, so n is
    // 1024.
    size_t n = size_t(std::sqrt(double(samples)));
    while (n * n > samples) --n;
    while ((n + 1) * (n + 1) <= samples) ++n;
    if (n == 0 || n * n * sample != bytes.size() || int(n) > MaxSizeCached()) return nullptr;
    auto* ref = new TTextureReference;
    ref->_width = ref->_height = int(n);
    ref->filter = 2;
    ref->_target = GL_TEXTURE_2D;
    int internal = GL_LUMINANCE32F_ARB;
    if (TextureCaps().vendor == 1) internal = TextureCaps().shaderModel == 4 ? GL_LUMINANCE16F_ARB : GL_RGBA32F_ARB;
    ref->format = internal;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ref->_index);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, int(n), int(n), 0, GL_LUMINANCE,
                 sample == 4 ? GL_FLOAT : GL_UNSIGNED_SHORT, bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 exists, so sampling is capped there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return ref;
  }
};

}  // namespace

void RegisterTextureLoader(const std::string& extension, TTextureLoader* loader) {
  Loaders().Register(extension, loader);
}

void RegisterBuiltinTextureLoaders() {
  // The check on dds makes repeated calls register nothing.
  if (Loaders().Find("dds")) return;
  RegisterTextureLoader("dds", new TDDSTextureLoader);
  RegisterTextureLoader("raw", new TRAWTextureLoader);
  RegisterTextureLoader("r16", new TRAWTextureLoader);
  RegisterTextureLoader("r32", new TRAWTextureLoader);
}

// On failure the current texture stays. On success the GL name and metadata are swapped into this
// object, so existing handles see the new image, while filter, clamp and sources are kept. The
// AddRef and Release pair lets fresh's release path dispose of the old name.
bool TTextureReference::Reload() {
  TTextureLoader* loader = Loaders().Find(ExtractExt(name));
  TTextureReference* fresh = loader && GLReady() ? loader->Load(name) : nullptr;
  if (!fresh) {
    Warn("Failed to reload texture " + Quote(name) + "; the loaded one stays.");
    return false;
  }
  fresh->AddRef();
  std::swap(_index, fresh->_index);  // the old GL texture leaves with `fresh`
  std::swap(_target, fresh->_target);
  std::swap(_width, fresh->_width);
  std::swap(_height, fresh->_height);
  std::swap(format, fresh->format);
  fresh->Release();
  return true;
}

// ----------------------------------------------------------------- commands

TTexture* LoadTexture(const std::string& path, int flags) {
  std::string resolved = AbstractPath(path);
  if (resolved.empty()) {
    if (!(flags & 1)) Warn("Failed to load texture " + Quote(path) + ": Path not found.\n" + SearchReport(path));
    return nullptr;
  }
  TTextureReference* existing = TTextureReference::Find(resolved);
  if (existing && existing->refcount > 0) return existing->Instance();
  TTextureLoader* loader = Loaders().Find(ExtractExt(resolved));
  if (!loader) {
    Warn("Failed to load texture " + Quote(resolved) + ": No loader available for extension.");
    return nullptr;
  }
  if (!GLReady()) {
    if (!(flags & 1)) Warn("Failed to load texture " + Quote(resolved) + ": no graphics context.");
    return nullptr;
  }
  auto* ref = LoadResource<TTextureReference>(resolved, [&] { return loader->Load(resolved); });
  if (!ref) {
    if (!(flags & 1)) Warn("Failed to load texture " + Quote(resolved) + ".");
    return nullptr;
  }
  ref->sources = {resolved};
  return ref->Instance();
}

namespace {
// channels sizes the zero buffer for the initial upload.
struct TFormatInfo {
  int internal, upload, channels;
};
}  // namespace

// Formats 1 to 11 index the table directly, entry 0 is unused, and any other code is fatal. A
// height of 1 makes a 1D texture. The requested code is kept in leformat.
TTexture* CreateTexture(int width, int height, int format) {
  if (format < 1 || format > 11) Fatal("Invalid texture format specified.");
  if (!GLReady() || width < 1 || height < 1 || width > MaxTextureSize() || height > MaxTextureSize()) return nullptr;
  bool nvidia = TextureCaps().vendor == 1;
  static const TFormatInfo table[12] = {
      {0, 0, 0},
      {GL_LUMINANCE8, GL_LUMINANCE, 1},
      {GL_ALPHA8, GL_ALPHA, 1},
      {GL_RGB8, GL_RGB, 3},
      {GL_RGBA8, GL_RGBA, 4},
      {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, 1},
      {GL_RGBA16F_ARB, GL_RGBA, 4},
      {GL_LUMINANCE32F_ARB, GL_LUMINANCE, 4},
      {GL_RGBA32F_ARB, GL_RGBA, 4},
      {GL_R11F_G11F_B10F_EXT, GL_RGBA, 4},
      {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, 1},
      {GL_LUMINANCE32F_ARB, GL_LUMINANCE, 4},
  };
  TFormatInfo fi = table[format];
  // Vendor 1 replaces formats 7 and 11 with other float formats, and format 9 needs packed-float
  // support or gives null.
  if (format == 7 && nvidia) fi.internal = TextureCaps().shaderModel == 4 ? GL_LUMINANCE16F_ARB : GL_RGBA32F_ARB;
  if (format == 11 && nvidia) fi.internal = GL_RGBA32F_ARB;
  if (format == 9 && !GLEW_EXT_packed_float) return nullptr;
  auto* ref = new TTextureReference;
  ref->leformat = format;
  ref->_target = height == 1 ? GL_TEXTURE_1D : GL_TEXTURE_2D;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(ref->_target, ref->_index);
  // The texture starts as zeros. Where the driver can clear a texture, no
  // scratch copy is made: render buffers are tens of megabytes, and touching
  // that much fresh memory is most of a software renderer's start-up.
  const bool clearInPlace = GLEW_ARB_clear_texture;
  // Four bytes per channel covers the float formats. Example: 256x256 with 4 channels needs
  // 1,048,576 bytes.
  std::vector<uint8_t> zero(clearInPlace ? 0 : size_t(width) * height * fi.channels * 4, 0);
  const void* pixels = clearInPlace ? nullptr : zero.data();
  if (ref->_target == GL_TEXTURE_1D)
    glTexImage1D(GL_TEXTURE_1D, 0, fi.internal, width, 0, fi.upload, GL_UNSIGNED_BYTE, pixels);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, fi.internal, width, height, 0, fi.upload, GL_UNSIGNED_BYTE, pixels);
  if (clearInPlace) glClearTexImage(ref->_index, 0, fi.upload, GL_UNSIGNED_BYTE, nullptr);
  ref->_width = width;
  ref->_height = height;
  ref->filter = 2;
  ref->format = fi.internal;
  return ref->Instance();
}

// Faces get no storage here; SetPixels with a face index fills them. Bind applies the clamping on
// all three axes at once. Sizes are checked against the maximum only.
TTexture* CreateCubemap(int width, int height) {
  if (!GLReady() || width > MaxTextureSize() || height > MaxTextureSize()) return nullptr;
  auto* ref = new TTextureReference;
  ref->_target = GL_TEXTURE_CUBE_MAP;
  ref->_width = width;
  ref->_height = height;
  ref->clampmode[0] = ref->clampmode[1] = ref->clampmode[2] = 1;
  TTexture* t = ref->Instance();
  t->Bind(0);
  return t;
}

void TextureFilter(TTexture* t, int mode) { t->SetFilter(mode); }
void ClampTexture(TTexture* t, int s, int t_, int r) { t->Clamp(s, t_, r); }
std::string TextureName(TTexture* t) { return t->Name(); }
int TextureWidth(TTexture* t) { return t->Width(); }
int TextureHeight(TTexture* t) { return t->Height(); }
// Returns the creation code kept by CreateTexture, not the GL internal format.
int TextureFormat(TTexture* t) { return t->reference->leformat; }

void BindTexture(TTexture* t, int unit) {
  if (t) {
    t->Bind(unit);
    return;
  }
  // With no texture, all four targets are unbound on the unit, and unit 0 is active again on
  // return.
  if (unit != 0) glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_1D, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, 0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  if (unit != 0) glActiveTexture(GL_TEXTURE0);
}

int SaveTexture(TTexture* t, const std::string& path) { return t->Save(path); }
void SetTextureQuality(int q) { gQuality = q; }
int GetTextureQuality() { return gQuality; }
void TFilter(int flag) { gTrilinear = flag; }

// Looked up once and cached.
int AFilterSupported() {
  static int cached = -1;
  if (cached < 0) cached = GLEW_EXT_texture_filter_anisotropic ? 1 : 0;
  return cached;
}

// 1 when anisotropic filtering is unsupported, otherwise the driver's maximum, queried once.
float MaxAFilter() {
  static float cached = 0;
  if (cached == 0) {
    cached = 1;
    if (AFilterSupported()) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &cached);
  }
  return cached;
}

// Levels above the maximum are ignored, not clamped, and levels below 1 become 1. Example: with a
// maximum of 16, 32 changes nothing and 0.5 sets 1.
void AFilter(float level) {
  if (level <= MaxAFilter()) gAnisotropy = std::max(1.0f, level);
}
float GetAFilter() { return gAnisotropy; }

// Queried on each call and capped at kMaxUnits.
int MaxTextureUnits() {
  GLint n = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &n);
  return std::min(kMaxUnits, int(n));
}

int MaxTextureSize() { return MaxSizeCached(); }
