// Materials and shaders in a real GL context, and a surface drawn with both
// (pixels read back).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "tests/assets/fixture.h"

using assets_test::ScratchDir;

namespace {

// Passes positions through unchanged and hands texture coordinate set 0 to the fragment stage as
// uv.
const char* kVert =
    "varying vec2 uv;\n"
    "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }\n";
// Multiplies only alpha by gloss, so with gloss 1 the sampled colour reaches the framebuffer
// unchanged.
const char* kFrag =
    "uniform sampler2D texture0;\n"
    "uniform float gloss;\n"
    "varying vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(texture0, uv) * vec4(1.0, 1.0, 1.0, gloss); }\n";

// Shader files every material test can reach as "abstract::<name>".
struct ShaderFiles {
  // Created before the constructor body runs, so the files below have a directory to go into.
  ScratchDir dir{"shaders"};
  // The same two sources are written under three base names; mesh_diffuse and mesh_diffuse_bumpmap
  // are the ones materials fall back to, as the tests below check.
  ShaderFiles() {
    for (const char* base : {"mesh_diffuse", "mesh_diffuse_bumpmap", "custom"}) {
      dir.Write(std::string(base) + ".vert", kVert);
      dir.Write(std::string(base) + ".frag", kFrag);
    }
    RegisterAbstractPath(dir.path.string());
  }
  // Clears every registered abstract path, not only this directory.
  ~ShaderFiles() { ClearAbstractPaths(); }
};

// Appends in little-endian order whatever the host order, unlike the Put32 in the GMF tests, which
// overwrites in host order.
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int k = 0; k < 4; ++k) o.push_back(uint8_t(v >> (8 * k)));
}
// Writes the leading word and the 31 header words, then sixteen pixels each stored as b, g, r,
// 255.
std::vector<uint8_t> SolidDDS(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> o;
  Put32(o, 0x20534444);
  uint32_t h[31] = {124, 0x1007, 4, 4, 0, 0, 1};
  h[18] = 32;
  h[19] = 0x41;
  h[26] = 0x1000;
  for (uint32_t v : h) Put32(o, v);
  for (int i = 0; i < 16; ++i) o.insert(o.end(), {b, g, r, 255});
  return o;
}

TEST(Material, FileKeysAndTheirEdgeCases) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  ShaderFiles shaders;
  ScratchDir dir("mat");
  dir.Write("wood.dds", SolidDDS(0, 0, 255));
  // Each line tests one parsing rule: comments, quotes, case, short lists, empty fields, a stray
  // second '=', trailing letters and a line without '='.
  dir.Write("m.mat",
            "// a comment line\r\n"
            "texture0 = \"abstract::sub/Wood.dds\" // trailing comment\r\n"
            "blend=Shade\r\n"
            "color=0.5,0.25,1\r\n"
            "colormask=1,0\r\n"
            "Gloss = 0.3 = 0.9\r\n"
            "MyKey=Some Value\r\n"
            "clamp0=1,,1\r\n"
            "depthmask=0\r\n"
            "collisiontype=7xyz\r\n"
            "no equals sign here\r\n");
  dir.Write("n.mat", "blend=sideways\r\ncolor=0.5,0.5\r\n");
  TRef<TMaterial> m(LoadMaterial(dir.File("m.mat")));
  ASSERT_TRUE(m);
  TMaterialReference* r = m->reference;
  // The unknown name "sideways" in n.mat leaves the mode at 0, as checked below.
  EXPECT_EQ(r->blendmode, 3);
  // Three components leave alpha at 1, while n.mat's two-component colour leaves the whole colour
  // at 1, 1, 1, 1.
  EXPECT_EQ(r->color, TVec4(0.5f, 0.25f, 1, 1));
  // Components not given in colormask=1,0 are 0.
  EXPECT_EQ(r->colormask[0], 1);
  EXPECT_EQ(r->colormask[1], 0);
  EXPECT_EQ(r->colormask[2], 0);
  EXPECT_EQ(r->colormask[3], 0);
  // The key matches despite its case and spaces, and only 0.3 before the second '=' counts.
  EXPECT_FLOAT_EQ(r->gloss, 0.3f);
  // The key is found lowercased while the value keeps its case.
  EXPECT_EQ(m->GetKey("mykey"), "Some Value");
  // The empty middle field of clamp0=1,,1 becomes 0.
  EXPECT_EQ(r->clampMode[0][0], 1);
  EXPECT_EQ(r->clampMode[0][1], 0);
  EXPECT_EQ(r->clampMode[0][2], 1);
  EXPECT_EQ(r->depthmask, 0);
  // Parsing stops at the first letter, so "7xyz" gives 7.
  EXPECT_EQ(r->collisionType, 7);
  ASSERT_TRUE(r->texture[0]);  // found beside the material by its bare name
  EXPECT_EQ(r->texture[0]->Name(), dir.File("wood.dds"));
  ASSERT_TRUE(r->shader);
  // A single texture picks mesh_diffuse.
  EXPECT_NE(r->shader->reference->vertpath.find("mesh_diffuse.vert"), std::string::npos);

  TRef<TMaterial> n(LoadMaterial(dir.File("n.mat")));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->reference->blendmode, 0);
  EXPECT_EQ(n->reference->color, TVec4(1, 1, 1, 1));
  EXPECT_EQ(n->reference->shader, nullptr);  // no textures: no default shader
}

TEST(Material, DefaultShaderChoiceAndMissingShaderFallback) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  ShaderFiles shaders;
  ScratchDir dir("matshader");
  dir.Write("a.dds", SolidDDS(1, 2, 3));
  dir.Write("bump.mat", "texture0=a.dds\ntexture1=a.dds\n");
  // A tag:: texture does not count as a second texture, so the plain diffuse shader is chosen and
  // the tag is kept in texturetag with no texture loaded.
  dir.Write("tagged.mat", "texture0=a.dds\ntexture1=tag::gbuffer\n");
  dir.Write("custom.mat", "texture0=a.dds\nshader=abstract::custom.vert,abstract::custom.frag\n");
  // A shader file that cannot be found gives a warning and the default shader, not a failed
  // material.
  dir.Write("missing.mat", "texture0=a.dds\nshader=abstract::gone.vert,abstract::gone.frag\n");
  struct Case {
    const char* file;
    const char* vert;
  } cases[] = {{"bump.mat", "mesh_diffuse_bumpmap.vert"},
               {"tagged.mat", "mesh_diffuse.vert"},
               {"custom.mat", "custom.vert"},
               {"missing.mat", "mesh_diffuse.vert"}};
  for (const Case& c : cases) {
    TRef<TMaterial> m;
    std::string log = CaptureLog([&] { m = LoadMaterial(dir.File(c.file)); });
    ASSERT_TRUE(m) << c.file;
    ASSERT_TRUE(m->reference->shader) << c.file;
    EXPECT_NE(m->reference->shader->reference->vertpath.find(c.vert), std::string::npos) << c.file;
    if (std::string(c.file) == "missing.mat")
      EXPECT_NE(log.find("Warning: Shader file \"abstract::gone.vert\" not found."), std::string::npos) << log;
  }
  TRef<TMaterial> tagged(LoadMaterial(dir.File("tagged.mat")));
  EXPECT_EQ(tagged->reference->texturetag[1], "gbuffer");
  EXPECT_EQ(tagged->GetTexture(1), nullptr);
}

TEST(Material, SharedReferenceAndDeletionLine) {
  ASSERT_TRUE(assets_test::EnsureEngine());
  ScratchDir dir("matref");
  dir.Write("s.mat", "gloss=0.1\n");
  TMaterial *a = nullptr, *b = nullptr;
  std::string log = CaptureLog([&] {
    a = LoadMaterial(dir.File("s.mat"));
    b = LoadMaterial(dir.File("s.mat"));
  });
  ASSERT_TRUE(a && b);
  // The extra references let each pointer be released once below, showing that the shared
  // reference goes only with the last release.
  a->AddRef();
  b->AddRef();
  EXPECT_EQ(a->reference, b->reference);
  size_t first = log.find("Loading material");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Loading material", first + 1), std::string::npos);
  log = CaptureLog([&] { a->Release(); });
  EXPECT_EQ(log, "");
  log = CaptureLog([&] { b->Release(); });
  EXPECT_NE(log.find("Deleting material reference \"" + dir.File("s.mat") + "\""), std::string::npos) << log;
  log = CaptureLog([&] { EXPECT_EQ(LoadMaterial(dir.File("none.mat")), nullptr); });
  EXPECT_NE(log.find("Warning: Failed to load material \"" + dir.File("none.mat") + "\": Path not found."),
            std::string::npos);
  // An empty path returns null.
  EXPECT_EQ(LoadMaterial(""), nullptr);
}

TEST(Material, EnableSetsAndDisableRestoresState) {
  REQUIRE_GL();
  TRef<TMaterial> m(CreateMaterial());
  TRef<TTexture> t(CreateTexture(4, 4, 4));
  m->SetTexture(t.get(), 3);
  // Turns on the first clamp flag of unit 3, which Enable shows as GL_CLAMP_TO_EDGE on wrap S.
  m->reference->clampMode[3][0] = 1;
  m->reference->blendmode = 2;
  m->reference->depthmask = 0;
  m->reference->cullface = 0;
  m->reference->gloss = 0.7f;
  // Culling is switched on beforehand so that Disable putting it back is visible.
  glEnable(GL_CULL_FACE);
  m->Enable();
  GLint bound = 0, wrap = 0, src = 0, active = 0;
  GLboolean depth = GL_TRUE;
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_BLEND_SRC, &src);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
  EXPECT_EQ(GLuint(bound), t->Index());
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(src, GL_ONE);
  EXPECT_FALSE(depth);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  // Enable copies the material's gloss into the draw globals that shaders read.
  EXPECT_FLOAT_EQ(MaterialDrawGlobals().gloss, 0.7f);
  m->Disable();
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
  glActiveTexture(GL_TEXTURE3);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  glActiveTexture(GL_TEXTURE0);
  // Disable leaves texture unit 0 active, as the checks before it expect.
  EXPECT_EQ(active, GL_TEXTURE0);
  EXPECT_EQ(wrap, GL_REPEAT);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(depth);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  // Disable puts bumpscale in the draw globals back to 1.
  EXPECT_FLOAT_EQ(MaterialDrawGlobals().bumpscale, 1.0f);
}

TEST(Shader, VariantsIncludesAndPrefix) {
  REQUIRE_GL();
  ScratchDir dir("glsl");
  dir.Write("common.glsl", "vec4 tint() { return vec4(0.0, 1.0, 0.0, 1.0); }\n");
  // The include directive is found in capitals and the name "Common.GLSL" matches common.glsl, so
  // both are read without regard to case, with CR LF line ends.
  dir.Write("a.frag", "INCLUDE \"Common.GLSL\"\r\nvoid main() { gl_FragColor = tint(); }\r\n");
  dir.Write("a.vert", "void main() { gl_Position = gl_Vertex; }\n");
  TRef<TShader> s1(LoadShader(dir.File("a.vert"), dir.File("a.frag"), "", 120));
  TRef<TShader> s2(LoadShader(dir.File("a.vert"), dir.File("a.frag"), "", 120));
  TRef<TShader> s3(LoadShader(dir.File("a.vert"), dir.File("a.frag"), "#define VT_GLOW\n", 120));
  ASSERT_TRUE(s1 && s2 && s3);
  // Same files and prefix share a reference; a different prefix builds a new one.
  EXPECT_EQ(s1->reference, s2->reference);
  EXPECT_NE(s1->reference, s3->reference);
  EXPECT_EQ(s1->reference->compiled, 1);
  // The source must begin with the version line, then the caller's prefix, then the engine's
  // VT_MAX_PASS_SIZE define.
  EXPECT_EQ(s3->reference->vertSource.rfind("#version 120\n#define VT_GLOW\n#define VT_MAX_PASS_SIZE ", 0), 0u)
      << s3->reference->vertSource;
  EXPECT_NE(s1->reference->fragSource.find("vec4 tint()"), std::string::npos);
  // Fragment-only program.
  TRef<TShader> fragOnly(LoadShader("", dir.File("a.frag"), "", 120));
  ASSERT_TRUE(fragOnly);
  // An empty vertex path builds a program without a vertex object.
  EXPECT_EQ(fragOnly->reference->vertObject, 0u);
}

TEST(Shader, SelfIncludingFileEndsWithAWarning) {
  REQUIRE_GL();
  ScratchDir dir("loop");
  dir.Write("loop.frag", "include loop.frag\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  dir.Write("x.frag", "include y.frag\n");
  dir.Write("y.frag", "include x.frag\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  // Both a file including itself and a cycle over two files still load, with a warning.
  for (const char* f : {"loop.frag", "x.frag"}) {
    TRef<TShader> s;
    std::string log = CaptureLog([&] { s = LoadShader("", dir.File(f), "", 120); });
    ASSERT_TRUE(s) << f;
    EXPECT_NE(log.find("includes itself"), std::string::npos) << log;
  }
  // A missing include gives null and a warning, not an exception.
  dir.Write("broken.frag", "include nothere.glsl\n");
  TShader* broken = nullptr;
  std::string log = CaptureLog([&] { broken = LoadShader("", dir.File("broken.frag"), "", 120); });
  EXPECT_EQ(broken, nullptr);
  EXPECT_NE(log.find("Warning: Failed to load fragment shader file \"" + dir.File("broken.frag") + "\"."),
            std::string::npos)
      << log;
}

// A chain of files each including the next twice would double at every
// level; deep nesting and the total included size are both refused quickly.
TEST(Shader, IncludeDepthAndTotalSizeAreBounded) {
  REQUIRE_GL();
  ScratchDir dir("fanout");
  // 15 levels of doubling: within the depth limit, 64 MB of source in all.
  const std::string body = "// " + std::string(2000, 'x') + "\n";
  for (int i = 0; i < 15; ++i) {
    const std::string next = "f" + std::to_string(i + 1) + ".frag";
    dir.Write("f" + std::to_string(i) + ".frag", "include " + next + "\ninclude " + next + "\n" + body);
  }
  dir.Write("f15.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
  // d0 to d20 form a chain of 21 files, deeper than the limit of 16 levels.
  for (int i = 0; i < 20; ++i)
    dir.Write("d" + std::to_string(i) + ".frag", "include d" + std::to_string(i + 1) + ".frag\n");
  dir.Write("d20.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
  // shallow.frag and d10 to d20 make 12 files.
  dir.Write("shallow.frag", "include d10.frag\n");  // 12 levels: fine
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"f0.frag", "past the cap of 4194304 bytes"}, {"d0.frag", "more than 16 levels deep"}, {"shallow.frag", nullptr}};
  for (const Case& c : cases) {
    TShader* s = nullptr;
    std::string log;
    try {
      log = CaptureLog([&] { s = LoadShader("", dir.File(c.file), "", 120); });
    } catch (const TRuntimeException& e) {
      // When LoadShader throws, CaptureLog does not return, so the captured stdout is collected
      // here.
      log = testing::internal::GetCapturedStdout();
      ADD_FAILURE() << c.file << ": " << e.what();
    }
    if (c.says) {
      EXPECT_EQ(s, nullptr) << c.file;
      EXPECT_NE(log.find(c.says), std::string::npos) << c.file << ": " << log;
    } else {
      EXPECT_NE(s, nullptr) << c.file << ": " << log;
      if (s) s->Release();
    }
  }
}

TEST(Shader, CompileLinkAndMissingFileErrorsTakeTheRunTimeErrorPath) {
  REQUIRE_GL();
  ScratchDir dir("bad");
  dir.Write("bad.frag", "void main() { gl_FragColor = undefined_thing; }\n");
  std::string log;
  try {
    log = CaptureLog([&] { LoadShader("", dir.File("bad.frag"), "", 120); });
    ADD_FAILURE() << "no run-time error";
  } catch (const TRuntimeException& e) {
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(e.what()).find("Error: Failed to compile fragment shader object."), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("undefined_thing"), std::string::npos);  // the source is included
  }
  // A missing shader file throws, unlike a missing include, which returns null.
  EXPECT_THROW(LoadShader(dir.File("none.vert"), dir.File("bad.frag")), TRuntimeException);
}

TEST(Shader, UniformsAreCachedMissingOnesWarnOnceAndResetRecompiles) {
  REQUIRE_GL();
  ScratchDir dir("uni");
  dir.Write("u.frag",
            "uniform float level;\nuniform float gloss;\nuniform float apptime;\n"
            "void main() { gl_FragColor = vec4(level * gloss, apptime, 0.0, 1.0); }\n");
  TRef<TShader> s(LoadShader("", dir.File("u.frag"), "", 120));
  ASSERT_TRUE(s);
  std::string log = CaptureLog([&] {
    SetShaderFloat(s.get(), "nosuch", 1);
    // The second call with the same missing name must log nothing more.
    SetShaderFloat(s.get(), "nosuch", 2);
  });
  const std::string warning = "Warning: Uniform \"nosuch\" does not exist in shader.";
  size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("nosuch", first + warning.size()), std::string::npos) << log;

  SetShaderFloat(s.get(), "level", 0.25f);
  GLfloat v = 0;
  glGetUniformfv(s->reference->program, glGetUniformLocation(s->reference->program, "level"), &v);
  EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_EQ(GetShader(), nullptr);  // the setter restores the current shader

  // The material's gloss reaches the engine uniform when the program is made current.
  MaterialDrawGlobals().gloss = 0.125f;
  SetShader(s.get());
  EXPECT_EQ(GetShader(), s.get());
  glGetUniformfv(s->reference->program, glGetUniformLocation(s->reference->program, "gloss"), &v);
  EXPECT_FLOAT_EQ(v, 0.125f);
  SetShader(nullptr);
  // Sets the global back to 0.5 for the tests that follow.
  MaterialDrawGlobals().gloss = 0.5f;

  // The application clock reaches `apptime`, each time the program is made current.
  for (int i = 0; i < 2; ++i) {
    // The pause makes AppTime move forward between the two rounds, so a stale upload would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    UpdateAppTime();
    ASSERT_GT(AppTime(), 0.f);
    SetShader(s.get());
    glGetUniformfv(s->reference->program, glGetUniformLocation(s->reference->program, "apptime"), &v);
    EXPECT_FLOAT_EQ(v, AppTime());
    SetShader(nullptr);
  }

  // Reset drops the compiled state and the cached gloss uniform, and the next SetShader compiles
  // again and looks the uniform up afresh.
  s->reference->Reset();
  EXPECT_EQ(s->reference->compiled, 0);
  EXPECT_EQ(s->reference->uniform_gloss, nullptr);
  SetShader(s.get());
  EXPECT_EQ(s->reference->compiled, 1);
  EXPECT_NE(s->reference->uniform_gloss, nullptr);
  SetShader(nullptr);
}

TEST(SurfaceDraw, TexturedQuadReachesTheFramebufferFromCPUAndGPUCopies) {
  REQUIRE_GL();
  ShaderFiles shaders;
  ScratchDir dir("draw");
  dir.Write("red.dds", SolidDDS(0, 0, 255));  // BGRA: pure red
  dir.Write("red.mat", "texture0=red.dds\ngloss=1\n");
  TRef<TMaterial> m(LoadMaterial(dir.File("red.mat")));
  ASSERT_TRUE(m && m->reference->shader);
  TRef<TSurface> s(new TSurface);
  // The four corners span clip space from -1 to 1, so the quad covers the whole 64 by 64 viewport.
  TVec2 uv[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  s->AddVertex(TVec3(-1, -1, 0), nullptr, &uv[0]);
  s->AddVertex(TVec3(-1, 1, 0), nullptr, &uv[1]);
  s->AddVertex(TVec3(1, 1, 0), nullptr, &uv[2]);
  s->AddVertex(TVec3(1, -1, 0), nullptr, &uv[3]);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(2, 3, 0);
  s->Paint(m.get());
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glViewport(0, 0, 64, 64);
  // The first pass draws from the CPU arrays; the second calls Lock first, which gives the vertex
  // and index arrays GPU buffers.
  for (int locked = 0; locked < 2; ++locked) {
    if (locked) {
      s->Lock();
      ASSERT_NE(s->vertexarray->buffer, 0u);
      ASSERT_NE(s->indicearray->buffer, 0u);
    }
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Two triangles of three indices each give the expected count of 6.
    SurfaceDrawStats().mainCount = 0;
    m->Enable();
    SetShader(m->GetShader(0));
    s->Draw();
    SetShader(nullptr);
    m->Disable();
    uint8_t px[4] = {};
    // Reads the centre pixel of the 64 by 64 viewport, well inside the quad.
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255) << "locked " << locked;
    EXPECT_EQ(px[1], 0) << "locked " << locked;
    EXPECT_EQ(px[2], 0) << "locked " << locked;
    EXPECT_EQ(SurfaceDrawStats().mainCount, 6);
  }
  // Moving a vertex drops the GPU copy of the positions only.
  s->SetVertexPosition(0, TVec3(-1, -1, 0));
  EXPECT_EQ(s->vertexarray->buffer, 0u);
  EXPECT_NE(s->indicearray->buffer, 0u);
  // Turns depth testing and culling back on for the tests after this one.
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
}

}  // namespace
