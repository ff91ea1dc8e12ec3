// Materials: how a surface is drawn (textures by unit, shaders, render
// states, colour, lighting coefficients, keys), read from ".mat" files and
// shared through material references.
#pragma once
#include <map>
#include <string>

#include "engine/core/math.h"
#include "engine/core/resources.h"

class TTexture;
class TShader;
class TMaterial;

#include "engine/assets/commands.h"  // TMaterialCallback and the material commands

// One material; loaded ones are cached under the resolved path (case kept).
// Each handle is one user.
class TMaterialReference : public TResource {
 public:
  static const TResourceKind kKind;
  static constexpr int kUnits = 32;
  std::map<std::string, std::string> keys;
  TTexture* texture[kUnits] = {};  // held
  std::string texturetag[kUnits];
  int clampMode[kUnits][3] = {};
  TShader* shader = nullptr;        // held
  TShader* shadowshader = nullptr;  // held
  int depthmask = 1;
  int colormask[4] = {1, 1, 1, 1};
  int alphatest = 0;
  int usenormals = 1;
  int depthtest = 1;
  int cullface = 1;
  int blendmode = 0;
  TVec4 color{1, 1, 1, 1};
  int collisionType = -1;
  int lighting = 1;
  int castshadows = 1;
  int zsort = 0;
  int overlay = 0;
  int invisible = 0;
  float bumpscale = 1.0f;
  float specular = 1.0f;
  float gloss = 0.5f;
  TMaterialCallback DrawCallback = nullptr;
  TMaterialCallback EnableCallback = nullptr;
  TMaterialCallback DisableCallback = nullptr;

  TMaterialReference() : TResource(kKind) {}
  ~TMaterialReference() override;
  // Drops keys, shaders and textures and leaves the cache.
  void Free() override;
  // Reads the file again; the callbacks set in code stay.
  bool Reload() override;
  TMaterial* Instance();
  static TMaterialReference* Find(const std::string& path);
};

class TMaterial : public TResourceHandle<TMaterialReference> {
 public:
  void SetKey(const std::string& key, const std::string& value);
  std::string GetKey(const std::string& key, const std::string& def = "") const;
  void SetShader(TShader* shader, int shadow);
  TShader* GetShader(int shadow) const;
  void SetColor(const float* rgba);
  void SetTexture(TTexture* texture, int unit);
  TTexture* GetTexture(int unit) const;
  void Enable();
  void Disable();
  std::string GetName() const;
};

class TMaterialLoader : public TFileLoader<TMaterialReference> {};
void RegisterMaterialLoader(const std::string& extension, TMaterialLoader* loader);  // takes ownership

// Drawing globals published by Enable and read by the shaders' uniforms.
struct TMaterialDrawGlobals {
  float bumpscale = 1.0f;
  float specular = 1.0f;
  float gloss = 0.5f;
};
TMaterialDrawGlobals& MaterialDrawGlobals();

// Parses ".mat" text into a reference without touching files, textures or
// shaders: texture and shader values are left in `pendingTextures` and the
// returned shader pair for the caller to load (used by the fuzz target).
struct TMatParse {
  std::string texture[10];
  bool hasTexture[10] = {};
  std::string shader, shadowshader;
  bool hasShader = false, hasShadowShader = false;
};
void ParseMaterialText(const std::string& text, TMaterialReference& ref, TMatParse& pending);
