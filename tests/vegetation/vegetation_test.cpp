// Vegetation layers on a quadtree, drawn in real frames: which instances
// reach which level's batch, billboards and their cached atlases, shadows,
// and the layer command.
#include <GL/glew.h>

#include <filesystem>
#include <random>
#include <string>

#include "engine/assets/texture.h"
#include "engine/core/paths.h"
#include "engine/models/commands.h"
#include "engine/terrain/terrain.h"
#include "engine/models/model.h"
#include "engine/terrain/billboard.h"
#include "engine/terrain/module.h"
#include "engine/terrain/vegetation.h"
#include "tests/render/fixture.h"
#include "tests/common/log_capture.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

// A terrain stand-in: a flat ground at height 0 carrying a vegetation tree.
class TFlatGround : public TEntity {
 public:
  TFlatGround() {
    tree = TQuadTree::Create(4, 1024);  // leaves of 32 units
    if (world) kindlink = KindList(world)->AddFirst(this);
  }
  ~TFlatGround() override { DropTree(); }
  void Free() override {
    DropTree();  // the layer models go while the world still holds them
    TEntity::Free();
  }
  TList<TEntity>* KindList(TWorld* w) override { return &w->terrains; }
  TList<TEntity>::Link AddToGroup(TGroup* g) override { return g->terrains.AddFirst(this); }
  TEntity* Copy(int) override { return nullptr; }
  float TerrainHeight(float, float) override { return 0; }
  TQuadTree* VegetationTree() override { return tree; }

  TQuadTree* tree = nullptr;

 private:
  void DropTree() {
    delete tree;
    tree = nullptr;
  }
};

struct Scratch {
  fs::path path;
  Scratch() {
    path = fs::temp_directory_path() / ("vt_vegetation_" + std::to_string(std::random_device()()));
    fs::create_directories(path);
    for (const char* f : {"tree.gmf", "treelod1.gmf", "treelod2.gmf", "tree.phy"})
      fs::copy_file(fs::path(VT_VEGETATION_MODEL_DIR) / f, path / f);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
};

class Vegetation : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    VegetationModuleInit();
    AmbientLight({1, 1, 1});
    ground = new TFlatGround();
  }
  void TearDown() override {
    FreeEntity(ground);
    RenderTest::TearDown();
  }
  // Layer 0 with the three-level tree model (4 units tall, 4 wide).
  TTreeLayer& TreeLayer() {
    EXPECT_EQ(SetVegetationModel(ground, scratch.File("tree.gmf"), 0), 1);
    return VegetationOf(ground->tree)->layers[0];
  }
  void Plant(const TVec3& p, int layer = 0) {
    EXPECT_TRUE(ground->tree->AddInstance(TMat4::FromTranslation(p), layer, 0));
  }
  // Batches by level after a walk for the camera, then cleared.
  std::array<int, 3> WalkLevels(TCamera* cam, int* billboards) {
    TVegetation* v = VegetationOf(ground->tree);
    TVegetationView view = CameraView(cam, v);
    WalkVegetation(view);
    std::array<int, 3> counts{};
    for (int k = 0; k < 3; ++k) counts[k] = v->layers[0].batch[k] ? v->layers[0].batch[k]->instance_count : 0;
    *billboards = int(v->layers[0].billboarddrawqueue.size());
    EXPECT_EQ(v->layers[0].billboarddrawqueuecount, *billboards);
    v->layers[0].billboarddrawqueue.clear();
    v->layers[0].billboarddrawqueuecount = 0;
    return counts;
  }

  Scratch scratch;
  TFlatGround* ground = nullptr;
};

// With lodDistance 50 and three levels the model range is 150: nearer
// instances go to the batch of their level, farther ones only to the leaf's
// billboard, and only when the layer uses billboards.
TEST_F(Vegetation, DistanceChoosesLevelOrBillboard) {
  const struct {
    float distance;
    int usebillboards;
    int level;       // -1: not drawn as a model
    bool billboard;  // the leaf's billboard is queued
  } cases[] = {
      {40, 1, 0, false}, {120, 1, 2, false}, {170, 1, -1, true}, {170, 0, -1, false}, {400, 1, -1, false},
  };
  TTreeLayer& layer = TreeLayer();
  layer.viewrange = 300;
  layer.lodDistance = 50;
  TCamera* cam = LookingCamera({0, 2, 0}, {0, 2, 1});
  CameraRange(cam, 0.5f, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.distance) + " units, billboards " + std::to_string(c.usebillboards));
    ground->tree->DeleteLayer(0);
    TreeLayer().usebillboards = c.usebillboards;
    // Off the leaf borders, so the leaf lies near the instance's distance.
    Plant({16, 0, c.distance});
    Frame();  // the camera's frustum for the walk
    int billboards = 0;
    const std::array<int, 3> levels = WalkLevels(cam, &billboards);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(levels[k], k == c.level ? 1 : 0) << "level " << k;
    EXPECT_EQ(billboards, c.billboard ? 1 : 0);
    EXPECT_EQ(ground->tree->instances_drawn, (c.level >= 0) + (c.billboard ? 1 : 0));
  }
}

// A straddling leaf sends its near instances to the batches and all of its
// instances to the billboard; a leaf wholly inside the model range is tested
// one by one and has no billboard.
TEST_F(Vegetation, StatisticsCountFastAndSlowLeaves) {
  TTreeLayer& layer = TreeLayer();
  layer.viewrange = 300;
  layer.usebillboards = 1;
  Plant({8, 0, 20});
  Plant({16, 0, 146});
  Plant({20, 0, 152});
  TCamera* cam = LookingCamera({0, 2, 0}, {0, 2, 1});
  Frame();
  int billboards = 0;
  const std::array<int, 3> levels = WalkLevels(cam, &billboards);
  EXPECT_EQ(levels[0], 1);
  EXPECT_EQ(levels[2], 1) << "the instance at 146 is inside the model range";
  EXPECT_EQ(billboards, 1);
  EXPECT_EQ(ground->tree->fastleaves, 1);
  EXPECT_EQ(ground->tree->slowleaves, 2);
  EXPECT_EQ(ground->tree->instances_drawn, 2 + 2);
}

// The per-leaf decision measures the leaf's own box (here x 0..32, z 96..128,
// radius 22.6), not the box grown by the model (radius 28.6): a leaf wholly
// inside the model range queues no billboard, a leaf wholly beyond it tests
// no instance.
TEST_F(Vegetation, LeafDecisionUsesTheLeafsOwnBox) {
  TTreeLayer& layer = TreeLayer();
  layer.viewrange = 300;
  layer.usebillboards = 1;
  Plant({16, 0, 112});
  const struct {
    float distance;  // from the camera to the leaf's centre; the model range is 150
    int level2, billboards, fast, slow;
  } cases[] = {
      {124.4f, 1, 0, 0, 1},  // grown box would reach past 150: a needless billboard
      {175.6f, 0, 1, 1, 0},  // grown box would reach inside 150: a needless instance test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("leaf at " + std::to_string(c.distance));
    TCamera* cam = LookingCamera({16, 2, 112 - c.distance}, {16, 2, 113 - c.distance});
    CameraRange(cam, 0.5f, 1000);
    Frame();
    int billboards = 0;
    const std::array<int, 3> levels = WalkLevels(cam, &billboards);
    EXPECT_EQ(levels[2], c.level2);
    EXPECT_EQ(billboards, c.billboards);
    EXPECT_EQ(ground->tree->fastleaves, c.fast);
    EXPECT_EQ(ground->tree->slowleaves, c.slow);
    EXPECT_EQ(ground->tree->instances_drawn, c.level2 + c.billboards);
    FreeEntity(cam);
  }
}

TEST_F(Vegetation, BillboardHasFourCornersPerInstanceAndNoIndices) {
  TTreeLayer& layer = TreeLayer();
  layer.usebillboards = 1;
  TMat4 turned = TMat4::FromYawPitchRoll(30, 0, 0);
  turned.tx = 10;
  turned.tz = 10;
  ASSERT_TRUE(ground->tree->AddInstance(turned, 0, 0));
  Plant({12, 0, 14});
  Plant({14, 0, 8});
  TQuadTreeLeaf* leaf = ground->tree->FindLeaf(10, 10);
  ASSERT_EQ(leaf->instance_count[0], 3);
  ASSERT_EQ(BuildBillboard(leaf, VegetationOf(ground->tree), 0), 1);
  TBillboard* b = LeafBillboard(leaf, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->CountVertices(), 12);
  EXPECT_EQ(b->indicearray, nullptr);
  EXPECT_EQ(b->mode, 7);
  // The first instance: centre, axes and corners.
  const float r = layer.radius;
  EXPECT_FLOAT_EQ(r, 2);
  const TVec2 tc0[4] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  const TVec2 tc1[4] = {{r, -r}, {-r, -r}, {-r, r}, {r, r}};
  const float* tan = reinterpret_cast<const float*>(b->tangentarray->data.data());
  const float* bin = reinterpret_cast<const float*>(b->binormalarray->data.data());
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE("corner " + std::to_string(c));
    const TVec3 p = b->GetVertexPosition(c);
    EXPECT_NEAR(p.x, 10, 1e-4f);
    EXPECT_NEAR(p.y, 2, 1e-4f) << "the centre of the model's box";
    EXPECT_NEAR(p.z, 10, 1e-4f);
    const TVec3 n = b->GetVertexNormal(c);
    EXPECT_NEAR(n.x, turned.ix, 1e-5f);
    EXPECT_NEAR(n.z, turned.iz, 1e-5f);
    EXPECT_NEAR(tan[c * 3 + 1], turned.jy, 1e-5f);
    EXPECT_NEAR(bin[c * 3], turned.kx, 1e-5f);
    EXPECT_NEAR(bin[c * 3 + 2], turned.kz, 1e-5f);
    EXPECT_EQ(b->GetVertexTexCoords(c, 0).x, tc0[c].x);
    EXPECT_EQ(b->GetVertexTexCoords(c, 0).y, tc0[c].y);
    EXPECT_EQ(b->GetVertexTexCoords(c, 1).x, tc1[c].x);
    EXPECT_EQ(b->GetVertexTexCoords(c, 1).y, tc1[c].y);
  }
  // A change of the leaf's instances drops the billboard; another layer's does not.
  Plant({12, 0, 12}, 1);
  EXPECT_NE(LeafBillboard(leaf, 0), nullptr);
  Plant({12, 0, 12});
  EXPECT_EQ(LeafBillboard(leaf, 0), nullptr);
  layer.usebillboards = 0;
  EXPECT_EQ(BuildBillboard(leaf, VegetationOf(ground->tree), 0), 0);
  EXPECT_EQ(LeafBillboard(leaf, 0), nullptr);
}

TEST_F(Vegetation, CommandSetsAndDeletesLayers) {
  TTreeLayer& layer = TreeLayer();
  EXPECT_FLOAT_EQ(layer.aabb.y1, 4);
  TModel* model = VegetationOf(ground->tree)->Model(0);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->Hidden()) << "the template is not drawn itself";
  for (float x : {-300.0f, 16.0f, 200.0f}) Plant({x, 0, x});
  Plant({5, 0, 5}, 1);
  EXPECT_EQ(SetVegetationModel(ground, "", 0), 0);
  for (TQuadTreeLeaf* leaf : ground->tree->Leaves()) EXPECT_EQ(leaf->instance_count[0], 0);
  EXPECT_EQ(VegetationOf(ground->tree)->Model(0), nullptr);
  EXPECT_EQ(ground->tree->FindLeaf(5, 5)->instance_count[1], 1) << "other layers keep theirs";

  const struct {
    const char* what;
    TEntity* terrain;
    std::string path;
    int layer;
  } refused[] = {
      {"missing model", ground, scratch.File("none.gmf"), 2},
      {"layer beyond 31", ground, scratch.File("tree.gmf"), 32},
      {"negative layer", ground, scratch.File("tree.gmf"), -1},
      {"entity without vegetation", CreatePivot(nullptr), scratch.File("tree.gmf"), 0},
      {"no entity", nullptr, scratch.File("tree.gmf"), 0},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetVegetationModel(c.terrain, c.path, c.layer), 0);
  }
  EXPECT_EQ(VegetationOf(ground->tree)->Model(2), nullptr);
}

// Vegetation shadows only from layers that ask for them (castshadows 2).
TEST_F(Vegetation, OnlyCastShadowsTwoDrawsIntoShadowMaps) {
  TTreeLayer& layer = TreeLayer();
  for (int i = 0; i < 5; ++i) Plant({float(i * 3 - 6), 0, 12});
  LookingCamera({0, 6, -4}, {0, 0, 12});
  TDirectionalLight* sun = CreateDirectionalLight(nullptr);
  RotateEntity(sun, {60, 20, 0}, 1);
  Floor(100);
  const struct {
    int castshadows;
    bool shadows;
  } cases[] = {{1, false}, {0, false}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("castshadows " + std::to_string(c.castshadows));
    layer.castshadows = c.castshadows;
    Frame();
    // Floor once, the five trees once by the camera, and by the light in
    // three cascades when they cast shadows.
    EXPECT_EQ(ground->tree->instances_drawn, 5) << "the camera's walk";
    if (c.shadows)
      EXPECT_GE(world->MeshesDrawn, 1 + 5 + 3 * 5);
    else
      EXPECT_LE(world->MeshesDrawn, 1 + 5 + 3) << "at most the floor's shadows";
  }
}

// The first frame that needs billboards renders the atlases, prints the line
// once and writes both DDS files; the next run loads them without printing.
TEST_F(Vegetation, AtlasesAreGeneratedOnceThenLoaded) {
  const std::string colour = scratch.File("tree_billboard.dds"), normal = scratch.File("tree_billboarddot3.dds");
  const std::string line = "Generating billboard textures for \"tree.gmf\"...";
  auto setUp = [&] {
    TTreeLayer& layer = TreeLayer();
    layer.usebillboards = 1;
    layer.viewrange = 300;
    Plant({16, 0, 200});
  };
  setUp();
  LookingCamera({16, 2, 0}, {16, 2, 200});
  const std::string first = CaptureLog([&] {
    Frame();
    Frame();
  });
  EXPECT_EQ(Occurrences(first, line), 1) << first;
  EXPECT_TRUE(fs::exists(colour));
  EXPECT_TRUE(fs::exists(normal));
  TTreeLayer& made = VegetationOf(ground->tree)->layers[0];
  ASSERT_NE(made.billboardtexture[0], nullptr);
  EXPECT_EQ(made.billboardtexture[0]->Width(), 1024);
  EXPECT_EQ(made.billboardtexture[0]->Height(), 512);

  // A new run: the layer starts again from its model.
  ground->tree->DeleteLayer(0);
  VegetationOf(ground->tree)->ResetLayer(0);
  setUp();
  const std::string second = CaptureLog([&] { Frame(); });
  EXPECT_EQ(Occurrences(second, "Generating billboard textures"), 0) << second;
  TTreeLayer& loaded = VegetationOf(ground->tree)->layers[0];
  ASSERT_NE(loaded.billboardtexture[0], nullptr);
  EXPECT_NE(loaded.billboardtexture[0]->Name().find("tree_billboard.dds"), std::string::npos);
  EXPECT_NE(loaded.billboardtexture[1]->Name().find("tree_billboarddot3.dds"), std::string::npos);
}

// Pixels: a far instance as a billboard in the frame that renders its atlases,
// a near one from the batch, then the billboard again from the atlases loaded
// from disk; white on the blue clear.
TEST_F(Vegetation, InstancesAndBillboardsReachThePicture) {
  TCamera* cam = LookingCamera({16, 2, 0}, {16, 2, 1});
  const struct {
    const char* what;
    float z;
    float zoom;
  } cases[] = {{"billboard at 200 units", 200, 20}, {"model at 8 units", 8, 1}, {"billboard loaded", 200, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh layer each time: the second billboard frame loads the atlases from disk.
    ground->tree->DeleteLayer(0);
    TTreeLayer& l = TreeLayer();
    l.usebillboards = 1;
    l.viewrange = 600;
    l.lodDistance = 10;  // model range 30
    Plant({16, 0, c.z});
    CameraZoom(cam, c.zoom);
    const Image img = Frame();
    img.Dump(std::string("vegetation_") + c.what);
    const TVec3 centre = img.At(kWindowW / 2, kWindowH / 2);
    EXPECT_GT(centre.x, 100) << "the tree covers the middle";
    const TVec3 corner = img.At(2, 2);
    EXPECT_LT(corner.x, 30) << "the background stays blue";
  }
  // An element mask without the vegetation bit leaves it out.
  const Image without = Frame(VT_RENDER_DEFAULT_MASK & ~VT_RENDER_VEGETATION);
  EXPECT_LT(without.At(kWindowW / 2, kWindowH / 2).x, 30);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// The billboard shows the atlas view seen from the camera's side: from the
// side the lowest level (a four-sided prism as wide as it is tall) fills the
// quad, from above it is a diamond whose cut-out corners show the clear colour.
TEST_F(Vegetation, BillboardShowsTheViewFromTheCamerasSide) {
  const TVec3 centre{16, 2, 200};
  const struct {
    const char* what;
    TVec3 eye;
    bool cornerFilled;
  } cases[] = {{"side", {16, 2, 0}, true}, {"above", {16, 202, 200.01f}, false}};
  // First with the atlases just rendered, then with them loaded from disk.
  for (const char* atlases : {"rendered", "loaded"}) {
    ground->tree->DeleteLayer(0);
    TTreeLayer& layer = TreeLayer();
    layer.usebillboards = 1;
    layer.viewrange = 600;
    layer.lodDistance = 10;
    Plant({16, 0, 200});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", atlases " + atlases);
      TCamera* cam = LookingCamera(c.eye, centre);
      CameraZoom(cam, 20);
      const Image img = Frame();
      img.Dump(std::string("vegetation_view_") + c.what + "_" + atlases);
      // 16 pixels a unit at this distance and zoom: the quad reaches 32
      // pixels each way from the middle; this point is 1.5 units right and up.
      EXPECT_GT(img.At(kWindowW / 2, kWindowH / 2).x, 100) << "the middle is covered";
      const TVec3 corner = img.At(kWindowW / 2 + 24, kWindowH / 2 - 24);
      if (c.cornerFilled)
        EXPECT_GT(corner.x, 100);
      else
        EXPECT_LT(corner.x, 30);
      EXPECT_LT(img.At(kWindowW / 2 + 40, kWindowH / 2 - 40).x, 30) << "outside the quad";
      FreeEntity(cam);
    }
  }
}

// A scene's terrain block fills vegetation layers in order from its settings,
// skipping a model that fails, with the instances of the file beside the scene.
TEST_F(Vegetation, SceneTerrainBlocksFillLayersFromTheirSettings) {
  const std::string scene =
      "VAZ_1_0\n"
      "terrain {\n"
      "  resolution=64\n"
      "  vegetationmodel1=missing.gmf\n"
      "  vegetationmodel3=tree.gmf\n  vegetationcastshadows3=2\n  vegetationviewrange3=250\n"
      "  vegetationloddistance3=30\n  vegetationbillboards3=1\n"
      "}\n";
  std::vector<uint8_t> bytes(scene.begin(), scene.end());
  ASSERT_TRUE(WriteFileBytes(scratch.File("forest.vaz"), bytes.data(), bytes.size()));
  std::vector<uint8_t> records;
  for (const TVec3& p : {TVec3{3, 0, 4}, TVec3{-10, 0, 12}}) {
    const TMat4 m = TMat4::FromTranslation(p);
    const auto* b = reinterpret_cast<const uint8_t*>(m.Pointer());
    records.insert(records.end(), b, b + 64);
  }
  records.resize(records.size() + 10, 0);  // a torn record at the end is ignored
  ASSERT_TRUE(WriteFileBytes(scratch.File("forest_vegetation3.dat"), records.data(), records.size()));
  TerrainModuleInit();  // scene files reach terrains through the terrain module
  RegisterAbstractPath(scratch.path.string());
  TPivot* root = nullptr;
  const std::string log = CaptureLog([&] { root = LoadScene(scratch.File("forest.vaz")); });
  ClearAbstractPaths();
  ASSERT_NE(root, nullptr);
  EXPECT_NE(log.find("Failed to set vegetation model \"missing.gmf\"."), std::string::npos) << log;
  TTerrain* t = nullptr;
  for (auto* l = world->terrains.FirstLink(); l; l = l->next)
    if (auto* found = dynamic_cast<TTerrain*>(l->value)) t = found;
  ASSERT_NE(t, nullptr);
  TVegetation* v = VegetationOf(t->quadtree);
  ASSERT_NE(v->Model(0), nullptr) << "the first model that loads takes layer 0";
  EXPECT_EQ(v->Model(1), nullptr);
  const TTreeLayer& layer = v->layers[0];
  EXPECT_EQ(layer.castshadows, 2);
  EXPECT_EQ(layer.viewrange, 250);
  EXPECT_EQ(layer.lodDistance, 30);
  EXPECT_EQ(layer.usebillboards, 1);
  int instances = 0;
  for (TQuadTreeLeaf* leaf : t->quadtree->Leaves()) instances += leaf->instance_count[0];
  EXPECT_EQ(instances, 2);
  FreeEntity(root);
}

}  // namespace
}  // namespace render_test
