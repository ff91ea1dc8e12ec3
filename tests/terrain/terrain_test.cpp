// Terrains in real worlds: the height grid and its queries, sectors, layers,
// files, hidden tiles, ray casts, picks and real physics on the height field.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/bodies/body.h"
#include "engine/core/paths.h"
#include "engine/dynamics/controller.h"
#include "engine/models/model.h"
#include "engine/physics/collisions.h"
#include "engine/physics/physics.h"
#include "engine/pick/pick.h"
#include "engine/render/camera.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"
#include "engine/terrain/module.h"
#include "engine/terrain/terrain.h"
#include "engine/terrain/terrain_files.h"
#include "tools/terrainmap/landscape.h"
#include "tests/common/log_capture.h"

namespace {

// Records what the CPU side asks the GPU side to do.
struct RecordingSink : TTerrainGPUSink {
  struct Call {
    char what;
    int x, y, w, h, hidden;
  };
  std::vector<Call>* calls;
  explicit RecordingSink(std::vector<Call>* c) : calls(c) {}
  void HeightsChanged(TTerrain*, int x, int y, int w, int h) override { calls->push_back({'H', x, y, w, h, 0}); }
  void NormalsChanged(TTerrain*, int x, int y, int w, int h) override { calls->push_back({'N', x, y, w, h, 0}); }
  void AlphaChanged(TTerrain*, int x, int y, int w, int h) override { calls->push_back({'A', x, y, w, h, 0}); }
  void VisibilityChanged(TTerrain*, int x, int y, int w, int h, int hidden) override {
    calls->push_back({'V', x, y, w, h, hidden});
  }
};
std::vector<RecordingSink::Call> g_calls;

class TerrainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TerrainModuleInit(); }
  void SetUp() override {
    world = CreateWorld();
    ASSERT_NE(world, nullptr);
    ClearCollisions();
    Collisions(1, 1, 1);
    TerrainDetail(0);
    dir = std::filesystem::temp_directory_path() / ("vt_terrain_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    SetTerrainGPUFactory(nullptr);
    ClearCollisions();
    FreeWorld(world);
    std::filesystem::remove_all(dir);
  }
  std::string File(const std::string& name) const { return (dir / name).string(); }
  // A terrain with altitude `altitude` (one world unit per tile) and collision type 1.
  static TTerrain* Make(int resolution, float altitude = 500) {
    TTerrain* t = CreateTerrain(resolution);
    EXPECT_NE(t, nullptr);
    if (altitude != 500) ScaleEntity(t, TVec3{1, altitude, 1});
    t->SetCollisionType(1, 0);
    return t;
  }
  static void Steps(int n) {
    for (int i = 0; i < n; ++i) UpdateWorld(1);
  }
  TWorld* world = nullptr;
  std::filesystem::path dir;
};

TEST_F(TerrainTest, CreationMakesSectorsByIntegerDivisionAndJoinsTheTerrainList) {
  const struct { int resolution, sectors; } cases[] = {{1024, 16}, {100, 1}, {32, 0}, {64, 1}, {130, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    TTerrain* t = CreateTerrain(c.resolution);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sectors, c.sectors);
    EXPECT_EQ(t->sector.size(), size_t(c.sectors * c.sectors));
    EXPECT_EQ(t->heights.size(), size_t(c.resolution * c.resolution));
    EXPECT_FLOAT_EQ(t->size, float(c.resolution));
    if (c.sectors) {
      EXPECT_FLOAT_EQ(t->sectorsize, 64.0f);
    }
    std::array<TSector*, 4> out{};
    EXPECT_EQ(t->GetSectorAtPoints(10, 10, out), c.sectors ? 1 : 0);
    FreeEntity(t);
  }
  TTerrain* t = CreateTerrain(256);
  EXPECT_EQ(world->terrains.Count(), 1u);  // the freed ones left the list
  EXPECT_EQ(t->GetClass(), 16);
  EXPECT_EQ(t->GetKey("class"), "Terrain");
  EXPECT_EQ(world->terrains.First(), t);
  for (TEntity* b : world->bodies) EXPECT_NE(b, t);
  EXPECT_EQ(t->scale, (TVec3{1, 500, 1}));
  EXPECT_EQ(t->castShadows, 0);
  EXPECT_EQ(CopyEntity(t, 1), t);
  // Its matrix keeps the field centred whatever it is told.
  PositionEntity(t, TVec3{10, 20, 30});
  EXPECT_EQ(t->mat.Translation(), (TVec3{-128, 0, -128}));

  for (int bad : {1, 0, -5, 100000})
    EXPECT_NE(CaptureLog([&] { EXPECT_EQ(CreateTerrain(bad), nullptr); }).find("Warning: "), std::string::npos);
}

TEST_F(TerrainTest, HeightsAreStoredAsSixteenBitsAndReadBackClamped) {
  TTerrain* t = Make(1024);
  const struct {
    float height;
    uint16_t stored;
  } cases[] = {{0.5f, 32767}, {1.2f, 65535}, {-0.3f, 0}, {1.0f, 65535}, {0.0f, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    SetTerrainHeight(t, 5, 7, c.height, 1);
    EXPECT_EQ(t->heights[5 + 7 * 1024], c.stored) << c.height;
    EXPECT_FLOAT_EQ(TerrainHeight(t, 5, 7), c.stored / 65535.0f);
  }
  // Outside the grid nothing is written; reads clamp to the border.
  SetTerrainHeight(t, 1023, 1023, 0.25f, 1);
  const std::vector<uint16_t> before = t->heights;
  SetTerrainHeight(t, 1024, 5, 1, 1);
  SetTerrainHeight(t, -1, 5, 1, 1);
  EXPECT_EQ(t->heights, before);
  EXPECT_FLOAT_EQ(TerrainHeight(t, 5000, 5000), TerrainHeight(t, 1023, 1023));
  EXPECT_FLOAT_EQ(TerrainHeight(t, -3, 7), TerrainHeight(t, 0, 7));
}

TEST_F(TerrainTest, ElevationMapsWorldToGridAndInterpolates) {
  TTerrain* t = Make(1024);
  SetTerrainHeight(t, 512, 512, 0.4f, 0);
  SetTerrainHeight(t, 0, 3, 0.2f, 0);
  const float h = t->GetHeight(512, 512) * 500;
  EXPECT_FLOAT_EQ(TerrainElevation(t, 0, 0), h);
  EXPECT_FLOAT_EQ(TerrainElevation(t, 0.5f, 0), h / 2);     // halfway to a zero neighbour
  EXPECT_FLOAT_EQ(TerrainElevation(t, 0.5f, 0.5f), h / 4);  // bilinear
  EXPECT_FLOAT_EQ(TerrainElevation(t, -512, -509), t->GetHeight(0, 3) * 500);
  EXPECT_EQ(TerrainElevation(t, 600, 0), 0);
  EXPECT_EQ(TerrainElevation(t, 0, -513), 0);
  // Entities are placed on the surface.
  TPivot* p = CreatePivot(nullptr);
  PositionEntity(p, TVec3{0, 77, 0});
  p->AlignToTerrain(t);
  EXPECT_NEAR(p->mat.ty, h, 1e-3f);
  // A flat terrain's normal points up; outside it is up as well.
  EXPECT_NEAR(t->CalcNormal(-300, -300).y, 1, 1e-6f);
  EXPECT_EQ(t->CalcNormal(900, 0), (TVec3{0, 1, 0}));
  // On a slope rising along +x the normal leans towards -x.
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x) t->SetHeight(x, y, x / 1023.0f, 0);
  const TVec3 n = t->CalcNormal(0, 0);
  EXPECT_LT(n.x, 0);
  EXPECT_NEAR(n.z, 0, 1e-5f);
  EXPECT_NEAR(n.Length(), 1, 1e-5f);
}

TEST_F(TerrainTest, SectorsAtAVertexAndSeams) {
  TTerrain* t = Make(1024);
  auto at = [&](int x, int y) {
    std::array<TSector*, 4> out{};
    std::vector<std::pair<int, int>> r;
    const int n = t->GetSectorAtPoints(x, y, out);
    for (int i = 0; i < n; ++i) r.emplace_back(out[i]->px, out[i]->py);
    return r;
  };
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(at(64, 64), (V{{1, 1}, {1, 0}, {0, 0}, {0, 1}}));
  EXPECT_EQ(at(64, 10), (V{{1, 0}, {0, 0}}));
  EXPECT_EQ(at(1024, 1024), (V{{15, 15}}));
  EXPECT_EQ(at(10, 10), (V{{0, 0}}));
  EXPECT_EQ(at(1025, 3), V{});
  EXPECT_EQ(at(-1, 3), V{});
  EXPECT_TRUE(t->VertexIsSeam(128, 5));
  EXPECT_FALSE(t->VertexIsSeam(127, 5));
  // An edit raises the boxes of every sector sharing the vertex.
  SetTerrainHeight(t, 64, 64, 0.5f, 1);
  for (auto [px, py] : at(64, 64)) EXPECT_NEAR(t->Sector(px, py)->aabb.y1, 0.5f * 500, 0.01f);
  EXPECT_EQ(t->Sector(2, 2)->aabb.y1, 0);
}

TEST_F(TerrainTest, VisibleSectorsTakeTheirLevelFromDistanceAndDetail) {
  TTerrain* t = Make(1024);
  TCamera* cam = CreateCamera(nullptr);
  CameraRange(cam, 0.1f, 5000);
  PositionEntity(cam, TVec3{0, 400, 0});
  RotateEntity(cam, TVec3{90, 0, 0});  // looking straight down
  cam->UpdateFrustum();
  cam->UpdateAABB();
  auto levelOf = [&](int px, int py) {
    TTerrainBatch* b = t->DetermineVisibleSectors(cam);
    for (int L = 0; L < kTerrainBatchLevels; ++L)
      for (TSector* s : b->container[L])
        if (s->px == px && s->py == py) return L;
    return -1;
  };
  // The two middle sectors' centres are 32 tiles off the axis: about 400 away.
  EXPECT_EQ(levelOf(8, 8), 2);
  PositionEntity(cam, TVec3{0, 1000, 0});
  cam->UpdateFrustum();
  cam->UpdateAABB();
  EXPECT_EQ(levelOf(8, 8), 4);
  PositionEntity(cam, TVec3{0, 200, 0});
  cam->UpdateFrustum();
  cam->UpdateAABB();
  EXPECT_EQ(levelOf(8, 8), 1);
  TerrainDetail(1);
  EXPECT_EQ(levelOf(8, 8), 2);
  TerrainDetail(4);
  EXPECT_EQ(levelOf(8, 8), 4);
  // A sector whose tiles are all hidden is not drawn.
  TerrainDetail(0);
  for (int y = 512; y < 576; ++y)
    for (int x = 512; x < 576; ++x) t->SetTileVisibility(x, y, 0, 0);
  EXPECT_EQ(levelOf(8, 8), -1);
  EXPECT_EQ(levelOf(7, 7), 1);
}

TEST_F(TerrainTest, BlendingWritesOneChannelAtTexelXY) {
  TTerrain* t = Make(128);
  auto texel = [&](int x, int y) {
    const uint8_t* p = &t->alphamap[(size_t(x) + size_t(y) * 128) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  BlendTerrainTexture(t, 3, 9, 1, 0);
  EXPECT_EQ(texel(3, 9), (std::vector<int>{0, 0, 0, 0}));
  BlendTerrainTexture(t, 3, 9, 1, 2);
  EXPECT_EQ(texel(3, 9), (std::vector<int>{0, 255, 0, 0}));
  EXPECT_EQ(texel(9, 3), (std::vector<int>{0, 0, 0, 0}));
  BlendTerrainTexture(t, 3, 9, 0.5f, 4);
  EXPECT_EQ(texel(3, 9), (std::vector<int>{0, 255, 0, 127}));
  BlendTerrainTexture(t, 4, 9, 1, 7);
  EXPECT_EQ(texel(4, 9), (std::vector<int>{255, 255, 255, 255}));
  BlendTerrainTexture(t, 128, 0, 1, 1);  // outside: nothing
  BlendTerrainTexture(t, -1, 0, 0.2f, 3);
  EXPECT_EQ(texel(100, 100), (std::vector<int>{0, 0, 51, 0}));

  // Channel buffers and the shift that removes a layer.
  std::vector<uint8_t> green(128 * 128);
  ASSERT_TRUE(t->GetLayerAlphaData(2, green.data()));
  EXPECT_EQ(green[3 + 9 * 128], 255);
  EXPECT_NE(
      CaptureLog([&] { EXPECT_FALSE(t->GetLayerAlphaData(0, green.data())); }).find("Invalid terrain layer index."),
      std::string::npos);
  t->ShiftAlphaChannelsLeft(1);
  EXPECT_EQ(texel(3, 9), (std::vector<int>{255, 51, 127, 127}));
}

TEST_F(TerrainTest, AlphaMapFilesRoundTripAtTheSameTexels) {
  TTerrain* t = Make(64);
  BlendTerrainTexture(t, 5, 40, 1, 1);
  BlendTerrainTexture(t, 40, 5, 0.6f, 3);
  BlendTerrainTexture(t, 63, 0, 1, 4);
  const std::vector<uint8_t> written = t->alphamap;
  for (const char* ext : {"png", "dds", "tga"}) {
    SCOPED_TRACE(ext);
    const std::string path = File(std::string("alpha.") + ext);
    ASSERT_EQ(SaveTerrainAlphamap(t, path), 1);
    if (std::string(ext) == "tga") continue;  // no reader for TGA; written only
    TTerrain* u = Make(64);
    ASSERT_EQ(LoadTerrainAlphaMap(u, path), 1);
    EXPECT_EQ(u->alphamap, written);
    FreeEntity(u);
  }
  EXPECT_EQ(SaveTerrainAlphamap(t, File("alpha.xyz")), 0);
  EXPECT_FALSE(std::filesystem::exists(File("alpha.xyz")));
  // A map of another size is refused and changes nothing.
  TTerrain* big = Make(128);
  BlendTerrainTexture(big, 1, 1, 1, 1);
  const std::vector<uint8_t> before = big->alphamap;
  EXPECT_EQ(LoadTerrainAlphaMap(big, File("alpha.png")), 0);
  EXPECT_EQ(big->alphamap, before);
  EXPECT_EQ(LoadTerrainAlphaMap(big, File("missing.png")), 0);
}

// Alpha maps are often shipped compressed: DXT1, DXT3 and DXT5 files are
// decompressed to the texels the same picture gives uncompressed, also for
// the "_alpha.dds" beside a scene.
TEST_F(TerrainTest, CompressedAlphaMapsAreDecompressed) {
  // Each 4 x 4 block one colour: channels 0 or 255 and alphas the formats
  // hold exactly, so the compressed maps must match to the encoder's rounding.
  TPixmap picture = TPixmap::Create(64, 64, TPixmap::kRGBA8888, 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int b = x / 4 + 16 * (y / 4);
      uint8_t* p = picture.Row(y) + x * 4;
      p[0] = b & 1 ? 255 : 0, p[1] = b & 2 ? 255 : 0, p[2] = b & 4 ? 255 : 0;
      p[3] = uint8_t(85 * (b / 8 % 4));
    }
  TPixmap opaque = picture;
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  auto near = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::abs(int(a[i]) - int(b[i])) > 8) return false;
    return true;
  };
  struct Case {
    int format;
    const TPixmap* source;
  } cases[] = {{1, &opaque}, {3, &picture}, {5, &picture}};
  for (const Case& c : cases) {
    SCOPED_TRACE("DXT" + std::to_string(c.format));
    ASSERT_TRUE(WriteDDS(*c.source, File("plain.dds"), 0, 0));
    ASSERT_TRUE(WriteDDS(*c.source, File("packed.dds"), c.format, 0));
    TTerrain* plain = Make(64);
    TTerrain* packed = Make(64);
    ASSERT_EQ(LoadTerrainAlphaMap(plain, File("plain.dds")), 1);
    ASSERT_EQ(LoadTerrainAlphaMap(packed, File("packed.dds")), 1);
    EXPECT_TRUE(near(packed->alphamap, plain->alphamap));
    EXPECT_NE(plain->alphamap, std::vector<uint8_t>(plain->alphamap.size(), 0));
    // A compressed map of another size is refused like any other.
    TTerrain* big = Make(128);
    EXPECT_EQ(LoadTerrainAlphaMap(big, File("packed.dds")), 0);
    FreeEntity(plain), FreeEntity(packed), FreeEntity(big);
  }
  // Cut short: refused, the map unchanged.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(File("packed.dds"), bytes));
  bytes.resize(bytes.size() - 100);
  ASSERT_TRUE(WriteBytes(File("short.dds"), bytes));
  TTerrain* t = Make(64);
  BlendTerrainTexture(t, 3, 3, 1, 2);
  const std::vector<uint8_t> before = t->alphamap;
  EXPECT_EQ(LoadTerrainAlphaMap(t, File("short.dds")), 0);
  EXPECT_EQ(t->alphamap, before);

  // A scene's alpha map in DXT5.
  const TLandscape land = MakeLandscape(64, 3);
  ASSERT_TRUE(WriteBytes(File("dxt_height.raw"), LandscapeRaw(land)));
  ASSERT_TRUE(WriteDDS(picture, File("dxt_alpha.dds"), 5, 0));
  const std::string scene = "VAZ_1_0\nterrain {\n  resolution=64\n}\n";
  ASSERT_TRUE(WriteBytes(File("dxt.vaz"), std::vector<uint8_t>(scene.begin(), scene.end())));
  TTerrain* reference = Make(64);
  ASSERT_TRUE(WriteDDS(picture, File("plain.dds"), 0, 0));
  ASSERT_EQ(LoadTerrainAlphaMap(reference, File("plain.dds")), 1);
  std::string log;
  log = CaptureLog([&] { ASSERT_NE(LoadScene(File("dxt.vaz")), nullptr); });
  EXPECT_EQ(log.find("alphamap"), std::string::npos) << log;
  auto* fromScene = static_cast<TTerrain*>(world->terrains.Last());
  ASSERT_NE(fromScene, reference);
  EXPECT_TRUE(near(fromScene->alphamap, reference->alphamap));
}

TEST_F(TerrainTest, RawHeightMapsRoundTripAndWrongSizesAreRefused) {
  TTerrain* t = Make(128);
  for (int i = 0; i < 128; ++i) SetTerrainHeight(t, i, (i * 7) % 128, i / 127.0f, 0);
  ASSERT_EQ(SaveTerrainHeightmap(t, File("h.RAW")), 1);
  EXPECT_EQ(std::filesystem::file_size(File("h.RAW")), 128u * 128u * 2u);
  EXPECT_EQ(SaveTerrainHeightmap(t, File("h.png")), 0);
  EXPECT_FALSE(std::filesystem::exists(File("h.png")));

  TTerrain* u = Make(128);
  ASSERT_EQ(LoadTerrainHeightmap(u, File("h.RAW")), 1);
  EXPECT_EQ(u->heights, t->heights);
  // The field reads the loaded heights: the sector boxes follow.
  EXPECT_NEAR(u->Sector(1, 1)->aabb.y1, 500, 0.01f);

  TTerrain* wrong = Make(64);
  SetTerrainHeight(wrong, 1, 1, 0.3f, 0);
  const std::vector<uint16_t> before = wrong->heights;
  // A wrong size is shown with both sizes, also for a file beyond the size
  // the reader would ever read (here 3 MiB, sparse).
  struct Box : TMessageBoxService {
    std::vector<std::string> texts;
    void ShowSerious(const char*, const char* t) override { texts.push_back(t); }
  } box;
  TMessageBoxService* previous = SetMessageBoxService(&box);
  std::filesystem::copy_file(File("h.RAW"), File("huge.raw"));
  std::filesystem::resize_file(File("huge.raw"), 3u << 20);
  std::string log = CaptureLog([&] { EXPECT_EQ(LoadTerrainHeightmap(wrong, File("h.RAW")), 0); });
  EXPECT_NE(log.find("32768 bytes, 8192 expected"), std::string::npos) << log;
  log = CaptureLog([&] { EXPECT_EQ(LoadTerrainHeightmap(wrong, File("huge.raw")), 0); });
  SetMessageBoxService(previous);
  EXPECT_NE(log.find("3145728 bytes, 8192 expected"), std::string::npos) << log;
  EXPECT_EQ(box.texts,
            (std::vector<std::string>{"Raw data stream size does not match requested size.\n32768, 8192",
                                      "Raw data stream size does not match requested size.\n3145728, 8192"}));
  EXPECT_EQ(wrong->heights, before);
  EXPECT_EQ(LoadTerrainHeightmap(wrong, File("missing.raw")), 0);
  EXPECT_EQ(wrong->heights, before);

  // The reader itself: exact size only, little-endian samples.
  const uint8_t two[8] = {1, 0, 0, 1, 0xff, 0xff, 2, 0};
  uint16_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(TerrainHeightsFromRaw(two, 7, 2, out));
  EXPECT_EQ(out[0], 9);
  ASSERT_TRUE(TerrainHeightsFromRaw(two, 8, 2, out));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 256);
  EXPECT_EQ(out[2], 65535);
  EXPECT_EQ(out[3], 2);
}

// An image height map: red / 255, sampled to the grid, the image's bottom
// row on grid row 0. Whole-grid edits scale, raise and smooth the heights.
TEST_F(TerrainTest, ImageHeightMapsAndWholeGridEdits) {
  TPixmap pm = TPixmap::Create(2, 3, TPixmap::kRGBA8888);
  const uint8_t reds[3][2] = {{10, 20}, {30, 40}, {50, 60}};  // image rows, top first
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) pm.Row(y)[4 * x] = reds[y][x];
  ASSERT_TRUE(SavePixmap(pm, File("h.png")));
  TTerrain* t = Make(64);
  ASSERT_EQ(LoadTerrainHeightmap(t, File("h.png")), 1);
  EXPECT_FLOAT_EQ(TerrainHeight(t, 0, 0), t->heights[0] / 65535.0f);
  EXPECT_EQ(t->heights[0], uint16_t(50 / 255.0f * 65535));             // bottom-left pixel
  EXPECT_EQ(t->heights[63], uint16_t(60 / 255.0f * 65535));            // bottom-right
  EXPECT_EQ(t->heights[63 * 64], uint16_t(10 / 255.0f * 65535));       // top-left
  EXPECT_EQ(t->heights[32 * 64 + 63], uint16_t(40 / 255.0f * 65535));  // middle row, right
  EXPECT_EQ(LoadTerrainHeightmap(t, File("missing.png")), 0);

  TTerrain* u = Make(64);
  u->Translatet(0.25f);
  EXPECT_EQ(u->heights[100], 16383);
  u->Scalet(2);
  EXPECT_EQ(u->heights[100], 32766);
  u->Scalet(3);  // clamped at the top
  EXPECT_EQ(u->heights[100], 65535);
  // One spike is spread over its neighbours, visited row by row in place:
  // those visited before it take a quarter of it, it a quarter of theirs.
  TTerrain* v = Make(64);
  SetTerrainHeight(v, 10, 10, 1, 0);
  int calls = 0;
  static int* counter = nullptr;
  counter = &calls;
  v->Smooth(1, [](float) { ++*counter; });
  EXPECT_NEAR(v->GetHeight(9, 10), 0.25f, 1e-4f);
  EXPECT_NEAR(v->GetHeight(10, 9), 0.25f, 1e-4f);
  EXPECT_NEAR(v->GetHeight(10, 10), 0.125f, 1e-4f);
  EXPECT_NEAR(v->GetHeight(11, 10), 0.046875f, 1e-4f);
  EXPECT_EQ(calls, 64);  // each of the 64 rows raises the whole percentage
}

// The GPU side hears of every change it must upload, and no more.
TEST_F(TerrainTest, TheGpuSideIsToldOneTexelPerEditAndWhenHolesComeAndGo) {
  g_calls.clear();
  SetTerrainGPUFactory(
      [](TTerrain*) -> std::unique_ptr<TTerrainGPUSink> { return std::make_unique<RecordingSink>(&g_calls); });
  TTerrain* t = Make(128);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back().what, 'H');  // the whole grid uploaded once made
  EXPECT_EQ(g_calls.back().x, -1);
  g_calls.clear();
  SetTerrainHeight(t, 5, 9, 0.5f, 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, 'H');
  EXPECT_EQ(std::vector<int>({g_calls[0].x, g_calls[0].y, g_calls[0].w, g_calls[0].h}), std::vector<int>({5, 9, 1, 1}));
  g_calls.clear();
  SetTerrainHeight(t, 6, 9, 0.5f, 0);
  EXPECT_TRUE(g_calls.empty());
  BlendTerrainTexture(t, 7, 8, 1, 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, 'A');
  EXPECT_EQ(g_calls[0].x, 7);
  EXPECT_EQ(g_calls[0].y, 8);
  // The first hidden tile makes the visibility texture, the last shown drops it.
  g_calls.clear();
  SetTerrainTileVisibility(t, 3, 3, 0, 1);
  SetTerrainTileVisibility(t, 4, 3, 0, 1);
  SetTerrainTileVisibility(t, 4, 3, 0, 1);  // already hidden: nothing
  SetTerrainTileVisibility(t, 4, 3, 1, 1);
  SetTerrainTileVisibility(t, 3, 3, 1, 1);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(std::vector<int>({g_calls[0].x, g_calls[0].hidden}), std::vector<int>({-1, 1}));
  EXPECT_EQ(std::vector<int>({g_calls[1].x, g_calls[1].hidden}), std::vector<int>({4, 2}));
  EXPECT_EQ(std::vector<int>({g_calls[2].x, g_calls[2].hidden}), std::vector<int>({4, 1}));
  EXPECT_EQ(std::vector<int>({g_calls[3].x, g_calls[3].hidden}), std::vector<int>({-1, 0}));
  EXPECT_EQ(t->counthiddentiles, 0);
  EXPECT_EQ(t->Sector(0, 0)->counthiddentiles, 0);
}

TEST_F(TerrainTest, TileVisibilityCountsAndBoundsAtOddResolutions) {
  TTerrain* t = Make(100);  // one sector; tiles past 64 belong to none
  SetTerrainTileVisibility(t, 80, 90, 0, 1);
  SetTerrainTileVisibility(t, 10, 10, 0, 1);
  SetTerrainTileVisibility(t, 100, 10, 0, 1);  // outside: nothing
  EXPECT_EQ(t->counthiddentiles, 2);
  EXPECT_EQ(t->Sector(0, 0)->counthiddentiles, 1);
  EXPECT_EQ(TerrainTileVisibility(t, 80, 90), 0);
  EXPECT_EQ(TerrainTileVisibility(t, 500, 500), 1);
  // The tile holding a world point: tile (10, 10) spans x and z from -40 to -39.
  EXPECT_EQ(t->GetVisibilityAtPoint(-39.9f, -39.1f), 0);
  EXPECT_EQ(t->GetVisibilityAtPoint(-40.1f, -39.5f), 1);
}

TEST_F(TerrainTest, RayCastsFindTheFirstVisibleFaceAndAlwaysEnd) {
  TTerrain* t = Make(64, 10);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t->SetHeight(x, y, 0.5f, 0);  // flat at 5
  TVec3 hit, n;
  int face = -1;
  // Straight down onto tile (32, 32).
  ASSERT_EQ(t->RayCast({0.5f, 20, 0.25f}, {0.5f, -20, 0.25f}, &hit, &n, 0, 0, &face), 1);
  EXPECT_NEAR(hit.y, 5.0f, 1e-3f);
  EXPECT_NEAR(hit.x, 0.5f, 1e-4f);
  EXPECT_NEAR(n.y, 1, 1e-5f);
  EXPECT_EQ(face / 2, 32 + 32 * 64);
  // A hole passes the ray on: a slanted ray meets the next visible face.
  t->SetTileVisibility(32, 32, 0, 1);
  EXPECT_EQ(t->RayCast({0.5f, 20, 0.25f}, {0.5f, -20, 0.25f}, &hit, &n), 0);
  ASSERT_EQ(t->RayCast({0.5f, 6, 0.5f}, {2.5f, 4, 0.5f}, &hit, &n, 0, 0, &face), 1);
  EXPECT_NEAR(hit.x, 1.5f, 1e-3f);
  EXPECT_EQ(face / 2, 33 + 32 * 64);
  // An edit is seen by the next cast.
  t->SetHeight(40, 40, 1, 0);
  ASSERT_EQ(t->RayCast({8, 20, 8}, {8, -20, 8}, &hit, &n), 1);
  EXPECT_NEAR(hit.y, 10, 1e-3f);
  // Degenerate and far segments end and miss.
  EXPECT_EQ(t->RayCast({3, 20, 3}, {3, 20, 3}, &hit, &n), 0);
  EXPECT_EQ(t->RayCast({100, 20, 3}, {100, -20, 3}, &hit, &n), 0);
  EXPECT_EQ(t->RayCast({-100, 6, 3}, {100, 6, 3}, &hit, &n), 0);  // above the surface all along
  // A ray lying under the surface along a whole row still ends.
  EXPECT_EQ(t->RayCast({-31.5f, 1, 0.5f}, {31.5f, 1, 0.5f}, &hit, &n), 0);
}

TEST_F(TerrainTest, PicksHitTheTerrainAndPassThroughHoles) {
  TTerrain* t = Make(64, 10);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t->SetHeight(x, y, 0.2f + 0.01f * x, 0);
  TRef<TPick> p = LinePick({0.5f, 50, 0.5f}, {0.5f, -50, 0.5f});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entity, t);
  EXPECT_EQ(p->surface, nullptr);
  EXPECT_NEAR(p->y, t->GetElevation(0.5f, 0.5f), 0.02f);
  EXPECT_GT(p->ny, 0.9f);
  EXPECT_EQ(p->triangle / 2, 32 + 32 * 64);
  SetTerrainTileVisibility(t, 32, 32, 0, 1);
  EXPECT_FALSE(LinePick({0.5f, 50, 0.5f}, {0.5f, -50, 0.5f}));
  p = LinePick({0.5f, 50, 0.5f}, {2.5f, -50, 0.5f});
  ASSERT_TRUE(p);
  EXPECT_GT(p->x, 1.0f);
  EXPECT_EQ(p->triangle / 2, 33 + 32 * 64);
  // A pick of another collision type passes.
  Collisions(1, 2, 0);
  EXPECT_FALSE(LinePick({5.5f, 50, 0.5f}, {5.5f, -50, 0.5f}, 0, 2));
}

// World ray tests (and BodyRayCast on the terrain) pass through hidden tiles
// as contacts do, along straight and slanted rays.
TEST_F(TerrainTest, WorldRaysPassThroughHiddenTilesToWhatLiesBelow) {
  TTerrain* t = Make(64, 10);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t->SetHeight(x, y, 0.5f, 0);
  t->UpdateSectorAABBs();
  TBody* below = CreateBodyBox(8, 1, 8);
  PositionEntity(below, {0, -3, 0});
  SetBodyMass(below, 0);
  for (int y = 30; y <= 33; ++y)
    for (int x = 30; x <= 33; ++x) SetTerrainTileVisibility(t, x, y, 0, 1);
  TPhysicsWorld* physics = world->newtonWorld;
  ASSERT_NE(physics, nullptr);
  struct Ray {
    TVec3 from, to;
    bool throughHole;
  };
  const Ray rays[] = {
      {{0.5f, 20, 0.5f}, {0.5f, -20, 0.5f}, true},
      {{-1.2f, 20, 0.7f}, {0.4f, -20, -0.3f}, true},
      {{5.5f, 20, 0.5f}, {5.5f, -20, 0.5f}, false},
      {{-20, 20, 10}, {-19, -20, 10.5f}, false},
  };
  for (const Ray& r : rays) {
    SCOPED_TRACE(r.from.x);
    TPhysicsHit hit;
    ASSERT_TRUE(physics->RayCast(r.from, r.to, &hit, [](TPhysicsBody*) { return true; }));
    const TVec3 at = r.from + (r.to - r.from) * hit.fraction;
    TVec3 onTerrain;
    const int terrainHit = BodyRayCast(t, r.from, r.to, &onTerrain);
    if (r.throughHole) {
      EXPECT_NEAR(at.y, -2.5f, 0.02f);
      EXPECT_EQ(terrainHit, 0);
    } else {
      EXPECT_NEAR(at.y, 5.0f, 0.02f);
      ASSERT_EQ(terrainHit, 1);
      EXPECT_NEAR(onTerrain.y, 5.0f, 0.02f);
    }
  }
  // Showing the tiles again brings the ground back at once.
  for (int y = 30; y <= 33; ++y)
    for (int x = 30; x <= 33; ++x) SetTerrainTileVisibility(t, x, y, 1, 1);
  EXPECT_EQ(BodyRayCast(t, {0.5f, 20, 0.5f}, {0.5f, -20, 0.5f}), 1);
}

// A ball dropped on the field comes to rest on its surface; over a hole it
// falls through.
TEST_F(TerrainTest, BodiesRestOnTheFieldAndFallThroughHiddenTiles) {
  TTerrain* t = Make(64, 20);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t->SetHeight(x, y, 0.25f + 0.002f * x, 0);
  t->UpdateSectorAABBs();
  auto ball = [](const TVec3& at) {
    TBody* b = CreateBodySphere(0.5f);
    b->SetCollisionType(1, 0);
    PositionEntity(b, at);
    SetBodyMass(b, 1);
    SetBodyAutoSleep(b, 0);
    return b;
  };
  TBody* resting = ball({-10.5f, 12, 4.5f});
  TBody* falling = ball({10.5f, 12, 4.5f});
  for (int y = 34; y <= 39; ++y)
    for (int x = 40; x <= 44; ++x) SetTerrainTileVisibility(t, x, y, 0, 1);
  Steps(180);
  const float ground = TerrainElevation(t, resting->mat.tx, resting->mat.tz);
  EXPECT_NEAR(resting->mat.ty - 0.5f, ground, 0.08f);
  EXPECT_LT(falling->mat.ty, TerrainElevation(t, 10.5f, 4.5f) - 2);
  // Lowering the ground under the resting ball reaches the field at once.
  for (int y = 30; y < 43; ++y)
    for (int x = 15; x < 29; ++x) t->SetHeight(x, y, 0.1f, 0);
  Steps(120);
  EXPECT_NEAR(resting->mat.ty - 0.5f, 2.0f, 0.08f);
}

// A terrain is a body: its own elasticity, softness and friction meet the
// other side's in every contact.
std::vector<TPhysicsContact> g_terrainContacts;
int RecordTerrainContact(void* contact, TEntity*, TEntity*, float*, float*) {
  g_terrainContacts.push_back(*static_cast<TPhysicsContact*>(contact));
  return 1;
}

TEST_F(TerrainTest, ContactsUseTheTerrainsOwnMaterial) {
  TTerrain* t = Make(64, 20);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t->SetHeight(x, y, 0.25f, 0);
  t->UpdateSectorAABBs();
  SetBodyElasticity(t, 0.2f);
  SetBodySoftness(t, 0.4f);
  SetBodyFriction(t, 0.05f, 0.02f);
  TBody* box = CreateBodyBox(1, 1, 1);
  box->SetCollisionType(1, 0);
  PositionEntity(box, {0.5f, TerrainElevation(t, 0.5f, 0.5f) + 0.6f, 0.5f});
  SetBodyMass(box, 1);
  SetBodyAutoSleep(box, 0);
  SetBodyElasticity(box, 0.5f);
  SetBodySoftness(box, 0.6f);
  SetBodyFriction(box, 0.9f, 0.8f);
  box->ContactProcessCallback = &RecordTerrainContact;
  g_terrainContacts.clear();
  Steps(60);
  ASSERT_FALSE(g_terrainContacts.empty());
  for (const TPhysicsContact& c : g_terrainContacts) {
    EXPECT_NEAR(c.elasticity, 0.2f * 0.5f, 1e-6f);
    EXPECT_NEAR(c.softness, 0.4f * 0.6f, 1e-6f);
    const int terrainSide = c.body0 == t->Physics() ? 0 : 1;
    EXPECT_NEAR(c.staticFriction[terrainSide], 0.05f, 1e-6f);
    EXPECT_NEAR(c.kineticFriction[terrainSide], 0.02f, 1e-6f);
    EXPECT_NEAR(c.staticFriction[1 - terrainSide], 0.9f, 1e-6f);
  }
}

TEST_F(TerrainTest, RescalingKeepsEditsAndRebuildsTheField) {
  TTerrain* t = Make(128);
  SetTerrainHeight(t, 64, 64, 0.3f, 1);
  SetTerrainHeight(t, 65, 64, 0.7f, 1);
  const std::vector<uint16_t> before = t->heights;
  ScaleEntity(t, TVec3{2, 100, 2});
  EXPECT_EQ(t->heights, before);
  EXPECT_FLOAT_EQ(t->size, 256);
  EXPECT_FLOAT_EQ(t->sectorsize, 128);
  EXPECT_NEAR(TerrainElevation(t, 0, 0), before[64 + 64 * 128] / 65535.0f * 100, 1e-3f);
  EXPECT_NEAR(TerrainElevation(t, 2, 0), before[65 + 64 * 128] / 65535.0f * 100, 1e-3f);
  EXPECT_EQ(TerrainShared().size, 256);
  TVec3 hit, n;
  ASSERT_EQ(t->RayCast({2, 200, 0}, {2, -200, 0}, &hit, &n), 1);
  EXPECT_NEAR(hit.y, 70, 0.01f);
  EXPECT_NEAR(t->Sector(0, 0)->aabb.x1 - t->Sector(0, 0)->aabb.x0, 128, 1e-3f);
  EXPECT_NEAR(t->Sector(1, 1)->aabb.y1, 70, 0.01f);
}

TEST_F(TerrainTest, LayerCommandsCheckTheirIndices) {
  TTerrain* t = Make(64);
  SetTerrainTextureScale(t, 4, 2);
  SetTerrainTextureRotation(t, 30, 4);
  SetTerrainTextureConstraints(t, 1, 2, 3, 4, 1);
  SetTerrainTextureMappingMode(t, 1, 3);
  EXPECT_EQ(t->layer[2].scale, 4);
  EXPECT_EQ(t->layer[4].rotation, 30);
  EXPECT_EQ(t->layer[1].maxheight, 4);
  EXPECT_EQ(t->layer[3].verticalMapping, 1);
  const std::string log = CaptureLog([&] {
    SetTerrainTextureScale(t, 9, 5);
    SetTerrainTextureMappingMode(t, 1, -1);
    SetTerrainTextureMappingMode(t, 2, 0);
    SetTerrainTexture(t, nullptr, 2, 0);
    TerrainDetail(7);
  });
  EXPECT_EQ(t->layer[0].verticalMapping, 0);
  EXPECT_EQ(TerrainShared().detail, 4);
  size_t warnings = 0;
  for (size_t at = log.find("Warning: "); at != std::string::npos; at = log.find("Warning: ", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 5u) << log;
}

// A scene's terrain block with its files beside it, made by the landscape tool.
TEST_F(TerrainTest, SceneBlocksMakeTerrainsFromTheFilesBesideTheScene) {
  const TLandscape land = MakeLandscape(128, 7);
  ASSERT_TRUE(WriteBytes(File("walk_height.raw"), LandscapeRaw(land)));
  ASSERT_TRUE(WriteBytes(File("walk_alpha.dds"), LandscapeAlphaDDS(land)));
  const std::string scene =
      "VAZ_1_0\n"
      "terrain {\n"
      "  resolution=128\n  meterspertile=2\n  altitude=60\n  heightmap=ignored.raw\n"
      "  texturescale1=8\n  constraints2=10,40,5,50\n  triplanarmapping3=1\n"
      "  position=100,100,100\n  id=land\n"
      "}\n";
  ASSERT_TRUE(WriteBytes(File("walk.vaz"), std::vector<uint8_t>(scene.begin(), scene.end())));
  TPivot* root = LoadScene(File("walk.vaz"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(world->terrains.Count(), 1u);
  auto* t = static_cast<TTerrain*>(world->terrains.First());
  EXPECT_EQ(t->heights, land.heights);
  EXPECT_EQ(t->alphamap, land.alpha);
  EXPECT_EQ(t->scale, (TVec3{2, 60, 2}));
  EXPECT_EQ(t->layer[1].scale, 8);
  EXPECT_EQ(t->layer[2].maxslope, 40);
  EXPECT_EQ(t->layer[3].verticalMapping, 1);
  EXPECT_EQ(t->collisiontype, 1);
  EXPECT_EQ(t->mat.Translation(), (TVec3{-128, 0, -128}));
  EXPECT_NEAR(TerrainElevation(t, 0, 0), land.heights[64 + 64 * 128] / 65535.0f * 60, 1e-3f);

  // A height file of the wrong size: the terrain stays flat, with a warning.
  ASSERT_TRUE(WriteBytes(File("walk_height.raw"), std::vector<uint8_t>(100, 1)));
  const std::string log = CaptureLog([&] { LoadScene(File("walk.vaz")); });
  EXPECT_NE(log.find("Failed to load heightmap"), std::string::npos) << log;
  auto* flat = static_cast<TTerrain*>(world->terrains.Last());
  EXPECT_NE(flat, t);
  EXPECT_EQ(flat->heights, std::vector<uint16_t>(128 * 128, 0));
}

// Controllers ask the terrain layer whether ground is solid: a hole is not.
TEST_F(TerrainTest, TheSolidTestSeesHoles) {
  TTerrain* t = Make(64, 10);
  EXPECT_TRUE(TerrainSolidAt(t, TVec3{0.5f, 0, 0.5f}));
  SetTerrainTileVisibility(t, 32, 32, 0, 1);
  EXPECT_FALSE(TerrainSolidAt(t, TVec3{0.5f, 0, 0.5f}));
  EXPECT_TRUE(TerrainSolidAt(t, TVec3{1.5f, 0, 0.5f}));
}

}  // namespace
