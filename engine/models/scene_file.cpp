/*
 * Reads text scene files and builds their entities. ParseSceneText splits the text into lines and
 * checks the "VAZ_" header. It then collects top-level `key = value` pairs and blocks of settings
 * with nested blocks into a TSceneText, reporting each problem with its line through a callback.
 * LoadScene makes a root pivot holding the top-level keys and builds each block under it: groups,
 * models, and terrain through the builder set by SetSceneTerrainBuilder. Only after every block is
 * built does it connect the targets named by id, so a block may name one defined later.
 */
#include "engine/models/scene_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/models/model.h"
#include "engine/scene/group.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The first white-space-separated word: "model{" is a kind of its own, not "model".
std::string FirstWord(const std::string& line) {
  // Lines are already split at "\n", so only the other blank characters end the word; a line with
  // none of them is one word.
  const size_t end = line.find_first_of(" \t\r\v\f");
  return line.substr(0, end);
}

// Counts runs of non-blank characters: "model {" is 2 and "model{" is 1.
int WordCount(const std::string& line) {
  int n = 0;
  bool in = false;
  for (unsigned char c : line) {
    const bool space = std::isspace(c) != 0;
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

// The text between the first "=" and the next one (or the line end).
std::string ValueAfterEquals(const std::string& line, size_t eq) {
  // e.g. "a=b=c" gives "b"; the caller trims or unquotes it.
  const size_t next = line.find('=', eq + 1);
  return line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
}

class TSceneParser {
 public:
  TSceneParser(const std::string& text, const TSceneProblem& problem) : problem_(problem) {
    // Splits at "\n" only, and a "\r" stays until Trim removes it. Because the loop runs until
    // `at` passes the end, text ending in a newline gets a last empty line, and empty text gives
    // one empty line.
    size_t at = 0;
    while (at <= text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }

  bool Parse(TSceneText* out) {
    if (!HeaderOk()) {
      problem_(1, "the first line is not a scene header (VAZ_<number>_<number>)");
      return false;
    }
    next_ = 1;
    while (next_ < lines_.size()) {
      // Problem numbers are 1-based, taken before `next_` moves on.
      const int number = int(next_) + 1;
      std::string line = Trim(lines_[next_++]);
      // Only top-level lines lose a "//" comment.
      if (const size_t c = line.find("//"); c != std::string::npos) line = Trim(line.substr(0, c));
      if (line.empty()) continue;
      // A top-level line with "=" is a scene key, e.g. "fog = 1 // on" gives ("fog", "1").
      if (const size_t eq = line.find('='); eq != std::string::npos) {
        out->keys.emplace_back(Trim(line.substr(0, eq)), Trim(ValueAfterEquals(line, eq)));
        continue;
      }
      if (line == "}") {
        problem_(number, "\"}\" closes no block");
        continue;
      }
      TSceneBlock block;
      // Any other line opens a block named by its lower-cased first word, e.g. "Model {" is
      // "model".
      block.kind = Lower(FirstWord(line));
      block.line = number;
      if (line.find('{') == std::string::npos) {
        // The "{" may stand alone on the next line.
        if (next_ < lines_.size() && Trim(lines_[next_]) == "{") {
          ++next_;
        } else {
          problem_(number, "block \"" + block.kind + "\" has no \"{\"");
          // Only the header line of a block without "{" is skipped; parsing goes on with the next
          // line at the top level.
          continue;
        }
      }
      ReadBody(block, 1);
      out->blocks.push_back(std::move(block));
    }
    return true;
  }

 private:
  bool HeaderOk() const {
    if (lines_.empty()) return false;
    const std::string header = Trim(lines_[0]);
    // Parts are the underscores plus one, so the "VAZ_" prefix with exactly two underscores
    // passes, e.g. "VAZ_1_2".
    size_t parts = 1;
    for (char c : header) parts += c == '_';
    return parts == 3 && header.compare(0, 4, "VAZ_") == 0;
  }

  void ReadBody(TSceneBlock& block, int depth) {
    while (next_ < lines_.size()) {
      const int number = int(next_) + 1;
      const std::string line = Trim(lines_[next_++]);
      if (line == "}") return;
      if (const size_t eq = line.find('='); eq != std::string::npos) {
        TSceneSetting s;
        // Keys are lower-cased and values lose every quote. A key that still starts with a quote
        // marks a custom key for ReadBlock.
        s.key = Lower(line.substr(0, eq));
        s.value = ValueAfterEquals(line, eq);
        s.value.erase(std::remove(s.value.begin(), s.value.end(), '"'), s.value.end());
        s.line = number;
        block.settings.push_back(std::move(s));
      } else if (line.find('{') != std::string::npos && WordCount(line) >= 2) {
        TSceneBlock child;
        child.kind = Lower(FirstWord(line));
        child.line = number;
        // Beyond the depth limit the block and everything in it are skipped, which keeps the
        // recursion bounded.
        if (depth >= kMaxSceneNesting) {
          problem_(number, "blocks are nested deeper than " + std::to_string(kMaxSceneNesting) + "; skipped");
          SkipBody();
          continue;
        }
        ReadBody(child, depth + 1);
        block.children.push_back(std::move(child));
      }
      // Anything else inside a block is ignored.
    }
    // Running out of lines reports this block as unclosed, and each enclosing block reports too as
    // the recursion unwinds.
    problem_(block.line, "block \"" + block.kind + "\" is not closed");
  }

  // Past the "}" that closes a skipped block, counting the blocks inside it.
  void SkipBody() {
    // Uses the same test for a nested opening as ReadBody, so the "}" that stops the skip is the
    // one matching the skipped block.
    int open = 1;
    while (next_ < lines_.size() && open > 0) {
      const std::string line = Trim(lines_[next_++]);
      if (line == "}")
        --open;
      else if (line.find('=') == std::string::npos && line.find('{') != std::string::npos && WordCount(line) >= 2)
        ++open;
    }
  }

  // Held by reference, so the parser must not outlive the callback it was given.
  const TSceneProblem& problem_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// ------------------------------------------------------------------ building

struct TEntityInfo {
  TEntity* entity = nullptr;
  // Each built entity with its id and its target ids and their lines, kept so targets are
  // connected after the whole scene exists.
  std::string id;
  std::string targetid[kMaxTargets];
  int targetline[kMaxTargets] = {};
};

// What one LoadScene call carries; nothing of it outlives the call.
TSceneTerrainBuilder g_terrainBuilder = nullptr;

struct TSceneBuild {
  std::string path;
  TSceneProblem problem;
  std::map<std::string, TEntity*> ids;
  std::vector<TEntityInfo> infos;
};

// A block's result: an entity, a group, or nothing.
struct TBlockResult {
  TEntity* entity = nullptr;
  TGroup* group = nullptr;
};

void InvokeScript(TEntity* model, const char* function) {
  if (TScriptService* script = ScriptService()) script->InvokeModelScript(*model, function);
}

TBlockResult ReadBlock(TSceneBuild& build, const TSceneBlock& block, TEntity* parent, TGroup* parentGroup);

void PlaceFromSettings(TSceneBuild& build, const TSceneBlock& block, TEntity* e, bool report = true) {
  // Problems are muted for the temporary pivot, because the same settings are reported again when
  // the entity itself is placed.
  const TSceneProblem quiet = [](int, const std::string&) {};
  for (const char* name : {"position", "rotation", "scale"}) {
    const std::string& value = block.Setting(name);
    if (value.empty()) continue;
    const std::vector<float> v = ParseSceneFloats(value, block.SettingLine(name), report ? build.problem : quiet);
    // Fewer than three numbers leave that part unchanged, and extra numbers are ignored.
    if (v.size() < 3) {
      if (report) build.problem(block.SettingLine(name), std::string("\"") + name + "\" needs three numbers");
      continue;
    }
    const TVec3 t{v[0], v[1], v[2]};
    if (name[0] == 'p')
      e->SetPosition(t, 0);
    else if (name[0] == 'r')
      e->SetRotation(t, 0);
    else
      e->SetScale(t);
  }
}

TBlockResult ReadBlock(TSceneBuild& build, const TSceneBlock& block, TEntity* parent, TGroup* parentGroup) {
  // Nested results, newest first.
  std::vector<TBlockResult> nested;
  // Nested blocks are built first, with this block's parent and group; they are moved under this
  // block's result afterwards.
  for (const TSceneBlock& child : block.children) {
    TBlockResult r = ReadBlock(build, child, parent, parentGroup);
    // Empty results are dropped, and inserting at the front reverses their order.
    if (r.entity || r.group) nested.insert(nested.begin(), r);
  }

  TBlockResult result;
  if (block.kind == "group") {
    // A group holds no entity. Nested entities join it with their children, nested groups become
    // its subgroups, and the group itself gets no place, keys or id.
    TGroup* group = TGroup::Create(parentGroup);
    if (!group) return result;
    for (const TBlockResult& r : nested) {
      if (r.entity) r.entity->SetGroup(group, 1);
      if (r.group) r.group->SetGroup(group);
    }
    result.group = group;
    return result;
  }
  if (block.kind == "model") {
    // Only the file name of "path" is kept and looked up as an abstract path, e.g.
    // "models/rock.mdl" becomes "abstract::rock.mdl".
    const std::string path = "abstract::" + StripDir(Trim(block.Setting("path")));
    // The model is made at its place (worked out on a pivot) and only then
    // attached and placed as the block says, which moves it no more.
    TPivot* place = CreatePivot(parent);
    PlaceFromSettings(build, block, place, false);
    const TMat4 matrix = place->mat;
    FreeEntity(place);
    result.entity = LoadModel(path, nullptr, matrix);
    if (!result.entity) AppLog("Failed to load model " + Quote(path) + ".", kLogWarning);
  } else if (block.kind == "terrain") {
    if (g_terrainBuilder)
      result.entity = g_terrainBuilder(block, parent, build.path, build.problem);
    else
      build.problem(block.line, "terrain is not available; the terrain block is skipped");
  } else {
    build.problem(block.line, "unknown block \"" + block.kind + "\" is ignored");
  }
  if (!result.entity) {
    // Entities of a block that gives nothing stay with the scene.
    for (const TBlockResult& r : nested)
      if (r.entity && parent) r.entity->SetParent(parent, 0);
    return result;
  }

  TEntity* e = result.entity;
  TModel* model = AsModel(e);
  if (parent) e->SetParent(parent, model ? 1 : 0);  // a model already stands at its place
  // The settings are applied again to the entity itself, now reporting problems.
  PlaceFromSettings(build, block, e);
  for (const TBlockResult& r : nested)
    if (r.entity) r.entity->SetParent(e, 0);
  // Custom keys are written with quotes around the name and lower-cased by the parser, e.g.
  // `"Mass" = 2` sets "mass". They are set between the script's "LockKeys" and "UnlockKeys", and
  // unquoted settings such as "position" do not become keys.
  if (model) InvokeScript(model, "LockKeys");
  for (const TSceneSetting& s : block.settings)
    if (!s.key.empty() && s.key[0] == '"') {
      std::string key = s.key;
      key.erase(std::remove(key.begin(), key.end(), '"'), key.end());
      e->SetKey(key, s.value);
    }
  if (model) InvokeScript(model, "UnlockKeys");
  // The entity joins the block's group alone, without its children.
  e->SetGroup(parentGroup, 0);

  TEntityInfo info;
  info.entity = e;
  info.id = block.Setting("id");
  if (!info.id.empty()) build.ids[info.id] = e;  // a later block with the same id wins
  for (int i = 0; i < kMaxTargets; ++i) {
    // Targets are "target0" up to kMaxTargets-1; a missing one gives an empty id and the block's
    // own line.
    const std::string key = "target" + std::to_string(i);
    info.targetid[i] = block.Setting(key);
    info.targetline[i] = block.SettingLine(key);
  }
  build.infos.push_back(std::move(info));
  if (model) model->Fix();  // and the script's "Reset"
  return result;
}

}  // namespace

void SetSceneTerrainBuilder(TSceneTerrainBuilder builder) { g_terrainBuilder = builder; }

const std::string& TSceneBlock::Setting(const std::string& key) const {
  // The last setting of a key wins. A missing key gives a reference to one static empty string,
  // which stays valid.
  static const std::string kNone;
  for (auto it = settings.rbegin(); it != settings.rend(); ++it)
    if (it->key == key) return it->value;
  return kNone;
}

int TSceneBlock::SettingLine(const std::string& key) const {
  for (auto it = settings.rbegin(); it != settings.rend(); ++it)
    if (it->key == key) return it->line;
  return line;
}

bool ParseSceneText(const std::string& text, TSceneText* out, const TSceneProblem& problem) {
  // Text stops at the first NUL: a binary file is not read as lines of junk.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    const int line = int(std::count(text.begin(), text.begin() + std::ptrdiff_t(nul), '\n')) + 1;
    problem(line, "binary data; the rest of the file is not read");
  }
  TSceneParser parser(nul == std::string::npos ? text : text.substr(0, nul), problem);
  return parser.Parse(out);
}

std::vector<float> ParseSceneFloats(const std::string& value, int line, const TSceneProblem& problem) {
  std::vector<float> out;
  size_t at = 0;
  // Each comma-separated part gives one number, so "1,,3" gives three and "" gives one. Each bad
  // part becomes 0 with a problem, e.g. "1, x, 3" gives 1, 0, 3.
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    const std::string part = Trim(value.substr(at, comma - at));
    errno = 0;
    char* end = nullptr;
    float f = std::strtof(part.c_str(), &end);
    // Trailing text, out-of-range, infinite and NaN values all count as bad, so "2abc" becomes 0.
    if (part.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(f)) {
      problem(line, "\"" + part + "\" is not a number; 0 is used");
      f = 0;
    }
    out.push_back(f);
    at = comma + 1;
  }
  return out;
}

TPivot* LoadScene(const std::string& path) {
  std::string text;
  if (!ReadFileText(path, text, kMaxSceneBytes)) return nullptr;
  // At most this many problems are logged per file; a file of junk does not flood the log.
  constexpr int kMaxProblemsLogged = 20;
  int problems = 0;
  TSceneBuild build;
  build.path = path;
  build.problem = [&](int line, const std::string& what) {
    // The counter keeps rising past the cap, so only the twentieth problem adds the note.
    if (++problems > kMaxProblemsLogged) return;
    AppLog("Scene " + Quote(path) + " line " + std::to_string(line) + ": " + what + ".", kLogWarning);
    if (problems == kMaxProblemsLogged) AppLog("Scene " + Quote(path) + ": further problems are not shown.");
  };
  TSceneText scene;
  // A file without the header gives null before any entity exists.
  if (!ParseSceneText(text, &scene, build.problem)) return nullptr;
  TWorld* world = CurrentWorld();
  if (!world) {
    AppLog("Failed to load scene " + Quote(path) + ": No current world.", kLogWarning);
    return nullptr;
  }
  // The root pivot has no parent; each top-level block is built under it and in the world's root
  // group.
  TPivot* root = CreatePivot(nullptr);
  for (const auto& [key, value] : scene.keys) root->SetKey(key, value);
  for (const TSceneBlock& block : scene.blocks) ReadBlock(build, block, root, world->root);
  // Targets are connected only now, so an id defined further down is found; a target freed during
  // the build is skipped.
  for (const TEntityInfo& info : build.infos)
    for (int i = 0; i < kMaxTargets; ++i) {
      if (info.targetid[i].empty()) continue;
      auto it = build.ids.find(info.targetid[i]);
      if (it == build.ids.end()) {
        build.problem(info.targetline[i], "target" + std::to_string(i) + " names no id \"" + info.targetid[i] + "\"");
        continue;
      }
      if (it->second->valid) info.entity->SetTarget(it->second, i);
    }
  // The root is returned even when no block produced anything.
  return root;
}
