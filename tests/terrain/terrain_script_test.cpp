// Scripts read a terrain's maps back: the heights as a RAW file holds them
// and the alpha map's texels, checked against the grid and the map edited.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/core/commands.h"
#include "engine/core/platform/commands.h"
#include "engine/core/platform/platform.h"
#include "engine/scene/commands.h"
#include "engine/scene/world.h"
#include "engine/script/lua.h"

namespace {

class TerrainScriptTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(OpenWindow(64, 64, 0, 60, kWindowHidden));
    const char* data = std::getenv("VT_DATA_DIR");
    ASSERT_NE(data, nullptr);
    RegisterAbstractPath(data);
  }
  void SetUp() override { world = CreateWorld(); }
  void TearDown() override { FreeWorld(world); }

  TWorld* world = nullptr;
};

// Little-endian sample i of the string `s`, and byte i, in Lua.
constexpr const char* kHelpers =
    "local function sample(s, i) return s:byte(2 * i + 1) + 256 * s:byte(2 * i + 2) end "
    "local function byte(s, i) return s:byte(i + 1) end ";

TEST_F(TerrainScriptTest, HeightAndAlphaMapsReadBack) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      // Vertex (5, 7) of a 64 grid is sample 5 + 7 * 64; 0.5 is stored as 32767.
      {"local t = CreateTerrain(64) t:SetHeight(5, 7, 0.5, 1) t:SetHeight(63, 63, 1, 1) "
       "local h = t:GetHeightmap(-1, -1, 1, 1) "
       "result = #h .. ' ' .. sample(h, 5 + 7 * 64) .. ' ' .. sample(h, 64 * 64 - 1) .. ' ' .. sample(h, 0)",
       "8192 32767 65535 0"},
      // Only the whole grid is read; other rectangles give nothing.
      {"local t = CreateTerrain(64) "
       "result = #t:GetHeightmap(0, 0, 8, 8) .. ' ' .. #t:GetHeightmap(-1, -1, 0, 1) .. ' ' .. "
       "#t:GetHeightmap(-1, 0, 64, 64)",
       "0 0 8192"},
      // Layer 2 is the green channel of texel (3, 9); layer 4 the alpha of (0, 0).
      {"local t = CreateTerrain(64) t:SetAlpha(3, 9, 1, 2) t:SetAlpha(0, 0, 0.5, 4) "
       "local a = t:GetAlphamap() local at = (3 + 9 * 64) * 4 "
       "result = #a .. ' ' .. byte(a, at) .. ' ' .. byte(a, at + 1) .. ' ' .. byte(a, at + 2) .. ' ' .. "
       "byte(a, 3) .. ' ' .. byte(a, 0)",
       "16384 0 255 0 127 0"},
  };
  for (const Case& c : cases) {
    TLua lua;
    ASSERT_TRUE(lua.DoString(std::string(kHelpers) + c.code)) << c.code;
    EXPECT_EQ(lua.GetString("result"), c.expected) << c.code;
  }
}

}  // namespace
