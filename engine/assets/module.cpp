/*
 * Registers the built-in loaders, adding the gmf mesh loader only when that extension has none
 * yet, then the texture and material loaders.
 */
#include "engine/assets/module.h"

#include "engine/assets/gmf.h"
#include "engine/assets/mesh.h"
#include "engine/assets/internal.h"

void RegisterBuiltinTextureLoaders();
void RegisterBuiltinMaterialLoaders();

namespace {
class TGMFMeshLoader : public TMeshLoader {
 public:
  TMesh* Load(const std::string& path) override { return LoadGMF(path); }
};
}  // namespace

void AssetsModuleInit() {
  if (!FindMeshLoader("gmf")) RegisterMeshLoader("gmf", new TGMFMeshLoader);
  RegisterBuiltinTextureLoaders();
  RegisterBuiltinMaterialLoaders();
}
