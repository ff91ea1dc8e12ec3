// Live reload under a running frame loop: files edited on disk are read again
// at the next Flip, and every user of the file sees the new content.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/platform/platform.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

class LiveReloads : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    char tmpl[] = "/tmp/vt_reload_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    LiveReload(1);
  }
  void TearDown() override {
    LiveReload(0);
    RenderTest::TearDown();
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // An editor's save: a new file renamed over the old one.
  static void WriteByRename(const std::string& path, const std::string& text) {
    Write(path + ".swp", text);
    fs::rename(path + ".swp", path);
  }
  // A floor painted with the material, lit straight from above.
  void LitFloor(TMaterial* m) {
    LookingCamera({0, 10, 0.01f}, {0, 0, 0});
    PaintEntity(Floor(100), m);
    TDirectionalLight* light = CreateDirectionalLight(nullptr);
    RotateEntity(light, {90, 0, 0}, 1);
  }
  std::string dir;
};

TEST_F(LiveReloads, AnEditedMaterialShowsItsNewColourInTheNextFrame) {
  struct Case {
    const char* how;
    bool byRename;
  };
  for (const Case& c : {Case{"written in place", false}, Case{"replaced by a rename", true}}) {
    SCOPED_TRACE(c.how);
    const std::string mat = Path(std::string(c.byRename ? "renamed" : "inplace") + ".mat");
    Write(mat, "color=1,0,0,1\n");
    TMaterial* m = LoadMaterial(mat);
    ASSERT_NE(m, nullptr);
    m->AddRef();
    // A second user of the file, such as another model's surface.
    TMaterial* other = LoadMaterial(mat);
    ASSERT_EQ(other->reference, m->reference);
    other->AddRef();
    LitFloor(m);
    Flip(0);  // the loop's first Flip starts watching the cached files
    TVec3 before = Frame().At(kWindowW / 2, kWindowH / 2);
    EXPECT_GT(before.x, 100);
    EXPECT_LT(before.y, 20);

    (c.byRename ? WriteByRename : Write)(mat, "color=0,1,0,1\n");
    Flip(0);
    TVec3 after = Frame().At(kWindowW / 2, kWindowH / 2);
    EXPECT_LT(after.x, 20);
    EXPECT_GT(after.y, 100);
    EXPECT_FLOAT_EQ(other->reference->color.y, 1);
    other->Release();
    FreeWorld(world);
    world = CreateWorld();
    m->Release();
  }
}

TEST_F(LiveReloads, OffMeansAnEditIsNotRead) {
  LiveReload(0);
  const std::string mat = Path("off.mat");
  Write(mat, "color=1,0,0,1\n");
  TMaterial* m = LoadMaterial(mat);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  LitFloor(m);
  Flip(0);
  Write(mat, "color=0,1,0,1\n");
  Flip(0);
  EXPECT_GT(Frame().At(kWindowW / 2, kWindowH / 2).x, 100);
  m->Release();
}

TEST_F(LiveReloads, AnEditedTextureKeepsItsHandles) {
  const std::string file = Path("tex.dds");
  auto solid = [&](uint8_t r, uint8_t g, uint8_t b) {
    TPixmap pm = TPixmap::Create(4, 4, TPixmap::kRGBA8888);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t* p = pm.Row(y) + x * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
    ASSERT_TRUE(WriteDDS(pm, file + ".new", 0, 0));
    fs::rename(file + ".new", file);
  };
  solid(255, 0, 0);
  TTexture* t = LoadTexture(file);
  ASSERT_NE(t, nullptr);
  t->AddRef();
  Flip(0);
  solid(0, 0, 255);
  Flip(0);
  auto pixels = t->GetPixels();
  ASSERT_NE(pixels, nullptr);
  TPixmap rgba = pixels->Convert(TPixmap::kRGBA8888);
  EXPECT_EQ(rgba.Row(0)[0], 0);
  EXPECT_EQ(rgba.Row(0)[2], 255);
  t->Release();
}

// An edit that points the material at another texture lets the old one go,
// also when the old file changed in the same poll.
TEST_F(LiveReloads, AMaterialLeavingATextureThatChangedTooInTheSamePoll) {
  auto solid = [&](const std::string& file, uint8_t r, uint8_t g, uint8_t b) {
    TPixmap pm = TPixmap::Create(4, 4, TPixmap::kRGBA8888);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t* p = pm.Row(y) + x * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
    ASSERT_TRUE(WriteDDS(pm, file, 0, 0));
  };
  solid(Path("a.dds"), 255, 0, 0);
  solid(Path("b.dds"), 0, 255, 0);
  const std::string mat = Path("textured.mat");
  Write(mat, "texture0=a.dds\n");
  TMaterial* m = LoadMaterial(mat);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  ASSERT_NE(m->GetTexture(0), nullptr);
  Flip(0);
  Write(mat, "texture0=b.dds\n");
  solid(Path("a.dds"), 0, 0, 255);
  Flip(0);
  ASSERT_NE(m->GetTexture(0), nullptr);
  EXPECT_EQ(m->GetTexture(0)->Name(), Path("b.dds"));
  EXPECT_EQ(TTextureReference::Find(Path("a.dds")), nullptr);  // released with its last user
  m->Release();
}

TEST_F(LiveReloads, AShaderWithACompileErrorKeepsTheOldProgramUntilItIsFixed) {
  const std::string vert = Path("s.vert"), frag = Path("s.frag"), common = Path("common.glsl");
  Write(vert, "void main() { gl_Position = ftransform(); }\n");
  Write(common, "vec4 Tint() { return vec4(1.0); }\n");
  Write(frag, "include \"common.glsl\"\nvoid main() { gl_FragColor = Tint(); }\n");
  TShader* s = LoadShader(vert, frag, "", 120);
  ASSERT_NE(s, nullptr);
  s->AddRef();
  const unsigned first = s->reference->program;
  Flip(0);

  Write(common, "vec4 Tint() { return oops; }\n");  // an edit of the included file
  Flip(0);                                          // logs the error, keeps running
  EXPECT_EQ(s->reference->program, first);
  EXPECT_EQ(s->reference->compiled, 1);

  Write(common, "vec4 Tint() { return vec4(0.5); }\n");
  Flip(0);
  EXPECT_NE(s->reference->program, first);
  EXPECT_TRUE(glIsProgram(s->reference->program));
  EXPECT_EQ(TShaderReference::Find(vert, frag, "", 120), s->reference);  // still the one cached
  s->Release();
}

}  // namespace
}  // namespace render_test
