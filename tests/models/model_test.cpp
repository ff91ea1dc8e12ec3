// Models: one reference per path, levels of detail, side files, lifetime.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/assets/mesh.h"
#include "engine/physics/shape.h"
#include "tests/models/fixture.h"
#include "tools/gmf/model_folder.h"

namespace models_test {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<char> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The level the model shows, as the index of its copy (-1: none), checking
// that exactly that copy is the model's child and visible.
int ShownLevel(TModel* m) {
  for (int i = 0; i < kMaxModelLODs; ++i)
    if (m->LODEntity[i] && m->LODEntity[i] == m->currentLODEntity) {
      EXPECT_EQ(m->CountChildren(), 1);
      // Child indices start at 1 here: with exactly one child, index 1 must be the shown level.
      EXPECT_EQ(m->GetChild(1), m->LODEntity[i]);
      EXPECT_FALSE(m->LODEntity[i]->Hidden());
      return i;
    }
  return -1;
}

TEST(ModelLODChoice, FirstLevelBeyondTheDistanceMovedByDetailAndClamped) {
  // Eight switch distances, but only the first `count` matter: with two levels, distance 5000
  // still gives level 1 even though it is past d[2]=80.
  const float d[kMaxModelLODs] = {20, 40, 80, 160, 320, 1000, 10000, 100000};
  struct Case {
    float distance;
    int count, detail, level;
  } cases[] = {
      {5, 2, 0, 0},    {10, 2, 0, 0}, {30, 2, 0, 1},    {5000, 2, 0, 1},  // last level beyond every distance
      {5, 2, 1, 1},    {10, 2, 1, 1}, {30, 2, 1, 1},    {5000, 2, 1, 1},  // one coarser, never past the last
      {30, 3, 1, 2},   {5, 3, 5, 2},  {5, 3, -3, 0},    {50, 3, -1, 2},   // negative detail counts as 0
      {1e6f, 8, 0, 7}, {5, 12, 0, 0}, {1e9f, 12, 0, 7},                   // never past the eight slots
      {5, 0, 0, -1},   {5, 1, 3, 0},
  };
  // The first argument is the squared distance. Distance 30 passes 900, which is past d[0]=20 but
  // not d[1]=40, so the level is 1. Detail 1 adds one level, which gives 2 with three levels and
  // is clamped to 1 with two.
  for (const Case& c : cases)
    EXPECT_EQ(ChooseModelLOD(c.distance * c.distance, d, c.count, c.detail), c.level)
        << "distance " << c.distance << ", " << c.count << " levels, detail " << c.detail;
}

TEST_F(ModelTest, InstancesShowTheLevelForTheCameraDistanceAndModelDetail) {
  ScratchDir dir;
  dir.CopyModelFolder();
  TModel* model = LoadModel(dir.File("m.gmf"));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->reference->LOD_count, 2);
  EXPECT_EQ(ShownLevel(model), 1) << "a new instance shows its lowest level";
  TPivot* camera = CreatePivot();
  struct Case {
    float distance;
    int detail, level;
  } cases[] = {{10, 0, 0}, {30, 0, 1}, {5000, 0, 1}, {5, 0, 0}, {5, 1, 1}, {10, 1, 1}, {5, -2, 0}};
  for (const Case& c : cases) {
    ModelDetail(c.detail);
    PositionEntity(camera, TVec3{0, 0, c.distance});
    model->UpdateLOD(camera);
    ASSERT_EQ(ShownLevel(model), c.level) << "distance " << c.distance << ", detail " << c.detail;
    EXPECT_EQ(model->currentLODEntity->GetKey("name"), "m_lod" + std::to_string(c.level));
  }
  // The level follows the model when it moves.
  ModelDetail(0);
  PositionEntity(camera, TVec3{0, 0, 10});
  model->UpdateLOD(camera);
  // The shown copy is the model's child, so it moves with the model at once. The next update
  // measures 90 units from the camera and switches to level 1.
  PositionEntity(model, TVec3{0, 0, 100});
  EXPECT_NEAR(EntityPosition(model->currentLODEntity, 1).z, 100, 1e-4);
  model->UpdateLOD(camera);
  EXPECT_EQ(ShownLevel(model), 1);

  // The level it leaves is only unlinked: hidden, without a parent, and left
  // where it was rather than placed again at the origin.
  TEntity* leaving = model->currentLODEntity;
  // The camera at 105 is 5 units from the model at 100, so level 0 takes over.
  PositionEntity(camera, TVec3{0, 0, 105});
  model->UpdateLOD(camera);
  ASSERT_EQ(ShownLevel(model), 0);
  EXPECT_EQ(leaving->parent, nullptr);
  EXPECT_TRUE(leaving->Hidden());
  EXPECT_NEAR(EntityPosition(leaving, 1).z, 100, 1e-4) << "the outgoing level was recomputed at the origin";
  PositionEntity(camera, TVec3{0, 0, 10});
  model->UpdateLOD(camera);
  ASSERT_EQ(ShownLevel(model), 1);
  EXPECT_NEAR(EntityPosition(model->currentLODEntity, 1).z, 100, 1e-4) << "placed again when shown";

  // Switch distances belong to the reference; levels outside 0..7 are refused.
  SetModelLODDistance(model, 100, 0);
  model->UpdateLOD(camera);
  EXPECT_EQ(ShownLevel(model), 0);
  // Level 8 is past the eight slots; the call logs a warning naming the valid range.
  const std::string log = CaptureLog([&] { SetModelLODDistance(model, 5, 8); });
  EXPECT_NE(log.find("level 8 is outside 0..7"), std::string::npos) << log;
}

TEST_F(ModelTest, OnePathIsReadOnceAndItsReferenceGoesWithTheLastInstance) {
  ScratchDir dir;
  dir.CopyModelFolder();
  // Baseline, so the end of the test can show that the reference's master meshes were freed.
  const int meshesBefore = CountMeshReferences();
  TModel *a = nullptr, *b = nullptr, *c = nullptr;
  const std::string log = CaptureLog([&] {
    a = LoadModel(dir.File("m.gmf"));
    b = LoadModel(dir.File("m.gmf"));
  });
  ASSERT_TRUE(a && b);
  // The second load finds the reference by its path, so the model file is read once and each of
  // its two level meshes once.
  EXPECT_EQ(Occurrences(log, "Loading model "), 1) << log;
  EXPECT_EQ(Occurrences(log, "Loading mesh "), 2) << "two levels, each read once\n" << log;
  TModelRef* ref = FindModelReference(dir.File("m.gmf"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(a->reference, ref);
  EXPECT_EQ(ref->instancecount, 2);
  EXPECT_EQ(ModelName(a), ref->path);
  EXPECT_EQ(GetEntityClass(a), CLASS_MODEL);
  EXPECT_TRUE(world->models.Contains(a) && world->models.Contains(b));

  // Level copies share the masters' surfaces; a copied model is one more instance.
  auto* masterMesh = dynamic_cast<TMesh*>(ref->LODEntity[0]);
  auto* copyMesh = dynamic_cast<TMesh*>(a->LODEntity[0]);
  ASSERT_TRUE(masterMesh && copyMesh);
  EXPECT_EQ(copyMesh->surfaces, masterMesh->surfaces);
  // Masters live in the separate model-loading world; instances copy them into the test world
  // while sharing their surfaces.
  EXPECT_EQ(masterMesh->world, ModelLoadingWorld());
  EXPECT_EQ(copyMesh->world, world);
  // Copying an instance adds a third instance to the same reference.
  c = AsModel(CopyEntity(a));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ref->instancecount, 3);
  EXPECT_EQ(ref->instances.Count(), 3u);

  const size_t meshes = world->meshes.Count();
  FreeEntity(a);
  // Freeing an instance removes its two level copies from the world, but the reference stays while
  // other instances remain.
  EXPECT_EQ(world->meshes.Count(), meshes - 2) << "both level copies go with the model";
  FreeEntity(b);
  EXPECT_EQ(FindModelReference(dir.File("m.gmf")), ref);
  // Freeing the last instance deletes the reference and logs it.
  const std::string freeLog = CaptureLog([&] { FreeEntity(c); });
  EXPECT_EQ(FindModelReference(dir.File("m.gmf")), nullptr);
  EXPECT_NE(freeLog.find("Deleting model reference"), std::string::npos) << freeLog;
  EXPECT_EQ(CountMeshReferences(), meshesBefore) << "the master levels went with the reference";

  // An ASSERT inside the lambda only returns from the lambda, but a failure still fails the test.
  const std::string again = CaptureLog([&] { ASSERT_NE(LoadModel(dir.File("m.gmf")), nullptr); });
  EXPECT_EQ(Occurrences(again, "Loading model "), 1) << "a freed reference reads its files again";
}

TEST_F(ModelTest, IniKeysAreDefaultsButNeverTheClass) {
  ScratchDir dir;
  dir.CopyModelFolder();
  // Keys are lower-cased and trimmed and their quotes removed, and a value ends at the next "=".
  // Lines without a key are dropped, and Class never overrides the model class, which leaves three
  // keys.
  dir.Write("m.ini", "Class=Box\r\nHealth = 10\r\n\"Title\" = \"The Crate\" = ignored\r\nno equals sign\r\n=\r\n");
  TModel* m = LoadModel(dir.File("m.gmf"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetEntityKey(m, "class"), "Model");
  EXPECT_EQ(GetEntityKey(m, "health"), "10");
  EXPECT_EQ(GetEntityKey(m, "title"), "The Crate");
  EXPECT_EQ(m->reference->keys.size(), 3u) << "class, health, title";
}

TEST_F(ModelTest, AMissingShapeIsBuiltFromTheLowestLevelAndWrittenOnce) {
  ScratchDir dir;
  vt::gmf::ModelFolderOptions o;
  o.writePhy = false;
  std::string error;
  // The folder is written without m.phy, so the load has to build the shape itself and save it.
  ASSERT_TRUE(vt::gmf::WriteModelFolder(dir.path.string(), o, &error)) << error;
  ASSERT_FALSE(std::filesystem::exists(dir.File("m.phy")));
  TModel* m = LoadModel(dir.File("m.gmf"));
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(std::filesystem::exists(dir.File("m.phy")));
  EXPECT_EQ(m->shape->Kind(), TShapeKind::Tree);
  // Freeing the only instance drops the reference, so the next load reads the folder again instead
  // of reusing the built shape.
  FreeEntity(m);

  // The next load reads the file instead of building: a box put there stays a box.
  ASSERT_TRUE(TShape::CreateBox(1, 2, 3)->Save(dir.File("m.phy")));
  const std::vector<char> box = Bytes(dir.File("m.phy"));
  m = LoadModel(dir.File("m.gmf"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->shape->Kind(), TShapeKind::Box);
  EXPECT_EQ(Bytes(dir.File("m.phy")), box);
}

// A shape file that cannot be used may still be someone's hand-made shape:
// the model gets a shape built in memory and the file keeps its bytes.
TEST_F(ModelTest, ARefusedShapeFileIsKeptAndTheShapeBuiltInMemory) {
  std::vector<char> box;
  {
    // This scratch folder only lives long enough to produce the bytes of a saved box.
    ScratchDir scratch;
    ASSERT_TRUE(TShape::CreateBox(1, 2, 3)->Save(scratch.File("box.phy")));
    box = Bytes(scratch.File("box.phy"));
  }
  // More than 16 bytes keeps index 8 and the 6-byte cut inside the file, and keeps the cut shorter
  // than the file.
  ASSERT_GT(box.size(), 16u);
  std::vector<char> otherVersion = box, damaged = box;
  // Each variant spoils the saved box in its own way: one byte raised, the last byte flipped, a
  // 6-byte stub, text in another format, and no bytes at all.
  otherVersion[8] = char(otherVersion[8] + 1);
  damaged.back() = char(damaged.back() ^ 0x5a);
  const std::vector<char> truncated(box.begin(), box.begin() + 6);
  const std::string foreign = "solid shape\nfacet normal 0 1 0\n";
  struct Case {
    const char* what;
    std::vector<char> bytes;
  } cases[] = {
      {"another version", otherVersion},
      {"damaged", damaged},
      {"truncated", truncated},
      {"another tool's file", std::vector<char>(foreign.begin(), foreign.end())},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    vt::gmf::ModelFolderOptions o;
    o.writePhy = false;
    std::string error;
    ASSERT_TRUE(vt::gmf::WriteModelFolder(dir.path.string(), o, &error)) << error;
    dir.Write("m.phy", std::string(c.bytes.begin(), c.bytes.end()));
    TModel* m = nullptr;
    const std::string log = CaptureLog([&] { m = LoadModel(dir.File("m.gmf")); });
    ASSERT_NE(m, nullptr) << c.what;
    ASSERT_NE(m->shape, nullptr) << c.what;
    EXPECT_EQ(m->shape->Kind(), TShapeKind::Tree) << c.what;
    EXPECT_EQ(Bytes(dir.File("m.phy")), c.bytes) << c.what << ": the file must not be replaced";
    EXPECT_NE(log.find("Body \"" + dir.File("m.phy") + "\" could not be used; kept as it is"), std::string::npos)
        << c.what << "\n"
        << log;
    FreeEntity(m);
  }
}

TEST_F(ModelTest, FailuresAreWarnedAndGiveNull) {
  ScratchDir dir;
  dir.Write("broken.gmf", "not a model file");
  struct Case {
    std::string path, warning;
  } cases[] = {
      {dir.File("nothing.gmf"), "Failed to load model \"" + dir.File("nothing.gmf") + "\": Path not found."},
      {dir.File("broken.gmf"), "Failed to load model."},
  };
  for (const Case& c : cases) {
    // A non-null sentinel shows that LoadModel really returned null rather than leaving the
    // variable untouched.
    TModel* m = reinterpret_cast<TModel*>(1);
    const std::string log = CaptureLog([&] { m = LoadModel(c.path); });
    EXPECT_EQ(m, nullptr) << c.path;
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    // A failed load leaves no reference registered under the path.
    EXPECT_EQ(FindModelReference(c.path), nullptr);
  }
}

}  // namespace
}  // namespace models_test
