// Shaders: GLSL programs from a vertex and a fragment file with "include"
// expansion, the engine's prefix ("#version", defines), one compiled program
// per variant (paths, defines, version), cached uniform and attribute
// locations and the automatic engine uniforms.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "engine/core/math.h"
#include "engine/core/resources.h"

class TShader;

class TUniform {
 public:
  int index = -1;
  void SetInt(int v);
  void SetFloat(float v);
  void SetIntArray(const int* v, int count);
  void SetFloatArray(const float* v, int count);
  void SetVec2(const float* v, int count = 1);
  void SetVec3(const float* v, int count = 1);
  void SetVec4(const float* v, int count = 1);
  void SetMat3(const float* v, int count = 1);
  void SetMat4(const float* v, int count = 1);
};

class TAttribute {
 public:
  int index = -1;
  void Enable();
  void Disable();
  void SetData(int size, int type, const void* pointer, int normalized);
};

// The engine uniforms, by name; their locations are looked up when the
// program is initialised (null when the program lacks them).
// clang-format off
#define VT_ENGINE_UNIFORMS(X) \
  X(apptime) X(ignorenormals) X(rnd) X(instanceoffset) X(terrainscale) X(vegetationviewdistance) \
  X(vegetationheight) X(bonecount) X(instancepasssize) X(bumpscale) X(specular) X(gloss) X(animmatrix) \
  X(meshmatrix) X(instancematrix) X(instancediffuse) X(buffersize) X(bufferaspect) X(camerazoom) \
  X(camerarange) X(cameraposition) X(cameramat3) X(cameramat4) X(camerainversemat3) X(camerainversemat4) \
  X(modelviewprojectionmatrix) X(rotationspeed) X(particlecycle) X(particlecount) X(particletick) \
  X(particleradius) X(particleoffset) X(ambientlight) X(lightposition0) X(lightposition1) X(lightposition2) \
  X(lightposition3) X(lightmatrix0) X(lightmatrix1) X(lightmatrix2) X(lightmatrix3) X(coneangle) \
  X(coneanglecos) X(lightdirection) X(mappingaxis) X(lightworldposition) X(shadowsoftness) X(shadowrange) \
  X(shadowmapsize) X(shadowjitter) X(terrainaltitude) X(layerconstraints) X(terrainaspect) X(layerscale) \
  X(layerrotation) X(terrainsectoroffset) X(terrainsize) X(layercolor)
// clang-format on

// One compiled variant, cached under vertex path + "|" + fragment path + "|"
// + defines + "|" + version. Each handle is one user.
class TShaderReference : public TResource {
 public:
  static const TResourceKind kKind;
  std::map<std::string, std::unique_ptr<TUniform>> uniforms;
  std::map<std::string, std::unique_ptr<TAttribute>> attributes;
  std::map<std::string, std::string> missinguniforms;
  std::map<std::string, std::string> missingattributes;
  unsigned program = 0;
  unsigned vertObject = 0;
  unsigned fragObject = 0;
  std::string fragSource, vertSource;
  std::string vertpath, fragpath;
  std::string defines;  // as loaded, for a reload
  int version = 0;
  int compiled = 0;
  TAttribute* attribute_boneindices = nullptr;
  TAttribute* attribute_terrainheight = nullptr;
#define VT_DECLARE_UNIFORM_FIELD(n) TUniform* uniform_##n = nullptr;
  VT_ENGINE_UNIFORMS(VT_DECLARE_UNIFORM_FIELD)
#undef VT_DECLARE_UNIFORM_FIELD

  TShaderReference() : TResource(kKind) {}
  ~TShaderReference() override;
  // Leaves the cache and deletes the program and shader objects.
  void Free() override;
  // Compiles the files again into a new program that takes the old one's
  // place; a compile error keeps the old program. Uniform values set in code
  // are not carried over.
  bool Reload() override;
  int Enable();
  void SetUniforms();
  void Initialize();
  void Reset();
  TUniform* GetUniform(const std::string& name, int warn);
  TAttribute* GetAttribute(const std::string& name, int warn);
  int Compile();
  static TShaderReference* Find(const std::string& vert, const std::string& frag, const std::string& defines,
                                int version);
  TShader* Instance();
  int Load(const std::string& vert, const std::string& frag, const std::string& defines, int version);

 private:
  void DeleteObjects();  // the program and both shader objects
};

class TShader : public TResourceHandle<TShaderReference> {
 public:
  void SetInt(const std::string& name, int v);
  void SetFloat(const std::string& name, float v);
  void SetIntArray(const std::string& name, const int* v, int count);
  void SetFloatArray(const std::string& name, const float* v, int count);
  void SetVec2(const std::string& name, const float* v, int count = 1);
  void SetVec3(const std::string& name, const float* v, int count = 1);
  void SetVec4(const std::string& name, const float* v, int count = 1);
  void SetMat3(const std::string& name, const float* v, int count = 1);
  void SetMat4(const std::string& name, const float* v, int count = 1);
};

// What the engine uniforms and the prefix read from the renderer. The
// renderer fills it (capabilities at start-up, camera and buffer per draw);
// this layer only reads it.
struct TShaderEnvironment {
  int maxPassSize = 1;
  bool instancing = false;
  bool shaderModel4 = false;
  bool hasCamera = false;
  float nearRange = 0.1f, farRange = 1000.0f, zoom = 1.0f;
  TMat4 cameraMatrix;         // entity matrix of the current camera
  TMat4 cameraInverseMatrix;  // its glInverseMatrix
  TMat4 modelViewProjection;
  bool hasBuffer = false;
  float bufferWidth = 0, bufferHeight = 0;
  TVec4 ambient{0, 0, 0, 1};
  TVec3 terrainScale;
  float terrainSize = 0;
  float vegetationViewDistance = 0, vegetationHeight = 0;
  // Called at the end of Initialize (e.g. to bind an instance uniform buffer).
  void (*onInitialize)(TShaderReference*) = nullptr;
};
TShaderEnvironment& ShaderEnvironment();

#include "engine/assets/commands.h"  // LoadShader ... SetShaderFloat
