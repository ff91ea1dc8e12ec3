#include "engine/assets/shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/assets/internal.h"
#include "engine/assets/material.h"

using namespace vtassets;

namespace {

std::map<std::string, TShaderReference*>& RefMap() {
  static std::map<std::string, TShaderReference*> m;
  return m;
}
TShader* gCurrent = nullptr;  // held

std::string MakeKey(const std::string& v, const std::string& f, const std::string& d, int version) {
  return v + "|" + f + "|" + d + "|" + std::to_string(version);
}

std::string InfoLog(GLuint obj, bool program) {
  // The engine reads at most 10203 characters of a driver log.
  std::vector<char> buf(10204, 0);
  GLsizei n = 0;
  if (program)
    glGetProgramInfoLog(obj, GLsizei(buf.size()), &n, buf.data());
  else
    glGetShaderInfoLog(obj, GLsizei(buf.size()), &n, buf.data());
  return std::string(buf.data(), size_t(std::max(0, n)));
}

std::string ExpandRec(const std::string& path, std::vector<std::string>& stack, bool* failed) {
  std::string resolved = Resolve(path);
  std::string text;
  if (resolved.empty() || !ReadAllText(resolved, text)) {
    *failed = true;
    return "";
  }
  std::string key = Lower(resolved);
  if (std::find(stack.begin(), stack.end(), key) != stack.end()) {
    // A file that includes itself (directly or not) would never end.
    Warn("Shader file " + Quote(resolved) + " includes itself; the include is skipped.");
    return "";
  }
  stack.push_back(key);
  std::string dir = DirOf(resolved);
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    std::string low = Lower(line);
    std::vector<std::string> words;
    size_t p = 0;
    while (p < low.size()) {
      while (p < low.size() && (low[p] == ' ' || low[p] == '\t')) ++p;
      size_t q = p;
      while (q < low.size() && low[q] != ' ' && low[q] != '\t') ++q;
      if (q > p) words.push_back(low.substr(p, q - p));
      p = q;
    }
    if (words.size() >= 2 && words[0] == "include") {
      std::string name;
      for (char c : words[1])
        if (c != '"') name.push_back(c);
      if (name.find(':') == std::string::npos && !dir.empty()) name = dir + "/" + name;
      out += ExpandRec(name, stack, failed);
    } else {
      out += line;
    }
    out += "\n";
  }
  stack.pop_back();
  return out;
}

}  // namespace

TShaderEnvironment& ShaderEnvironment() {
  static TShaderEnvironment e;
  return e;
}

std::string ExpandShaderFile(const std::string& path, bool* failed) {
  std::vector<std::string> stack;
  bool f = false;
  std::string s = ExpandRec(path, stack, &f);
  if (failed) *failed = f;
  return s;
}

// ------------------------------------------------------------- TUniform

void TUniform::SetInt(int v) { glUniform1i(index, v); }
void TUniform::SetFloat(float v) { glUniform1f(index, v); }
void TUniform::SetIntArray(const int* v, int c) { glUniform1iv(index, c, v); }
void TUniform::SetFloatArray(const float* v, int c) { glUniform1fv(index, c, v); }
void TUniform::SetVec2(const float* v, int c) { glUniform2fv(index, c, v); }
void TUniform::SetVec3(const float* v, int c) { glUniform3fv(index, c, v); }
void TUniform::SetVec4(const float* v, int c) { glUniform4fv(index, c, v); }
void TUniform::SetMat3(const float* v, int c) { glUniformMatrix3fv(index, c, GL_FALSE, v); }
void TUniform::SetMat4(const float* v, int c) { glUniformMatrix4fv(index, c, GL_FALSE, v); }

void TAttribute::Enable() { glEnableVertexAttribArray(GLuint(index)); }
void TAttribute::Disable() { glDisableVertexAttribArray(GLuint(index)); }
void TAttribute::SetData(int size, int type, const void* p, int normalized) {
  glVertexAttribPointer(GLuint(index), size, GLenum(type), GLboolean(normalized & 255), 0, p);
}

// ------------------------------------------------------- TShaderReference

TShaderReference::~TShaderReference() {
  if (!name.empty()) LogLine("Deleting shader " + Quote(name) + ".");
  Free();
}

void TShaderReference::Free() {
  auto it = RefMap().find(name);
  if (it != RefMap().end() && it->second == this) RefMap().erase(it);
  if (GLReady()) {
    if (program) glDeleteProgram(program);
    if (vertObject) glDeleteShader(vertObject);
    if (fragObject) glDeleteShader(fragObject);
  }
  program = vertObject = fragObject = 0;
}

TShaderReference* TShaderReference::Find(const std::string& v, const std::string& f, const std::string& d,
                                         int version) {
  auto it = RefMap().find(MakeKey(v, f, d, version));
  return it == RefMap().end() ? nullptr : it->second;
}

TShader* TShaderReference::Instance() {
  auto* s = new TShader;
  s->reference = this;
  AddRef();
  ++refcount;
  return s;
}

int TShaderReference::Load(const std::string& vert, const std::string& frag, const std::string& defines,
                           int version) {
  const TShaderEnvironment& env = ShaderEnvironment();
  std::string prefix;
  if (version != 0) prefix += "#version " + std::to_string(version) + "\n";
  prefix += defines;
  prefix += "#define VT_MAX_PASS_SIZE " + std::to_string(env.maxPassSize) + "\n";
  if (env.instancing) {
    prefix += "#define VT_INSTANCED\n";
    if (env.shaderModel4) prefix += "#define VT_SM4 \n";
  }
  LogLine("Loading shader " + Quote(vert) + ", " + Quote(frag) + "...");
  std::string rv = Resolve(vert), rf = Resolve(frag);
  if (!vert.empty() && rv.empty()) {
    Warn("Failed to read vertex shader.");
    return 0;
  }
  if (!frag.empty() && rf.empty()) {
    Warn("Failed to read fragment shader.");
    return 0;
  }
  if (!rv.empty()) {
    bool failed = false;
    std::string body = ExpandShaderFile(rv, &failed);
    if (failed) {
      Warn("Failed to load vertex shader file " + Quote(rv) + ".");
      return 0;
    }
    vertSource = prefix + body;
  }
  if (!rf.empty()) {
    bool failed = false;
    std::string body = ExpandShaderFile(rf, &failed);
    if (failed) {
      Warn("Failed to load fragment shader file " + Quote(rf) + ".");
      return 0;
    }
    fragSource = prefix + body;
  }
  vertpath = rv;
  fragpath = rf;
  if (!Compile()) return 0;
  name = MakeKey(rv, rf, defines, version);
  RefMap()[name] = this;
  return 1;
}

int TShaderReference::Compile() {
  if (compiled != 0) return 0;
  TShader* remembered = gCurrent;
  if (remembered) remembered->AddRef();
  SetShader(nullptr);
  compiled = -1;
  program = glCreateProgram();
  auto stage = [&](GLenum type, const std::string& src, GLuint* obj, const char* what) {
    *obj = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(*obj, 1, &p, nullptr);
    glCompileShader(*obj);
    GLint ok = 0;
    glGetShaderiv(*obj, GL_COMPILE_STATUS, &ok);
    std::string log = InfoLog(*obj, false);
    if (!ok) Fatal(std::string("Failed to compile ") + what + " shader object.\n" + log + "\n\nSource:\n" + src);
    glAttachShader(program, *obj);
    if (Lower(Trim(log)).find("software") != std::string::npos) Warn("Shader may be running in software mode.");
  };
  if (!fragSource.empty()) stage(GL_FRAGMENT_SHADER, fragSource, &fragObject, "fragment");
  if (!vertSource.empty()) stage(GL_VERTEX_SHADER, vertSource, &vertObject, "vertex");
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok)
    Fatal("Failed to link shader program.\n" + InfoLog(program, true) + "\n\nVert source:\n" + vertSource +
          "\n\nFrag source:\n" + fragSource);
  compiled = 1;
  glUseProgram(program);
  Initialize();
  SetUniforms();
  glUseProgram(0);
  if (remembered) {
    SetShader(remembered);
    remembered->Release();
  }
  return 1;
}

TUniform* TShaderReference::GetUniform(const std::string& n, int warn) {
  if (missinguniforms.count(n)) return nullptr;
  auto it = uniforms.find(n);
  if (it != uniforms.end()) return it->second.get();
  GLint loc = program ? glGetUniformLocation(program, n.c_str()) : -1;
  if (loc != -1) {
    auto u = std::make_unique<TUniform>();
    u->index = loc;
    TUniform* raw = u.get();
    uniforms[n] = std::move(u);
    return raw;
  }
  if (warn) Warn("Uniform " + Quote(n) + " does not exist in shader.");
  missinguniforms[n] = n;
  return nullptr;
}

TAttribute* TShaderReference::GetAttribute(const std::string& n, int warn) {
  if (missingattributes.count(n)) return nullptr;
  auto it = attributes.find(n);
  if (it != attributes.end()) return it->second.get();
  GLint loc = program ? glGetAttribLocation(program, n.c_str()) : -1;
  if (loc != -1) {
    auto a = std::make_unique<TAttribute>();
    a->index = loc;
    TAttribute* raw = a.get();
    attributes[n] = std::move(a);
    return raw;
  }
  if (warn) Warn("Attribute " + Quote(n) + " does not exist in shader.");
  missingattributes[n] = n;
  return nullptr;
}

void TShaderReference::Initialize() {
#define VT_LOOKUP_UNIFORM(n) uniform_##n = GetUniform(#n, 0);
  VT_ENGINE_UNIFORMS(VT_LOOKUP_UNIFORM)
#undef VT_LOOKUP_UNIFORM
  attribute_boneindices = GetAttribute("boneindices", 0);
  attribute_terrainheight = GetAttribute("terrainheight", 0);
  for (int i = 0; i < 32; ++i)
    if (TUniform* u = GetUniform("texture" + std::to_string(i), 0)) u->SetInt(i);
  if (uniform_particleoffset) {
    const float corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    uniform_particleoffset->SetVec2(corners, 4);
  }
  if (ShaderEnvironment().onInitialize) ShaderEnvironment().onInitialize(this);
}

void TShaderReference::Reset() {
#define VT_CLEAR_UNIFORM(n) uniform_##n = nullptr;
  VT_ENGINE_UNIFORMS(VT_CLEAR_UNIFORM)
#undef VT_CLEAR_UNIFORM
  attribute_boneindices = attribute_terrainheight = nullptr;
  uniforms.clear();
  attributes.clear();
  missinguniforms.clear();
  missingattributes.clear();
  if (GLReady()) {
    if (program) glDeleteProgram(program);
    if (vertObject) glDeleteShader(vertObject);
    if (fragObject) glDeleteShader(fragObject);
  }
  program = vertObject = fragObject = 0;
  compiled = 0;
}

int TShaderReference::Enable() {
  if (compiled == 0) Compile();
  if (compiled != 1) {
    glUseProgram(0);
    return 0;
  }
  glUseProgram(program);
  SetUniforms();
  return 1;
}

void TShaderReference::SetUniforms() {
  const TShaderEnvironment& env = ShaderEnvironment();
  static std::mt19937 rng(12345);
  if (uniform_rnd) uniform_rnd->SetFloat(std::uniform_real_distribution<float>(0, 1)(rng));
  if (uniform_apptime) uniform_apptime->SetFloat(env.appTime);
  if (uniform_ambientlight) {
    float a[4] = {env.ambient.x, env.ambient.y, env.ambient.z, 1};
    uniform_ambientlight->SetVec4(a);
  }
  if (uniform_terrainscale) uniform_terrainscale->SetVec3(&env.terrainScale.x);
  if (uniform_terrainsize) uniform_terrainsize->SetFloat(env.terrainSize);
  if (env.hasCamera) {
    if (uniform_camerarange) {
      float r[2] = {env.nearRange, env.farRange};
      uniform_camerarange->SetVec2(r);
    }
    if (uniform_camerazoom) uniform_camerazoom->SetFloat(env.zoom);
    if (uniform_cameraposition) {
      float p[3] = {env.cameraMatrix.tx, env.cameraMatrix.ty, env.cameraMatrix.tz};
      uniform_cameraposition->SetVec3(p);
    }
    if (uniform_cameramat3) {
      TMat3 m = env.cameraMatrix.ToMat3();
      uniform_cameramat3->SetMat3(&m.ix);
    }
    if (uniform_cameramat4) uniform_cameramat4->SetMat4(env.cameraMatrix.Pointer());
    if (uniform_camerainversemat4) uniform_camerainversemat4->SetMat4(env.cameraInverseMatrix.Pointer());
    if (uniform_modelviewprojectionmatrix) uniform_modelviewprojectionmatrix->SetMat4(env.modelViewProjection.Pointer());
  }
  if (uniform_vegetationviewdistance) uniform_vegetationviewdistance->SetFloat(env.vegetationViewDistance);
  if (uniform_vegetationheight) uniform_vegetationheight->SetFloat(env.vegetationHeight);
  if (env.hasBuffer) {
    if (uniform_buffersize) {
      float s[2] = {env.bufferWidth, env.bufferHeight};
      uniform_buffersize->SetVec2(s);
    }
    if (uniform_bufferaspect && env.bufferHeight != 0)
      uniform_bufferaspect->SetFloat(env.bufferWidth / env.bufferHeight);
  }
  const TMaterialDrawGlobals& g = MaterialDrawGlobals();
  if (uniform_bumpscale) uniform_bumpscale->SetFloat(g.bumpscale);
  if (uniform_specular) uniform_specular->SetFloat(g.specular);
  if (uniform_gloss) uniform_gloss->SetFloat(g.gloss);
}

// ---------------------------------------------------------------- TShader

TShader::~TShader() {
  if (!reference) return;
  if (--reference->refcount <= 0) reference->Free();
  reference->Release();
}

namespace {
template <class F>
void WithUniform(TShader* s, const std::string& name, F set) {
  TUniform* u = s->reference->GetUniform(name, 1);
  if (!u) return;
  TShader* remembered = gCurrent;
  if (remembered) remembered->AddRef();
  SetShader(s);
  set(u);
  SetShader(remembered);
  if (remembered) remembered->Release();
}
}  // namespace

void TShader::SetInt(const std::string& n, int v) { WithUniform(this, n, [&](TUniform* u) { u->SetInt(v); }); }
void TShader::SetFloat(const std::string& n, float v) { WithUniform(this, n, [&](TUniform* u) { u->SetFloat(v); }); }
void TShader::SetIntArray(const std::string& n, const int* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetIntArray(v, c); });
}
void TShader::SetFloatArray(const std::string& n, const float* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetFloatArray(v, c); });
}
void TShader::SetVec2(const std::string& n, const float* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetVec2(v, c); });
}
void TShader::SetVec3(const std::string& n, const float* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetVec3(v, c); });
}
void TShader::SetVec4(const std::string& n, const float* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetVec4(v, c); });
}
void TShader::SetMat3(const std::string& n, const float* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetMat3(v, c); });
}
void TShader::SetMat4(const std::string& n, const float* v, int c) {
  WithUniform(this, n, [&](TUniform* u) { u->SetMat4(v, c); });
}

// --------------------------------------------------------------- commands

TShader* LoadShader(const std::string& vert, const std::string& frag, const std::string& defines, int version) {
  std::string rv = Resolve(vert), rf = Resolve(frag);
  if (!vert.empty() && rv.empty()) Fatal("Shader file " + Quote(vert) + " not found.");
  if (!frag.empty() && rf.empty()) Fatal("Shader file " + Quote(frag) + " not found.");
  TShaderReference* existing = TShaderReference::Find(rv, rf, defines, version);
  if (existing && existing->refcount > 0) return existing->Instance();
  if (!GLReady()) {
    Warn("Cannot load shader " + Quote(vert) + ", " + Quote(frag) + " without a graphics context.");
    return nullptr;
  }
  auto* ref = new TShaderReference;
  ref->AddRef();
  TShader* result = nullptr;
  if (ref->Load(vert, frag, defines, version)) result = ref->Instance();
  ref->Release();
  return result;
}

TShader* GetShader() { return gCurrent; }

void SetShader(TShader* shader) {
  if (!shader) {
    if (gCurrent) {
      glUseProgram(0);
      TShader* old = gCurrent;
      gCurrent = nullptr;
      old->Release();
    }
    return;
  }
  if (gCurrent && gCurrent->reference == shader->reference) {
    shader->AddRef();
    gCurrent->Release();
    gCurrent = shader;
    shader->reference->SetUniforms();
    return;
  }
  TShader* old = gCurrent;
  gCurrent = nullptr;
  if (shader->reference->Enable()) {
    shader->AddRef();
    gCurrent = shader;
  }
  if (old) old->Release();
}

void SetShaderInt(TShader* shader, const std::string& name, int value) { shader->SetInt(name, value); }
void SetShaderFloat(TShader* shader, const std::string& name, float value) { shader->SetFloat(name, value); }
