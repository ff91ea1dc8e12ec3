#pragma once
// The scene file: a text file whose first line is "VAZ_<a>_<b>", then scene
// keys ("key = value") and blocks ("model {" ... "}", the "{" on the header
// line or alone on the next one at top level), which hold settings
// ("key=value"; a key in double quotes is an entity key) and nested blocks.
// ParseSceneText reads the text into blocks without touching the engine;
// LoadScene (commands.def) builds them.
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Scene files larger than this are refused before they are read.
inline constexpr size_t kMaxSceneBytes = size_t(16) << 20;
// Blocks nested deeper than this are skipped.
inline constexpr int kMaxSceneNesting = 64;

struct TSceneSetting {
  std::string key;    // lower-cased, as written (a quoted key keeps its quotes)
  std::string value;  // double quotes removed
  int line = 0;
};

struct TSceneBlock {
  std::string kind;  // lower-cased first word of the header line
  int line = 0;
  std::vector<TSceneSetting> settings;  // file order
  std::vector<TSceneBlock> children;    // file order

  // The last value of the setting, or "".
  const std::string& Setting(const std::string& key) const;
  // The line of that setting, or the block's line.
  int SettingLine(const std::string& key) const;
};

struct TSceneText {
  std::vector<std::pair<std::string, std::string>> keys;  // scene keys, quotes kept
  std::vector<TSceneBlock> blocks;
};

// Called once per problem with the 1-based line it was found on.
using TSceneProblem = std::function<void(int line, const std::string& problem)>;

// False (and a problem on line 1) when the header is wrong; otherwise the
// whole text is read, every malformed part reported and skipped.
bool ParseSceneText(const std::string& text, TSceneText* out, const TSceneProblem& problem);

// The floats of a comma-separated list; a part that is not a number counts
// as 0 and is reported.
std::vector<float> ParseSceneFloats(const std::string& value, int line, const TSceneProblem& problem);

class TEntity;
// Builds the entity of a "terrain" block: the terrain layer, above this one,
// registers it at start-up. `scenePath` names the files beside the scene;
// null result: the block gives nothing. Without a builder terrain blocks are
// skipped with a problem line.
using TSceneTerrainBuilder = TEntity* (*)(const TSceneBlock& block, TEntity* parent, const std::string& scenePath,
                                          const TSceneProblem& problem);
void SetSceneTerrainBuilder(TSceneTerrainBuilder builder);
