/*
 * Material references hold the state a material file sets: keys, per-unit textures or texture
 * tags, clamp modes, shaders, render switches and colour. TMaterial handles point at a shared
 * reference, and each texture and shader pointer in it owns one reference count taken with Hold
 * and given back with Drop. Loading resolves the path, reuses a live reference, or else asks the
 * loader registered for the extension; the built-in ".mat" loader parses the text, then loads
 * textures and shaders. Enable changes GL state only where the material departs from the defaults,
 * and Disable undoes exactly those changes, so the two must be called as a pair around drawing.
 */
#include "engine/assets/material.h"

#include <GL/glew.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "engine/assets/internal.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/globals.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

using namespace vtassets;

namespace {

// A function-local static, so a registration made from any start-up code finds the registry
// already constructed.
TLoaderRegistry<TMaterialLoader>& Loaders() {
  static TLoaderRegistry<TMaterialLoader> loaders;
  return loaders;
}

// Material files name shaders for GLSL 1.20 and set units 0-9.
constexpr int kShaderVersion = 120;
// Capped at 10 because the parser reads a single digit after "texture".
constexpr int kFileTextureUnits = 10;
// Overlays are drawn pulled towards the camera by this polygon offset.
constexpr float kOverlayOffsetFactor = -1, kOverlayOffsetUnits = -10;

// Null-tolerant. Every slot assignment calls Hold on the new value before Drop on the old, so
// reassigning the same object never releases its last reference.
void Hold(TObject* o) {
  if (o) o->AddRef();
}
void Drop(TObject* o) {
  if (o) o->Release();
}

// strtol with no end check: "12abc" gives 12 and "abc" gives 0.
int LeadingInt(const std::string& s) {
  std::string t = Trim(s);
  return static_cast<int>(std::strtol(t.c_str(), nullptr, 10));
}
float LeadingReal(const std::string& s) {
  std::string t = Trim(s);
  return std::strtof(t.c_str(), nullptr);
}
// Always returns at least one part: "" gives [""], and "1, 2," gives ["1", "2", ""].
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t c = s.find(',', start);
    parts.push_back(Trim(s.substr(start, c == std::string::npos ? std::string::npos : c - start)));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return parts;
}

// Cached only once nonzero; a zero answer is asked again on the next call.
int CachedTextureUnits() {
  static int units = 0;  // a driver limit: asked once
  if (!units) units = MaxTextureUnits();
  return units;
}

// A direct texture wins over a tag. A tag is looked up among the globals on every call and yields
// null when that global is not a texture.
TTexture* TextureOfUnit(const TMaterialReference* r, int i) {
  if (r->texture[i]) return r->texture[i];
  if (!r->texturetag[i].empty()) return dynamic_cast<TTexture*>(GetGlobalObject(r->texturetag[i]));
  return nullptr;
}

}  // namespace

TMaterialDrawGlobals& MaterialDrawGlobals() {
  static TMaterialDrawGlobals g;
  return g;
}

// ---------------------------------------------------------------- reference

const TResourceKind TMaterialReference::kKind = {"material", "material reference", "", false};

TMaterialReference::~TMaterialReference() { Free(); }

// Resets keys, colour, both shaders and every texture slot, dropping the held references. Tags,
// clamp modes and render switches are left as they are.
void TMaterialReference::Free() {
  keys.clear();
  color = TVec4(1, 1, 1, 1);
  Drop(shader);
  shader = nullptr;
  Drop(shadowshader);
  shadowshader = nullptr;
  TResource::Free();
  for (TTexture*& t : texture) {
    Drop(t);
    t = nullptr;
  }
}

// Loads a fresh reference from the same name and swaps in every field the file sets. Handles
// therefore keep pointing at this object and see the new state. Name, callbacks and reference
// count are not swapped. On failure, nothing changes.
bool TMaterialReference::Reload() {
  TMaterialLoader* loader = Loaders().Find(ExtractExt(name));
  TMaterialReference* fresh = loader ? loader->Load(name) : nullptr;
  if (!fresh) {
    Warn("Failed to reload material " + Quote(name) + "; the loaded one stays.");
    return false;
  }
  fresh->AddRef();
  // Everything the file sets changes hands; the old textures and shaders
  // leave with `fresh`.
  std::swap(keys, fresh->keys);
  std::swap(texture, fresh->texture);
  std::swap(texturetag, fresh->texturetag);
  std::swap(clampMode, fresh->clampMode);
  std::swap(shader, fresh->shader);
  std::swap(shadowshader, fresh->shadowshader);
  std::swap(depthmask, fresh->depthmask);
  std::swap(colormask, fresh->colormask);
  std::swap(alphatest, fresh->alphatest);
  std::swap(usenormals, fresh->usenormals);
  std::swap(depthtest, fresh->depthtest);
  std::swap(cullface, fresh->cullface);
  std::swap(blendmode, fresh->blendmode);
  std::swap(color, fresh->color);
  std::swap(collisionType, fresh->collisionType);
  std::swap(lighting, fresh->lighting);
  std::swap(castshadows, fresh->castshadows);
  std::swap(zsort, fresh->zsort);
  std::swap(overlay, fresh->overlay);
  std::swap(invisible, fresh->invisible);
  std::swap(bumpscale, fresh->bumpscale);
  std::swap(specular, fresh->specular);
  std::swap(gloss, fresh->gloss);
  fresh->Release();
  return true;
}

TMaterial* TMaterialReference::Instance() { return NewHandle<TMaterial>(); }

TMaterialReference* TMaterialReference::Find(const std::string& path) { return FindResource<TMaterialReference>(path); }

// ------------------------------------------------------------------ handle

void TMaterial::SetKey(const std::string& key, const std::string& value) {
  // An empty value removes the key, so GetKey then returns its default.
  if (value.empty())
    reference->keys.erase(key);
  else
    reference->keys[key] = value;
}

// A missing key and a stored empty value both give def.
std::string TMaterial::GetKey(const std::string& key, const std::string& def) const {
  auto it = reference->keys.find(key);
  return it == reference->keys.end() || it->second.empty() ? def : it->second;
}

// A nonzero shadow selects the shadow slot.
void TMaterial::SetShader(TShader* s, int shadow) {
  TShader*& slot = shadow ? reference->shadowshader : reference->shader;
  Hold(s);
  Drop(slot);
  slot = s;
}

TShader* TMaterial::GetShader(int shadow) const { return shadow ? reference->shadowshader : reference->shader; }

void TMaterial::SetColor(const float* c) { reference->color = TVec4(c[0], c[1], c[2], c[3]); }

// Clears the unit's tag so the direct texture is the one drawn. Units outside the array are
// ignored.
void TMaterial::SetTexture(TTexture* t, int unit) {
  if (unit < 0 || unit >= TMaterialReference::kUnits) return;
  Hold(t);
  Drop(reference->texture[unit]);
  reference->texture[unit] = t;
  reference->texturetag[unit].clear();
}

TTexture* TMaterial::GetTexture(int unit) const {
  if (unit < 0 || unit >= TMaterialReference::kUnits) return nullptr;
  return reference->texture[unit];
}

std::string TMaterial::GetName() const { return reference->name; }

void TMaterial::Enable() {
  TMaterialReference* r = reference;
  int units = CachedTextureUnits();
  for (int i = 0; i < units && i < TMaterialReference::kUnits; ++i) {
    TTexture* t = TextureOfUnit(r, i);
    if (!t || !t->reference) continue;
    glActiveTexture(GL_TEXTURE0 + i);
    t->Bind(0);  // the unit is already active
    int target = t->Target();
    static const GLenum wraps[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    // An axis clamps to edge when either the material or the texture sets it to 1; any other value
    // repeats. For example, material clamp0 = 1 clamps S even on a repeating texture.
    for (int a = 0; a < 3; ++a)
      glTexParameteri(target, wraps[a],
                      (r->clampMode[i][a] == 1 || t->reference->clampmode[a] == 1) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  }
  // Leaves unit 0 active for the draw calls that follow.
  glActiveTexture(GL_TEXTURE0);
  if (r->overlay) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(kOverlayOffsetFactor, kOverlayOffsetUnits);
  }
  if (r->depthmask == 0) glDepthMask(GL_FALSE);
  if (r->cullface == 0) glDisable(GL_CULL_FACE);
  if (r->depthtest == 0) glDisable(GL_DEPTH_TEST);
  if (r->blendmode) {
    glEnable(GL_BLEND);
    switch (r->blendmode) {
      case 1:
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
      case 2:
        glBlendFunc(GL_ONE, GL_ONE);
        break;
      case 3:
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        break;
      case 4:
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        break;
    }
  }
  glColor4f(r->color.x, r->color.y, r->color.z, r->color.w);
  // Per-buffer colour masks are applied only with EXT_draw_buffers2; without it, colormask has no
  // effect here.
  if (GLEW_EXT_draw_buffers2)
    for (int i = 0; i < 4; ++i)
      if (r->colormask[i] == 0) glColorMaskIndexedEXT(i, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  // Runs after the GL state is set. The draw globals then carry this material's values until
  // Disable.
  if (r->EnableCallback) r->EnableCallback(this);
  MaterialDrawGlobals().bumpscale = r->bumpscale;
  MaterialDrawGlobals().specular = r->specular;
  MaterialDrawGlobals().gloss = r->gloss;
}

// Undoes each conditional change Enable made and unmasks all four colour buffers. Each texture's
// wrap modes are set back to its own clamp modes (any nonzero value clamps), so a later draw
// without this material sees the texture's setting.
void TMaterial::Disable() {
  TMaterialReference* r = reference;
  if (r->overlay) glDisable(GL_POLYGON_OFFSET_FILL);
  if (r->depthmask == 0) glDepthMask(GL_TRUE);
  if (r->cullface == 0) glEnable(GL_CULL_FACE);
  if (r->depthtest == 0) glEnable(GL_DEPTH_TEST);
  if (GLEW_EXT_draw_buffers2)
    for (int i = 0; i < 4; ++i) glColorMaskIndexedEXT(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  else
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (r->blendmode) glDisable(GL_BLEND);
  int units = CachedTextureUnits();
  for (int i = 0; i < units && i < TMaterialReference::kUnits; ++i) {
    TTexture* t = TextureOfUnit(r, i);
    if (!t || !t->reference) continue;
    glActiveTexture(GL_TEXTURE0 + i);
    int target = t->Target();
    static const GLenum wraps[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    for (int a = 0; a < 3; ++a)
      glTexParameteri(target, wraps[a], t->reference->clampmode[a] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  }
  glActiveTexture(GL_TEXTURE0);
  glColor4f(1, 1, 1, 1);
  if (r->DisableCallback) r->DisableCallback(this);
  MaterialDrawGlobals().bumpscale = 1.0f;
  MaterialDrawGlobals().specular = 1.0f;
}

// ------------------------------------------------------------------ parsing

void ParseMaterialText(const std::string& text, TMaterialReference& ref, TMatParse& pending) {
  // Parses line by line. Text after "//" is dropped, lines without '=' are skipped, the key is
  // lower-cased, and the value runs up to a second '=' with quotes removed. For example, `Texture0
  // = "abstract::wood.dds" // base` gives key "texture0" and value "abstract::wood.dds".
  size_t start = 0;
  // A final line with no newline is still parsed because start steps to size + 1 only after it.
  // Empty text parses one empty line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    size_t comment = line.find("//");
    if (comment != std::string::npos) line = line.substr(0, comment);
    line = Trim(line);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = ToLower(Trim(line.substr(0, eq)));
    std::string rest = line.substr(eq + 1);
    size_t eq2 = rest.find('=');
    if (eq2 != std::string::npos) rest = rest.substr(0, eq2);
    std::string value;
    for (char c : Trim(rest))
      if (c != '"') value.push_back(c);
    value = Trim(value);

    // Only texture0 to texture9 match: "texture10" falls through to the plain keys. A
    // case-insensitive "tag::" value is stored on the reference as a tag and cancels any pending
    // file for that unit.
    if (key.size() == 8 && key.compare(0, 7, "texture") == 0 && key[7] >= '0' && key[7] <= '9') {
      int unit = key[7] - '0';
      if (ToLower(value).compare(0, 5, "tag::") == 0) {
        ref.texturetag[unit] = value.substr(value.find("::") + 2);
        pending.hasTexture[unit] = false;
      } else {
        pending.texture[unit] = value;
        pending.hasTexture[unit] = true;
      }
    } else if (key.size() == 6 && key.compare(0, 5, "clamp") == 0 && key[5] >= '0' && key[5] <= '9') {
      int unit = key[5] - '0';
      auto parts = SplitComma(value);
      // Up to three values set S, T and R in order. "clamp0=1,0" clamps S, repeats T and leaves R
      // unchanged.
      for (size_t a = 0; a < parts.size() && a < 3; ++a) ref.clampMode[unit][a] = LeadingInt(parts[a]);
    } else if (key == "shader") {
      pending.shader = value;
      pending.hasShader = true;
    } else if (key == "shadowshader") {
      pending.shadowshader = value;
      pending.hasShadowShader = true;
    } else if (key == "blend") {
      std::string v = ToLower(value);
      // An unrecognised blend value leaves blendmode as it was.
      if (v == "alpha" || v == "1")
        ref.blendmode = 1;
      else if (v == "light" || v == "2")
        ref.blendmode = 2;
      else if (v == "shade" || v == "3")
        ref.blendmode = 3;
      else if (v == "mod2x" || v == "4")
        ref.blendmode = 4;
    } else if (key == "overlay")
      ref.overlay = LeadingInt(value);
    else if (key == "alphatest")
      ref.alphatest = LeadingInt(value);
    else if (key == "depthmask")
      ref.depthmask = LeadingInt(value);
    else if (key == "depthtest")
      ref.depthtest = LeadingInt(value);
    else if (key == "zsort")
      ref.zsort = LeadingInt(value);
    else if (key == "lighting")
      ref.lighting = LeadingInt(value);
    else if (key == "collisiontype")
      ref.collisionType = LeadingInt(value);
    else if (key == "usenormals")
      ref.usenormals = LeadingInt(value);
    else if (key == "castshadows")
      ref.castshadows = LeadingInt(value);
    else if (key == "cullface")
      ref.cullface = LeadingInt(value);
    else if (key == "invisible")
      ref.invisible = LeadingInt(value);
    else if (key == "colormask") {
      auto parts = SplitComma(value);
      // Missing values become 0, which masks that buffer: "colormask=1,1" leaves buffers 2 and 3
      // without writes.
      for (int i = 0; i < 4; ++i) ref.colormask[i] = i < int(parts.size()) ? LeadingInt(parts[i]) : 0;
    } else if (key == "color") {
      auto parts = SplitComma(value);
      // Fewer than three values are ignored, and alpha changes only when a fourth is given.
      if (parts.size() >= 3) {
        ref.color.x = LeadingReal(parts[0]);
        ref.color.y = LeadingReal(parts[1]);
        ref.color.z = LeadingReal(parts[2]);
        if (parts.size() >= 4) ref.color.w = LeadingReal(parts[3]);
      }
    } else if (key == "gloss")
      ref.gloss = LeadingReal(value);
    else if (key == "bumpscale")
      ref.bumpscale = LeadingReal(value);
    else if (key == "specular")
      ref.specular = LeadingReal(value);
    else
      ref.keys[key] = value;
  }
}

namespace {

// "vert, frag" of a shader line; a named file that is missing falls back to
// the default choice instead of ending the program.
TShader* LoadShaderPair(const std::string& value, bool* missing) {
  // Each named file is resolved before LoadShader is called. A missing one is warned about and
  // reported, sets *missing and returns null, so the caller can fall back. An empty value passes
  // two empty names.
  auto parts = SplitComma(value);
  std::string vert = parts.size() > 0 ? parts[0] : "", frag = parts.size() > 1 ? parts[1] : "";
  for (const std::string& p : {vert, frag}) {
    if (!p.empty() && AbstractPath(p).empty()) {
      Warn("Shader file " + Quote(p) + " not found.");
      Print(SearchReport(p));
      *missing = true;
      return nullptr;
    }
  }
  return LoadShader(vert, frag, "", kShaderVersion);
}

}  // namespace

// Only an unreadable file gives null; textures and shaders that fail only warn. Each pending
// texture is tried first in the material's directory by bare file name, then as written. For
// "models/crate.mat" with "texture0=abstract::crate.dds", that is "crate.dds" in that directory,
// then "abstract::crate.dds".
TMaterialReference* LoadMaterialMat(const std::string& path) {
  std::string text;
  if (!ReadFileText(path, text)) return nullptr;
  auto* ref = new TMaterialReference;
  TMatParse pending;
  ParseMaterialText(text, *ref, pending);
  std::string dir = ExtractDir(path);
  for (int unit = 0; unit < kFileTextureUnits; ++unit) {
    if (!pending.hasTexture[unit]) continue;
    const std::string& v = pending.texture[unit];
    std::string n = v;
    size_t colons = n.find("::");
    if (colons != std::string::npos) n = n.substr(colons + 2);
    n = StripDir(n);
    TTexture* t = LoadTexture(dir + "/" + n, 0);
    if (!t) t = LoadTexture(v, 0);
    if (!t) {
      Warn("Failed to load texture " + Quote(n) + ".");
      continue;
    }
    Hold(t);
    Drop(ref->texture[unit]);
    ref->texture[unit] = t;
  }
  bool missing = false;
  TShader* shader = pending.hasShader ? LoadShaderPair(pending.shader, &missing) : nullptr;
  // With no named shader loaded, a texture on unit 1 picks the bumpmap pair, unit 0 alone picks
  // the diffuse pair, and neither leaves no shader.
  if (!shader) {
    if (ref->texture[1])
      shader =
          LoadShader("abstract::mesh_diffuse_bumpmap.vert", "abstract::mesh_diffuse_bumpmap.frag", "", kShaderVersion);
    else if (ref->texture[0])
      shader = LoadShader("abstract::mesh_diffuse.vert", "abstract::mesh_diffuse.frag", "", kShaderVersion);
  }
  Hold(shader);
  ref->shader = shader;
  // A shadow shader exists only when named, and stays null if its files are missing.
  if (pending.hasShadowShader) {
    TShader* s = LoadShaderPair(pending.shadowshader, &missing);
    Hold(s);
    ref->shadowshader = s;
  }
  return ref;
}

namespace {
class TMatMaterialLoader : public TMaterialLoader {
 public:
  TMaterialReference* Load(const std::string& path) override { return LoadMaterialMat(path); }
};
}  // namespace

void RegisterMaterialLoader(const std::string& extension, TMaterialLoader* loader) {
  Loaders().Register(extension, loader);
}

void RegisterBuiltinMaterialLoaders() {
  // Only fills an empty slot, so a loader registered earlier for "mat" is kept.
  if (!Loaders().Find("mat")) RegisterMaterialLoader("mat", new TMatMaterialLoader);
}

// Bit 1 of flags silences the warnings. A found reference is reused only while its count is above
// zero; otherwise the file is loaded again through the extension's loader, and the resolved path
// becomes its only source.
TMaterial* LoadMaterial(const std::string& path, int flags) {
  if (path.empty()) return nullptr;
  std::string resolved = AbstractPath(path);
  if (resolved.empty()) {
    if (!(flags & 1)) Warn("Failed to load material " + Quote(path) + ": Path not found.\n" + SearchReport(path));
    return nullptr;
  }
  TMaterialReference* existing = TMaterialReference::Find(resolved);
  if (existing && existing->refcount > 0) return existing->Instance();
  TMaterialLoader* loader = Loaders().Find(ExtractExt(resolved));
  if (!loader) {
    Warn("Failed to load material " + Quote(resolved) + ": No loader available for extension.");
    return nullptr;
  }
  auto* ref = LoadResource<TMaterialReference>(resolved, [&] { return loader->Load(resolved); });
  if (!ref) {
    if (!(flags & 1)) Warn("Failed to load material " + Quote(resolved) + ".");
    return nullptr;
  }
  ref->sources = {resolved};
  return ref->Instance();
}

// A new reference with no name and no file behind it.
TMaterial* CreateMaterial() { return (new TMaterialReference)->Instance(); }
std::string MaterialName(TMaterial* m) { return m->reference->name; }
// Unlike TMaterial::SetTexture, this leaves the unit's tag in place, so setting null lets the
// tag's texture be drawn again.
void SetMaterialTexture(TMaterial* m, TTexture* t, int unit) {
  if (unit < 0 || unit >= TMaterialReference::kUnits) return;
  Hold(t);
  Drop(m->reference->texture[unit]);
  m->reference->texture[unit] = t;
}
TTexture* GetMaterialTexture(TMaterial* m, int unit) { return m->GetTexture(unit); }
void SetMaterialKey(TMaterial* m, const std::string& k, const std::string& v) { m->SetKey(k, v); }
std::string GetMaterialKey(TMaterial* m, const std::string& k, const std::string& d) { return m->GetKey(k, d); }
void SetMaterialShader(TMaterial* m, TShader* s, int shadow) { m->SetShader(s, shadow); }
TShader* GetMaterialShader(TMaterial* m, int shadow) { return m->GetShader(shadow); }
void SetMaterialColor(TMaterial* m, const TVec4& c) {
  float f[4] = {c.x, c.y, c.z, c.w};
  m->SetColor(f);
}
// Kind 1 sets the enable callback, 2 the draw callback and 3 the disable callback; any other kind
// is ignored.
void SetMaterialCallback(TMaterial* m, TMaterialCallback cb, int kind) {
  if (kind == 1)
    m->reference->EnableCallback = cb;
  else if (kind == 2)
    m->reference->DrawCallback = cb;
  else if (kind == 3)
    m->reference->DisableCallback = cb;
}
