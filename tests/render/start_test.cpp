// Start-up, capability answers and the global settings.
#include <GL/glew.h>

#include <algorithm>

#include "engine/assets/shader.h"
#include "engine/render/internal.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

// Vendor names match regardless of case ("ati technologies" gives 2 like the full name), and
// Intel, Mesa and the empty string all give 3.
TEST(RenderHelpers, VendorCodesIgnoreCase) {
  const struct {
    const char* vendor;
    int code;
  } cases[] = {{"NVIDIA Corporation", 1},
               {"ATI Technologies Inc.", 2},
               {"ati technologies", 2},
               {"Intel Open Source Technology Center", 3},
               {"Mesa", 3},
               {"", 3}};
  for (auto& c : cases) EXPECT_EQ(VendorCodeFromString(c.vendor), c.code) << c.vendor;
}

// Only the leading number is read, so the compiler text after "1.20" is ignored; an empty string
// gives 0.
TEST(RenderHelpers, GLSLVersionIsTheLeadingNumber) {
  EXPECT_FLOAT_EQ(ParseGLSLVersion("1.20 NVIDIA via Cg compiler"), 1.2f);
  EXPECT_LT(ParseGLSLVersion("1.10"), 1.2f);
  EXPECT_FLOAT_EQ(ParseGLSLVersion("4.50"), 4.5f);
  EXPECT_EQ(ParseGLSLVersion(""), 0.0f);
}

// Code 0 has an empty name, and an unlisted code such as 12345 is named with its number after a
// fixed prefix.
TEST(RenderHelpers, GLErrorNames) {
  EXPECT_EQ(GLErrorName(0), "");
  EXPECT_EQ(GLErrorName(GL_INVALID_ENUM), "GL_INVALID_ENUM");
  EXPECT_EQ(GLErrorName(GL_OUT_OF_MEMORY), "GL_OUT_OF_MEMORY");
  EXPECT_EQ(GLErrorName(12345), "GL_UNKNOWN_ERROR 12345");
}

// The defines come out in a fixed order that differs from the order of the choice's fields (kind,
// quality, specular, texture, depth, cube, falloff, background, glow). With every flag set,
// falloff comes first and quality third. The quality define is the only one written for a default
// choice.
TEST(RenderHelpers, LightShaderDefinesInTheirOrder) {
  EXPECT_EQ(LightShaderDefines(TLightShaderChoice{}), "#define VT_SHADOWQUALITY 0\n");
  EXPECT_EQ(LightShaderDefines(TLightShaderChoice{1, 2, 1, 1, 1, 1, 1, 1, 1}),
            "#define VT_INVERSESQUAREFALLOFF\n#define VT_CUBESHADOWMAP\n#define VT_SHADOWQUALITY 2\n"
            "#define VT_SPECULAR\n#define VT_WRITEDEPTH\n#define VT_LIGHTTEXTURE\n"
            "#define VT_WRITEBACKGROUND\n#define VT_GLOW\n");
}

// Either the ARB or the EXT framebuffer-object extension satisfies the check, and 16 image units
// is enough.
TEST(RenderHelpers, MissingFeaturesAreNamed) {
  const std::string all = "GL_ARB_framebuffer_object GL_EXT_framebuffer_blit GL_ARB_occlusion_query";
  EXPECT_EQ(MissingRenderFeatures(32, all), "");
  EXPECT_EQ(MissingRenderFeatures(16, "GL_EXT_framebuffer_object GL_EXT_framebuffer_blit GL_ARB_occlusion_query"), "");
  const struct {
    int units;
    std::string ext;
    const char* words;
  } cases[] = {{8, all, "16 texture image units (this device has 8)"},
               {32, "GL_EXT_framebuffer_blit GL_ARB_occlusion_query", "framebuffer objects"},
               {32, "GL_EXT_framebuffer_object GL_ARB_occlusion_query", "framebuffer blits"},
               {32, "GL_ARB_framebuffer_object", "occlusion queries"}};
  // Each case lacks exactly one requirement, so its message must name that one and hold exactly
  // one newline.
  for (auto& c : cases) {
    const std::string m = MissingRenderFeatures(c.units, c.ext);
    EXPECT_NE(m.find(c.words), std::string::npos) << m;
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1) << m;
  }
}

using StartUp = RenderTest;

TEST_F(StartUp, SettingsAndCapabilities) {
  EXPECT_EQ(RenderStarted(), 1);
  // Values outside 0 to 3 are stored as 0, for example 5 and -1.
  const struct { int in, stored; } quality[] = {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {5, 0}, {-1, 0}};
  for (auto& q : quality) {
    SetShadowQuality(q.in);
    EXPECT_EQ(GetShadowQuality(), q.stored) << q.in;
  }
  EXPECT_EQ(GetShaderModel(), ShaderModel4() ? 4 : 3);
  // Batches hold 1024 instances when instancing is supported, and 1 otherwise.
  EXPECT_EQ(MaxBatchSize(), InstancingSupported() ? 1024 : 1);
  EXPECT_GE(MaxColorBuffers(), 4);
  // A second world starts nothing again.
  TWorld* second = CreateWorld();
  EXPECT_EQ(RenderStarted(), 1);
  FreeWorld(second);
  // This makes the fixture's world current again after the second world is freed.
  SetWorld(world);
}

TEST_F(StartUp, TrisRenderedReadsAndResets) {
  TCamera* cam = LookingCamera({0, 10, 0}, {0, 0, 0});
  (void)cam;
  Floor(10);
  // A read with 0 clears anything counted before the test.
  TrisRendered(0);
  TrisRendered(1);
  Frame();
  // After the frame, the call with 2 answers 0, and the next read with 0 gives the floor's 2
  // triangles. Repeating that read gives 0, so reading also resets the count.
  EXPECT_EQ(TrisRendered(2), 0);
  EXPECT_EQ(TrisRendered(0), 2);  // the floor's two triangles
  EXPECT_EQ(TrisRendered(0), 0);
}

// Every variant the renderer can ask for compiles and links (a failure ends
// the program in the shader loader, so reaching the end is the check, and
// each program must be linked).
TEST_F(StartUp, EveryShaderVariantCompiles) {
  // This covers 3 kinds × 4 qualities × 128 flag sets. The seven low bits become flags; for
  // example, bits 9 gives specular 1 and cube 1.
  for (int kind = 1; kind <= 3; ++kind)
    for (int q = 0; q <= 3; ++q)
      for (int bits = 0; bits < 128; ++bits) {
        const int specular = bits & 1, tex = (bits >> 1) & 1, depth = (bits >> 2) & 1, cube = (bits >> 3) & 1,
                  fall = (bits >> 4) & 1, back = (bits >> 5) & 1, glow = (bits >> 6) & 1;
        // Cube shadow variants are only requested for kind 1 on shader model 4.
        if (cube && (kind != 1 || !ShaderModel4())) continue;
        TShader* s = LightShader(TLightShaderChoice{kind, q, specular, tex, depth, cube, fall, back, glow});
        ASSERT_NE(s, nullptr);
        SetShader(s);
        ASSERT_EQ(s->reference->compiled, 1) << kind << " " << q << " " << bits;
      }
  for (int glow = 0; glow < 2; ++glow) {
    TShader* s = AmbientShader(glow);
    ASSERT_NE(s, nullptr);
    SetShader(s);
    EXPECT_EQ(s->reference->compiled, 1);
  }
  // The vertex and fragment files are paired under the "abstract::" prefix.
  for (const char* pair : {"mesh", "mesh_diffuse", "mesh_diffuse_bumpmap"}) {
    TShader* s = LoadShader(std::string("abstract::") + pair + ".vert", std::string("abstract::") + pair + ".frag");
    ASSERT_NE(s, nullptr);
    SetShader(s);
    EXPECT_EQ(s->reference->compiled, 1) << pair;
  }
  // These vertex-only programs pass an empty fragment path.
  for (const char* v : {"mesh_shadow.vert", "query.vert"}) {
    TShader* s = LoadShader(std::string("abstract::") + v, "");
    ASSERT_NE(s, nullptr);
    SetShader(s);
    EXPECT_EQ(s->reference->compiled, 1) << v;
  }
  SetShader(nullptr);
}

}  // namespace
}  // namespace render_test
