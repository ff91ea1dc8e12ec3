// Scene files: one fixture with every kind of block, the header, and
// malformed files that must log the file and line and never crash.
#include <filesystem>
#include <string>

#include "engine/models/scene_file.h"
#include "engine/scene/group.h"
#include "tests/models/fixture.h"

namespace models_test {
namespace {

// Each test gets a copied model folder registered as an abstract path, so bare model names in the
// scene text resolve into it.
class SceneFileTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    dir.CopyModelFolder();
    RegisterAbstractPath(dir.path.string());
  }
  // Paths are cleared before the base frees the world, the reverse of the set-up order.
  void TearDown() override {
    ClearAbstractPaths();
    ModelTest::TearDown();
  }
  // Loads `text` as a scene file and returns the log.
  std::string Load(const std::string& text, TPivot** root) {
    // Every call overwrites test.vaz, so the logged file name is the same in every case.
    dir.Write("test.vaz", text);
    return CaptureLog([&] { *root = LoadScene(dir.File("test.vaz")); });
  }
  ScratchDir dir;
};

const char* const kEveryBlock = R"(VAZ_1_0
// a comment at top level
SceneName = "Harbour" = more // cut off
model {
	path=C:\Models\m.gmf
	position=1,2,3
	rotation=0,90,0
	scale=2,2,2
	id=first
	"Name"="crate one"
}
  model
{
	path=m.gmf
	id=first
	"name"=crate two // not a comment in a block
}
model {
	path=m.gmf
	target0=first
	target1=nobody
	name=plain setting
	child {
	}
	model {
		path=m.gmf
		"name"=nested
	}
}
group {
	model {
		path=m.gmf
		"name"=grouped
	}
	group {
	}
}
terrain {
	resolution=64
	heightmap=ignored.raw
}
lake {
	model {
		path=m.gmf
		"name"=in unknown
	}
}
model {
	path=missing.gmf
}
)";

TEST_F(SceneFileTest, EveryKindOfBlockIsBuilt) {
  TPivot* root = nullptr;
  const std::string log = Load(kEveryBlock, &root);
  ASSERT_NE(root, nullptr) << log;
  const std::string file = "Scene \"" + dir.File("test.vaz") + "\" line ";
  // The top-level value ends at the next "=" and is trimmed, so " = more // cut off" is dropped
  // but the quotes stay.
  EXPECT_EQ(GetEntityKey(root, "scenename"), "\"Harbour\"") << "top-level values keep their quotes";

  TEntity* first = FindChild(root, "crate one");
  // Inside a block "//" is ordinary text, so the name keeps it.
  TEntity* second = FindChild(root, "crate two // not a comment in a block");
  // The third model has only an unquoted name, which is a setting rather than a key, so it is
  // found through its nested child's parent.
  TEntity* third = FindChild(root, "nested") ? GetParent(FindChild(root, "nested")) : nullptr;
  TEntity* grouped = FindChild(root, "grouped");
  TEntity* inUnknown = FindChild(root, "in unknown");
  ASSERT_TRUE(first && second && third && grouped && inUnknown) << log;
  for (TEntity* e : {first, second, third, grouped, inUnknown}) {
    EXPECT_EQ(GetEntityClass(e), CLASS_MODEL);
    EXPECT_EQ(GetParent(e), root);
  }
  // There are five children because the nested model belongs to the third and the missing model
  // adds nothing. The model inside the unknown lake block is still built under root.
  EXPECT_EQ(CountChildren(root), 5);

  // Settings of a model block, in the parent's space; Fix made the matrix the reset one.
  ExpectNear(EntityPosition(first, 0), TVec3{1, 2, 3});
  EXPECT_NEAR(EntityRotation(first, 0).y, 90, 1e-3);
  ExpectNear(EntityScale(first), TVec3{2, 2, 2});
  // All 16 entries must be bitwise equal, so the reset matrix is the same matrix and not merely a
  // close one.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AsBody(first)->resetmatrix.Pointer()[i], first->mat.Pointer()[i]);

  // A quoted key is an entity key; the same key unquoted is only a setting.
  EXPECT_EQ(GetEntityKey(third, "name", "-"), "-");
  // Duplicate ids: the later block wins; an id that names nothing is logged.
  EXPECT_EQ(GetEntityTarget(third, 0), second);
  EXPECT_EQ(GetEntityTarget(third, 1), nullptr);
  EXPECT_NE(log.find(file + "21: target1 names no id \"nobody\""), std::string::npos) << log;

  // A group block makes a group inside the current world's root group.
  ASSERT_NE(GetEntityGroup(grouped), world->root);
  TGroup* group = GetEntityGroup(grouped);
  EXPECT_EQ(GetGroupParent(group), world->root);
  EXPECT_EQ(group->subgroups.Count(), 1u);
  EXPECT_EQ(GetEntityGroup(first), world->root);

  EXPECT_NE(log.find(file + "23: unknown block \"child\" is ignored"), std::string::npos) << log;
  EXPECT_NE(log.find(file + "38: terrain is not available"), std::string::npos) << log;
  EXPECT_NE(log.find(file + "42: unknown block \"lake\" is ignored"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to load model \"abstract::missing.gmf\"."), std::string::npos) << log;
  // The block given C:\Models\m.gmf still joins the same reference as the bare m.gmf blocks, so
  // the model file is read once for all five.
  EXPECT_EQ(Occurrences(log, "Loading model "), 1) << "five instances of one model read it once";
}

TEST_F(SceneFileTest, MalformedFilesAreLoggedWithTheirLineAndNeverCrash) {
  // The binary case is built with an explicit length of 20 so that the NUL byte stays in the text;
  // the text ends right after the first "{" that follows the NUL.
  struct Case {
    std::string text;
    bool loads;
    std::string expected;  // after `Scene "<file>" line `
  } cases[] = {
      {"VAZ_1\nmodel {\n}\n", false, "1: the first line is not a scene header"},
      {"VAZ_1_2_3\n", false, "1: the first line is not a scene header"},
      {"vaz_1_2\n", false, "1: the first line is not a scene header"},
      {"", false, "1: the first line is not a scene header"},
      {"VAZ_1_0\nmodel {\npath=m.gmf\n", true, "2: block \"model\" is not closed"},
      {"VAZ_1_0\n}\n", true, "2: \"}\" closes no block"},
      {"VAZ_1_0\nmodel\npath=m.gmf\n}\n", true, "2: block \"model\" has no \"{\""},
      {"VAZ_1_0\ncastle {\n}\n", true, "2: unknown block \"castle\" is ignored"},
      {"VAZ_1_0\nmodel {\npath=m.gmf\nposition=1,x,3\n}\n", true, "4: \"x\" is not a number; 0 is used"},
      {"VAZ_1_0\nmodel {\npath=m.gmf\nscale=1e99,1,1\n}\n", true, "4: \"1e99\" is not a number"},
      {"VAZ_1_0\nmodel {\npath=m.gmf\nrotation=1,2\n}\n", true, "4: \"rotation\" needs three numbers"},
      {std::string("VAZ_1_0\nmodel {\n\0\xff\xfe{{=\n}", 20), true, "3: binary data"},
  };
  // The four header cases (too few parts, too many, lower case, empty file) give no root; every
  // other case still loads and logs its line.
  for (const Case& c : cases) {
    // A non-null sentinel proves that the load wrote its result.
    TPivot* root = reinterpret_cast<TPivot*>(1);
    const std::string log = Load(c.text, &root);
    EXPECT_EQ(root != nullptr, c.loads) << c.text;
    EXPECT_NE(log.find("Scene \"" + dir.File("test.vaz") + "\" line " + c.expected), std::string::npos)
        << c.text << "\n"
        << log;
  }
}

TEST_F(SceneFileTest, DeepNestingAndHugeFilesAreRefused) {
  // Ten thousand unclosed "a {" blocks sit inside a model. The load must still return a root, name
  // the nesting limit and keep the warnings below 25.
  std::string deep = "VAZ_1_0\nmodel {\n";
  for (int i = 0; i < 10000; ++i) deep += "a {\n";
  TPivot* root = nullptr;
  std::string log = Load(deep, &root);
  EXPECT_NE(root, nullptr);
  EXPECT_NE(log.find("blocks are nested deeper than"), std::string::npos) << log.substr(0, 2000);
  EXPECT_LT(Occurrences(log, "Warning"), 25) << "a file of junk must not flood the log";

  // resize_file pads the file with zero bytes to one past kMaxSceneBytes; such a file gives no
  // root.
  std::filesystem::resize_file(dir.File("test.vaz"), kMaxSceneBytes + 1);
  log = CaptureLog([&] { root = LoadScene(dir.File("test.vaz")); });
  EXPECT_EQ(root, nullptr);
  EXPECT_NE(log.find("is larger than"), std::string::npos) << log;
}

TEST(SceneText, BlocksOnOneOrTwoLinesAndNestedBlocksOnlyOnOne) {
  struct Case {
    const char* text;
    int blocks;
    int nested;
  } cases[] = {
      {"VAZ_1_1\nmodel {\n}\n", 1, 0},
      {"VAZ_1_1\nmodel\n{\n}\n", 1, 0},
      {"VAZ_1_1\n  MODEL   {  \n}\n", 1, 0},
      {"VAZ_1_1\nmodel {\nmodel {\n}\n}\n", 1, 1},
      // Inside a block "{" must stand on the header line: the lines are ignored
      // and the first "}" closes the outer block.
      {"VAZ_1_1\nmodel {\nmodel\n{\n}\n}\n", 1, 0},
      {"VAZ_1_1\nmodel {\n{\n}\n", 1, 0},
      {"VAZ_1_1\n// model {\n", 0, 0},
  };
  for (const auto& c : cases) {
    TSceneText scene;
    // Warnings are discarded here; only the block tree is checked.
    ASSERT_TRUE(ParseSceneText(c.text, &scene, [](int, const std::string&) {})) << c.text;
    ASSERT_EQ(int(scene.blocks.size()), c.blocks) << c.text;
    if (c.blocks) {
      EXPECT_EQ(scene.blocks[0].kind, "model") << c.text;
      EXPECT_EQ(int(scene.blocks[0].children.size()), c.nested) << c.text;
    }
  }
  // The kind is the first white-space-separated word: "model{" is another
  // kind (read and ignored when built), not a model block.
  for (const char* text :
       {"VAZ_1_1\nmodel{\npath=m.gmf\n}\n", "VAZ_1_1\nmodel{ x\n}\n", "VAZ_1_1\ngroup {\nmodel{ x\n}\n}\n"}) {
    TSceneText scene;
    ASSERT_TRUE(ParseSceneText(text, &scene, [](int, const std::string&) {})) << text;
    ASSERT_EQ(scene.blocks.size(), 1u) << text;
    // The third text puts "model{" inside a group, so the block checked is that child.
    const TSceneBlock& b = scene.blocks[0].children.empty() ? scene.blocks[0] : scene.blocks[0].children[0];
    EXPECT_EQ(b.kind, "model{") << text;
  }
  TSceneText scene;
  ASSERT_TRUE(
      ParseSceneText("VAZ_1_1\nmodel {\nPath=\"a\"b\"=c\n\"Key\"= v \n}\n", &scene, [](int, const std::string&) {}));
  // Setting names are lower-cased, and a quoted name keeps its quotes, which keeps it apart from
  // the unquoted setting of the same name.
  const TSceneBlock& b = scene.blocks[0];
  EXPECT_EQ(b.Setting("path"), "ab") << "quotes removed, value ends at the next \"=\"";
  EXPECT_EQ(b.Setting("\"key\""), " v") << "only the whole line is trimmed";
}

}  // namespace
}  // namespace models_test
