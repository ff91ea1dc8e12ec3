/*
 * Loads GLSL programs from a vertex and a fragment file: it expands "include" lines, puts the
 * version and engine defines in front, then compiles and links. Each variant is cached under a key
 * built from the resolved paths, the defines and the version. LoadShader reuses a cached reference
 * that still has users, or makes a new one whose Load expands the files and whose Compile builds
 * the program; Initialize then looks up the engine uniforms. SetShader keeps the one bound handle
 * in gCurrent and, on every bind, refreshes the engine uniforms from ShaderEnvironment and the
 * material globals. Reload builds a second reference and swaps its GL objects and location caches
 * into this one.
 */
#include "engine/assets/shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/assets/internal.h"
#include "engine/assets/material.h"
#include "engine/core/commands.h"  // AppTime
#include "engine/core/log.h"
#include "engine/core/paths.h"

using namespace vtassets;

namespace {

// The handle whose program is in use; Compile, WithUniform and Reload read it, and SetShader is
// the only place that changes it.
TShader* gCurrent = nullptr;  // held

// For example "a.vert", "a.frag", "" and 120 give "a.vert|a.frag||120". Find and Load must build
// the key the same way for a cached variant to be found again.
std::string MakeKey(const std::string& v, const std::string& f, const std::string& d, int version) {
  return v + "|" + f + "|" + d + "|" + std::to_string(version);
}

// Driver logs are read into a buffer of this size (so at most one less is shown).
constexpr size_t kInfoLogBytes = 10204;
// Samplers "texture0" ... "texture31" are bound to their own unit.
constexpr int kSamplerUnits = 32;
// The "rnd" uniform's sequence starts the same in every run.
constexpr unsigned kRandomSeed = 12345;

// The log is read into a zero-filled buffer and cut to the length the driver reports. A negative
// length is clamped to 0, which gives an empty string.
std::string InfoLog(GLuint obj, bool program) {
  std::vector<char> buf(kInfoLogBytes, 0);
  GLsizei n = 0;
  if (program)
    glGetProgramInfoLog(obj, GLsizei(buf.size()), &n, buf.data());
  else
    glGetShaderInfoLog(obj, GLsizei(buf.size()), &n, buf.data());
  return std::string(buf.data(), size_t(std::max(0, n)));
}

// Include nesting and the total of included source are bounded: a chain of
// files that each include the next twice doubles at every level.
constexpr int kMaxIncludeDepth = 16;
constexpr size_t kMaxIncludedBytes = size_t(4) << 20;

// Shared by every level of one expansion. stack holds the lower-cased paths of the files still
// open, files holds each file read (repeats included), bytes is the running total of source read,
// and failed stops all further work once set.
struct TIncludeState {
  std::vector<std::string> stack;
  std::vector<std::string> files;
  size_t bytes = 0;
  bool failed = false;
};

// Returns the text of path with each include line replaced by the expanded text of the named file.
// On any failure it returns "" and sets st.failed.
std::string ExpandRec(const std::string& path, TIncludeState& st) {
  // Once a deeper level has failed, the remaining include lines are not read at all.
  if (st.failed) return "";
  std::string resolved = AbstractPath(path);
  std::string text;
  // An empty result from AbstractPath means the file was not found, and that is treated like a
  // read error.
  if (resolved.empty() || !ReadFileText(resolved, text)) {
    st.failed = true;
    return "";
  }
  st.files.push_back(resolved);
  // The stack holds the files above this one, so the 17th level in a chain is the first to be
  // refused.
  if (st.stack.size() >= size_t(kMaxIncludeDepth)) {
    Warn("Shader file " + Quote(resolved) + " is included more than " + std::to_string(kMaxIncludeDepth) +
         " levels deep; the shader is not loaded.");
    st.failed = true;
    return "";
  }
  // Every read counts toward the 4 MiB total (4 << 20 = 4194304 bytes), including a file that is
  // read again. Repeated includes therefore still hit the cap.
  st.bytes += text.size();
  if (st.bytes > kMaxIncludedBytes) {
    Warn("Shader file " + Quote(resolved) + " brings the included source past the cap of " +
         std::to_string(kMaxIncludedBytes) + " bytes; the shader is not loaded.");
    st.failed = true;
    return "";
  }
  std::vector<std::string>& stack = st.stack;
  // The key is lower-cased, so a cycle is still found when the same file is named with different
  // letter case.
  std::string key = ToLower(resolved);
  if (std::find(stack.begin(), stack.end(), key) != stack.end()) {
    // A file that includes itself (directly or not) would never end.
    Warn("Shader file " + Quote(resolved) + " includes itself; the include is skipped.");
    return "";
  }
  stack.push_back(key);
  std::string dir = ExtractDir(resolved);
  std::string out;
  // The text is split at '\n'. A last line with no newline is still handled, and every output line
  // gets its own "\n".
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Carriage returns are removed, so files with CRLF line endings tokenise the same way as files
    // with LF endings.
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    std::string low = ToLower(line);
    // The line is split on spaces and tabs. Words come from the lower-cased copy, so "Include" and
    // "INCLUDE" also match.
    std::vector<std::string> words;
    size_t p = 0;
    while (p < low.size()) {
      while (p < low.size() && (low[p] == ' ' || low[p] == '\t')) ++p;
      size_t q = p;
      while (q < low.size() && low[q] != ' ' && low[q] != '\t') ++q;
      if (q > p) words.push_back(low.substr(p, q - p));
      p = q;
    }
    // Only the first two words count: the keyword, then the file name with every double quote
    // removed. For example Include "common.glsl" names common.glsl.
    if (words.size() >= 2 && words[0] == "include") {
      std::string name;
      for (char c : words[1])
        if (c != '"') name.push_back(c);
      // A name with no ':' is taken relative to the including file's folder. For example,
      // common.glsl inside shaders/a.frag becomes shaders/common.glsl.
      if (name.find(':') == std::string::npos && !dir.empty()) name = dir + "/" + name;
      out += ExpandRec(name, st);
      // A failure anywhere below stops this level as well, so a partly expanded source is never
      // returned.
      if (st.failed) return "";
    } else {
      out += line;
    }
    out += "\n";
  }
  // The file is popped only after its whole body is done, so a later sibling may include the same
  // file again without this counting as a cycle.
  stack.pop_back();
  return out;
}

}  // namespace

// A single instance for the process, created on first use; the renderer writes to it and the
// shader code reads it.
TShaderEnvironment& ShaderEnvironment() {
  static TShaderEnvironment e;
  return e;
}

// failed and files are both optional. The paths read are appended to *files rather than replacing
// what it holds, which lets Load gather both stages into one list.
std::string ExpandShaderFile(const std::string& path, bool* failed, std::vector<std::string>* files) {
  TIncludeState st;
  std::string s = ExpandRec(path, st);
  if (failed) *failed = st.failed;
  if (files) files->insert(files->end(), st.files.begin(), st.files.end());
  return s;
}

// ------------------------------------------------------------- TUniform

void TUniform::SetInt(int v) { glUniform1i(index, v); }
// Each TUniform setter acts on whichever program is currently in use, so the caller must bind the
// owning program first. c is the number of array elements.
void TUniform::SetFloat(float v) { glUniform1f(index, v); }
void TUniform::SetIntArray(const int* v, int c) { glUniform1iv(index, c, v); }
void TUniform::SetFloatArray(const float* v, int c) { glUniform1fv(index, c, v); }
void TUniform::SetVec2(const float* v, int c) { glUniform2fv(index, c, v); }
void TUniform::SetVec3(const float* v, int c) { glUniform3fv(index, c, v); }
void TUniform::SetVec4(const float* v, int c) { glUniform4fv(index, c, v); }
// Matrices are passed untransposed, so v must be in column-major order.
void TUniform::SetMat3(const float* v, int c) { glUniformMatrix3fv(index, c, GL_FALSE, v); }
void TUniform::SetMat4(const float* v, int c) { glUniformMatrix4fv(index, c, GL_FALSE, v); }

void TAttribute::Enable() { glEnableVertexAttribArray(GLuint(index)); }
void TAttribute::Disable() { glDisableVertexAttribArray(GLuint(index)); }
// A stride of 0 means the elements are tightly packed. Only the low byte of normalized is used as
// the GL boolean.
void TAttribute::SetData(int size, int type, const void* p, int normalized) {
  glVertexAttribPointer(GLuint(index), size, GLenum(type), GLboolean(normalized & 255), 0, p);
}

// ------------------------------------------------------- TShaderReference

const TResourceKind TShaderReference::kKind = {"shader", "shader", ".", false};

TShaderReference::~TShaderReference() { Free(); }

// The resource layer's Free runs first, and then the GL objects are deleted.
void TShaderReference::Free() {
  TResource::Free();
  DeleteObjects();
}

// With no GL context the handles are not deleted, but they are zeroed either way, so a second call
// does nothing.
void TShaderReference::DeleteObjects() {
  if (GLReady()) {
    if (program) glDeleteProgram(program);
    if (vertObject) glDeleteShader(vertObject);
    if (fragObject) glDeleteShader(fragObject);
  }
  program = vertObject = fragObject = 0;
}

TShaderReference* TShaderReference::Find(const std::string& v, const std::string& f, const std::string& d,
                                         int version) {
  return FindResource<TShaderReference>(MakeKey(v, f, d, version));
}

TShader* TShaderReference::Instance() { return NewHandle<TShader>(); }

// Returns 1 on success and 0 when a file cannot be found or expanded. Compile and link errors go
// to Fatal. An empty vert or frag leaves that stage out of the program.
int TShaderReference::Load(const std::string& vert, const std::string& frag, const std::string& defines, int version) {
  const TShaderEnvironment& env = ShaderEnvironment();
  std::string prefix;
  // "#version" has to come before any other GLSL token, so it goes first. For example, version 120
  // with defines "#define SKIN\n" and maxPassSize 4 gives "#version 120\n#define SKIN\n#define
  // VT_MAX_PASS_SIZE 4\n".
  if (version != 0) prefix += "#version " + std::to_string(version) + "\n";
  // Defines are added exactly as given, so each must end with its own newline.
  prefix += defines;
  prefix += "#define VT_MAX_PASS_SIZE " + std::to_string(env.maxPassSize) + "\n";
  if (env.instancing) {
    prefix += "#define VT_INSTANCED\n";
    if (env.shaderModel4) prefix += "#define VT_SM4 \n";
  }
  // The one load line that shows both files, as given.
  LogLine(std::string("Loading ") + kKind.noun + " " + Quote(vert) + ", " + Quote(frag) + "...");
  // Both paths are resolved before anything is read. Each one is checked on its own so the warning
  // names the stage that is missing.
  std::string rv = AbstractPath(vert), rf = AbstractPath(frag);
  if (!vert.empty() && rv.empty()) {
    Warn("Failed to read vertex shader.");
    Print(SearchReport(vert));
    return 0;
  }
  if (!frag.empty() && rf.empty()) {
    Warn("Failed to read fragment shader.");
    Print(SearchReport(frag));
    return 0;
  }
  // Gathers every file read by both expansions, including the included ones.
  std::vector<std::string> files;
  if (!rv.empty()) {
    bool failed = false;
    std::string body = ExpandShaderFile(rv, &failed, &files);
    if (failed) {
      Warn("Failed to load vertex shader file " + Quote(rv) + ".");
      return 0;
    }
    // The prefix goes in front of each stage separately, so both stages see the same defines.
    vertSource = prefix + body;
  }
  if (!rf.empty()) {
    bool failed = false;
    std::string body = ExpandShaderFile(rf, &failed, &files);
    if (failed) {
      Warn("Failed to load fragment shader file " + Quote(rf) + ".");
      return 0;
    }
    fragSource = prefix + body;
  }
  // The resolved paths are stored, so Reload can load again without searching.
  vertpath = rv;
  fragpath = rf;
  this->defines = defines;
  this->version = version;
  if (!Compile()) return 0;
  // A file included by both stages, or more than once, is listed once in sources.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  sources = files;
  // Cached only after a successful compile, under the same key that LoadShader's Find call builds.
  Cache(MakeKey(rv, rf, defines, version));
  return 1;
}

// The new copy is loaded on a separate reference, so the old program stays in place until the new
// one has compiled and linked.
bool TShaderReference::Reload() {
  auto* fresh = new TShaderReference;
  fresh->AddRef();
  bool ok = false;
  try {
    ok = fresh->Load(vertpath, fragpath, defines, version) != 0;
  } catch (const TRuntimeException&) {
    // A compile or link error is already logged; the program keeps running
    // on the old shader while the file is being edited.
  }
  // Loading cached `fresh` under this shader's key: the key is ours again.
  Cache(name);
  // The name is cleared so that fresh no longer claims the shared key when it is released.
  fresh->name.clear();
  if (ok) {
    // The cached uniform_ and attribute_ pointers point into the uniforms and attributes maps, so
    // the maps and every pointer must be swapped together.
    std::swap(uniforms, fresh->uniforms);
    std::swap(attributes, fresh->attributes);
    std::swap(missinguniforms, fresh->missinguniforms);
    std::swap(missingattributes, fresh->missingattributes);
    std::swap(program, fresh->program);  // the old program leaves with `fresh`
    std::swap(vertObject, fresh->vertObject);
    std::swap(fragObject, fresh->fragObject);
    std::swap(vertSource, fresh->vertSource);
    std::swap(fragSource, fresh->fragSource);
    std::swap(sources, fresh->sources);
    std::swap(compiled, fresh->compiled);
    std::swap(attribute_boneindices, fresh->attribute_boneindices);
    std::swap(attribute_terrainheight, fresh->attribute_terrainheight);
// The same X-macro list that declares the uniform_ fields is used here, so every engine uniform is
// swapped.
#define VT_SWAP_UNIFORM_FIELD(n) std::swap(uniform_##n, fresh->uniform_##n);
    VT_ENGINE_UNIFORMS(VT_SWAP_UNIFORM_FIELD)
#undef VT_SWAP_UNIFORM_FIELD
    if (TShader* current = gCurrent; current && current->reference == this) {
      // Bound while it was swapped: bind the new program.
      current->AddRef();
      SetShader(nullptr);
      SetShader(current);
      current->Release();
    }
  } else {
    // When the load fails, fresh keeps its own half-built objects and the old fields are left
    // untouched.
    Warn("Failed to reload shader " + Quote(name) + "; the loaded one stays.");
  }
  // Dropping the reference taken at the start also takes the swapped-out program with it.
  fresh->Release();
  return ok;
}

// Returns 1 only when it built the program on this call. Any state other than 0 returns 0 at once.
int TShaderReference::Compile() {
  if (compiled != 0) return 0;
  // The bound handle is saved and unbound because glUseProgram(program) below replaces the program
  // in use. It is bound again at the end.
  TShader* remembered = gCurrent;
  if (remembered) remembered->AddRef();
  SetShader(nullptr);
  // Set to -1 before any GL work. If a Fatal error leaves the function early, the state stays -1,
  // so Enable does not retry and binds no program.
  compiled = -1;
  program = glCreateProgram();
  // Creates, compiles and attaches one stage, sending any compile failure to Fatal with the driver
  // log and the full source.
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
    // The warning fires on a successful compile whose log mentions "software".
    if (ToLower(Trim(log)).find("software") != std::string::npos) Warn("Shader may be running in software mode.");
  };
  // A stage with empty source is skipped, so a program may have only one stage.
  if (!fragSource.empty()) stage(GL_FRAGMENT_SHADER, fragSource, &fragObject, "fragment");
  if (!vertSource.empty()) stage(GL_VERTEX_SHADER, vertSource, &vertObject, "vertex");
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok)
    Fatal("Failed to link shader program.\n" + InfoLog(program, true) + "\n\nVert source:\n" + vertSource +
          "\n\nFrag source:\n" + fragSource);
  // Initialize and SetUniforms set uniform values, so they need this program in use.
  compiled = 1;
  glUseProgram(program);
  Initialize();
  SetUniforms();
  glUseProgram(0);
  // Binding the saved handle again after compiled is 1 also works when that handle belongs to this
  // reference.
  if (remembered) {
    SetShader(remembered);
    remembered->Release();
  }
  return 1;
}

namespace {
// Locations are cached both ways: a name the program lacks is asked (and
// reported) once.
template <class Location, class Query>
Location* CachedLocation(const std::string& n, int warn, const char* what, unsigned program,
                         std::map<std::string, std::unique_ptr<Location>>& found,
                         std::map<std::string, std::string>& missing, Query query) {
  // A known-missing name returns null at once, so each name costs one GL query at most and is
  // warned about once at most.
  if (missing.count(n)) return nullptr;
  auto it = found.find(n);
  if (it != found.end()) return it->second.get();
  // With no program (0) the query is skipped and the name is recorded as missing.
  GLint loc = program ? query(program, n.c_str()) : -1;
  if (loc != -1) {
    auto location = std::make_unique<Location>();
    location->index = loc;
    return (found[n] = std::move(location)).get();
  }
  if (warn) Warn(std::string(what) + " " + Quote(n) + " does not exist in shader.");
  // Names that were not found stay recorded until Reset clears the maps.
  missing[n] = n;
  return nullptr;
}
}  // namespace

// Pass warn as 0 for optional uniforms so that a missing one is not reported.
TUniform* TShaderReference::GetUniform(const std::string& n, int warn) {
  return CachedLocation(n, warn, "Uniform", program, uniforms, missinguniforms,
                        [](GLuint p, const char* s) { return glGetUniformLocation(p, s); });
}

TAttribute* TShaderReference::GetAttribute(const std::string& n, int warn) {
  return CachedLocation(n, warn, "Attribute", program, attributes, missingattributes,
                        [](GLuint p, const char* s) { return glGetAttribLocation(p, s); });
}

// Expects the program to be in use, as Compile arranges, because it sets sampler and particle
// values.
void TShaderReference::Initialize() {
#define VT_LOOKUP_UNIFORM(n) uniform_##n = GetUniform(#n, 0);
  VT_ENGINE_UNIFORMS(VT_LOOKUP_UNIFORM)
#undef VT_LOOKUP_UNIFORM
  attribute_boneindices = GetAttribute("boneindices", 0);
  attribute_terrainheight = GetAttribute("terrainheight", 0);
  // Sampler textureN is set to texture unit N for N from 0 to 31. A program without a given
  // sampler is skipped quietly.
  for (int i = 0; i < kSamplerUnits; ++i)
    if (TUniform* u = GetUniform("texture" + std::to_string(i), 0)) u->SetInt(i);
  // The four corners of a unit quad in order: (-1,-1), (1,-1), (1,1), (-1,1).
  if (uniform_particleoffset) {
    const float corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    uniform_particleoffset->SetVec2(corners, 4);
  }
  // The hook runs last, so it sees every location that has been looked up.
  if (ShaderEnvironment().onInitialize) ShaderEnvironment().onInitialize(this);
}

// Clears every location before the GL objects go, because the pointers point into the maps being
// cleared. compiled goes back to 0 so the next Enable compiles again.
void TShaderReference::Reset() {
#define VT_CLEAR_UNIFORM(n) uniform_##n = nullptr;
  VT_ENGINE_UNIFORMS(VT_CLEAR_UNIFORM)
#undef VT_CLEAR_UNIFORM
  attribute_boneindices = attribute_terrainheight = nullptr;
  uniforms.clear();
  attributes.clear();
  missinguniforms.clear();
  missingattributes.clear();
  DeleteObjects();
  compiled = 0;
}

// Returns 1 with the program in use and its engine uniforms refreshed. Otherwise it returns 0 with
// no program in use.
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

// Only uniforms the program has are set, and each is read from the environment at the time of the
// call, so values set through TShader for the same names are overwritten.
void TShaderReference::SetUniforms() {
  const TShaderEnvironment& env = ShaderEnvironment();
  // One generator is shared by every shader. Each call draws the next value in [0, 1) from a
  // sequence that is the same in every run.
  static std::mt19937 rng(kRandomSeed);
  if (uniform_rnd) uniform_rnd->SetFloat(std::uniform_real_distribution<float>(0, 1)(rng));
  if (uniform_apptime) uniform_apptime->SetFloat(AppTime());
  if (uniform_ambientlight) {
    // The ambient alpha is always sent as 1, whatever ambient.w holds.
    float a[4] = {env.ambient.x, env.ambient.y, env.ambient.z, 1};
    uniform_ambientlight->SetVec4(a);
  }
  if (uniform_terrainscale) uniform_terrainscale->SetVec3(&env.terrainScale.x);
  if (uniform_terrainsize) uniform_terrainsize->SetFloat(env.terrainSize);
  // Camera uniforms are left as they were while the environment has no camera.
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
    if (uniform_modelviewprojectionmatrix)
      uniform_modelviewprojectionmatrix->SetMat4(env.modelViewProjection.Pointer());
  }
  if (uniform_vegetationviewdistance) uniform_vegetationviewdistance->SetFloat(env.vegetationViewDistance);
  if (uniform_vegetationheight) uniform_vegetationheight->SetFloat(env.vegetationHeight);
  if (env.hasBuffer) {
    // The aspect ratio is width over height, for example 1920 / 1080 ≈ 1.78. It is skipped while
    // the height is 0.
    if (uniform_buffersize) {
      float s[2] = {env.bufferWidth, env.bufferHeight};
      uniform_buffersize->SetVec2(s);
    }
    if (uniform_bufferaspect && env.bufferHeight != 0)
      uniform_bufferaspect->SetFloat(env.bufferWidth / env.bufferHeight);
  }
  // Material globals come from the material module and are applied to every program on each bind.
  const TMaterialDrawGlobals& g = MaterialDrawGlobals();
  if (uniform_bumpscale) uniform_bumpscale->SetFloat(g.bumpscale);
  if (uniform_specular) uniform_specular->SetFloat(g.specular);
  if (uniform_gloss) uniform_gloss->SetFloat(g.gloss);
}

// ---------------------------------------------------------------- TShader

namespace {
// Sets one named uniform on s whether or not s is the bound handle, and binds the previous handle
// again afterwards.
template <class F>
void WithUniform(TShader* s, const std::string& name, F set) {
  // A missing uniform is warned about once and then ignored.
  TUniform* u = s->reference->GetUniform(name, 1);
  if (!u) return;
  // An extra reference keeps the previous handle alive while SetShader(s) releases it.
  TShader* remembered = gCurrent;
  if (remembered) remembered->AddRef();
  // glUniform acts on the program in use, so s has to be bound for the setter.
  SetShader(s);
  set(u);
  SetShader(remembered);
  if (remembered) remembered->Release();
}
}  // namespace

// Every TShader setter goes through WithUniform and takes a count of array elements where one is
// asked for.
void TShader::SetInt(const std::string& n, int v) {
  WithUniform(this, n, [&](TUniform* u) { u->SetInt(v); });
}
void TShader::SetFloat(const std::string& n, float v) {
  WithUniform(this, n, [&](TUniform* u) { u->SetFloat(v); });
}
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
  // A path that cannot be found is a Fatal error here, while Load only warns.
  std::string rv = AbstractPath(vert), rf = AbstractPath(frag);
  // The search line goes into the message too: the dialog is what a user sees.
  if (!vert.empty() && rv.empty()) Fatal("Shader file " + Quote(vert) + " not found.\n" + SearchReport(vert));
  if (!frag.empty() && rf.empty()) Fatal("Shader file " + Quote(frag) + " not found.\n" + SearchReport(frag));
  // The lookup uses the resolved paths, matching the key that Load caches under.
  TShaderReference* existing = TShaderReference::Find(rv, rf, defines, version);
  // A cached variant with no users left is not reused. The code goes on to build a new one.
  if (existing && existing->refcount > 0) return existing->Instance();
  // Without a GL context nothing can be compiled, so it returns null with a warning.
  if (!GLReady()) {
    Warn("Cannot load shader " + Quote(vert) + ", " + Quote(frag) + " without a graphics context.");
    return nullptr;
  }
  // The reference taken at creation keeps the new object alive across Load. It is dropped on both
  // the success and the error paths.
  auto* ref = new TShaderReference;
  ref->AddRef();
  TShader* result = nullptr;
  try {
    if (ref->Load(vert, frag, defines, version)) result = ref->Instance();
  } catch (...) {
    // A compile or link error raises the run-time error: the reference made
    // here is still dropped.
    ref->Release();
    throw;
  }
  // Returns null when Load failed; otherwise it returns the handle made by Instance.
  ref->Release();
  return result;
}

// Returns the bound handle without adding a reference.
TShader* GetShader() { return gCurrent; }

// Null unbinds. A handle on the reference already bound is swapped in and gets only a uniform
// refresh. Any other handle gets a full Enable, and gCurrent stays null when that fails.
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
  // Same program: the handle changes and the uniforms are refreshed, with no glUseProgram call.
  if (gCurrent && gCurrent->reference == shader->reference) {
    shader->AddRef();
    gCurrent->Release();
    gCurrent = shader;
    shader->reference->SetUniforms();
    return;
  }
  // gCurrent is cleared before Enable so that a Compile it triggers neither saves nor binds again
  // the outgoing handle.
  TShader* old = gCurrent;
  gCurrent = nullptr;
  if (shader->reference->Enable()) {
    shader->AddRef();
    gCurrent = shader;
  }
  // The old handle is released last, after the new one holds its reference.
  if (old) old->Release();
}

// These thin command wrappers expect a non-null shader.
void SetShaderInt(TShader* shader, const std::string& name, int value) { shader->SetInt(name, value); }
void SetShaderFloat(TShader* shader, const std::string& name, float value) { shader->SetFloat(name, value); }
