#include "engine/script/module.h"

#include "engine/core/log.h"
#include "engine/scene/services.h"

namespace {

// Models do not load scripts yet: every call says so once and takes the
// reference off the list, so the world update stops asking.
class TModelScriptHost final : public TScriptService {
 public:
  bool CallModelScript(TObject*, const char*, TWorld&) override {
    NotImplemented();
    return false;
  }
  void RunCollisionScript(TEntity&, TEntity&, const TVec3&, const TVec3&, const TVec3&, float) override {
    NotImplemented();
  }

 private:
  void NotImplemented() {
    if (told_) return;
    told_ = true;
    AppLog("model scripts are not implemented", kLogWarning);
  }
  bool told_ = false;
};

}  // namespace

void ScriptModuleInit() {
  static TModelScriptHost host;
  SetScriptService(&host);
}
