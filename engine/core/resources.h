// The resource cache: everything the engine shares by path lives here once.
//
// A shared resource (mesh, texture, material or shader reference today;
// sound, model and body references and fonts next) derives from TResource.
// The cache is one map from (kind, key) to resource; the key is the name the
// resource was cached under (the resolved path, or for shader variants the
// paths, defines and version joined by "|"), lower-cased for kinds that fold
// case. Each resource counts its users (handles or instances) in `refcount`;
// the last user's departure calls Free (leave the cache, release GPU or sound
// objects), and the object's own deletion logs the kind's delete line.
//
// Adding a shared file type (a sound, say):
//   class TSoundReference : public TResource {
//    public:
//     static const TResourceKind kKind;  // {"sound", "sound", ".", false}
//     TSoundReference() : TResource(kKind) {}
//     void Free() override;             // TResource::Free(), then the buffer
//     TSound* Instance() { return NewHandle<TSound>(); }
//   };
//   class TSound : public TResourceHandle<TSoundReference> {};
//   loaders: class TSoundLoader : public TFileLoader<TSoundReference> {};
//            TLoaderRegistry<TSoundLoader> keyed by lower-case extension.
//   LoadSound (path):
//     std::string resolved = AbstractPath(path);
//     if (auto* r = FindResource<TSoundReference>(resolved); r && r->refcount > 0) return r->Instance();
//     auto* r = LoadResource<TSoundReference>(resolved, [&] { return loader->Load(resolved); });
//     return r ? r->Instance() : nullptr;  // r is cached under `resolved`
// LoadResource logs "Loading sound "<path>"..."; deleting the last handle
// logs "Deleting sound "<path>"." once the reference is gone.
//
// Live reload: a kind that can read its files again lists them in `sources`
// and overrides Reload, which refills the same object in place, so every
// handle and instance sees the new content at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/paths.h"

// What the cache needs to know about one kind of resource.
struct TResourceKind {
  const char* noun;         // "Loading <noun> "<name>"..."
  const char* deletedNoun;  // "Deleting <deletedNoun> "<name>"<deletedSuffix>"
  const char* deletedSuffix;
  bool foldCase;  // names compared without letter case
};

class TResource : public TObject {
 public:
  explicit TResource(const TResourceKind& kind);
  // Logs the delete line when the resource has a name and leaves the cache.
  ~TResource() override;
  const TResourceKind& Kind() const { return kind_; }

  // The name it was loaded or cached under: the resolved path (or the shader
  // variant's name); "" for resources made in code.
  std::string name;
  // Users: handles and instances. Each user also holds the object.
  int refcount = 0;
  // The files the resource was read from (empty: it is never reloaded).
  std::vector<std::string> sources;

  // Reads the sources again into this object. False (after a log line that
  // says why) keeps the old content.
  virtual bool Reload() { return false; }

  void AddUser();
  // A counted user leaving at 0 users frees the resource; an uncounted one
  // (a weak handle) only lets go of the object.
  void DropUser(bool counted = true);
  // What the last user's departure does; overrides call TResource::Free.
  virtual void Free() { Uncache(); }

  // Enters the cache under `cacheName` (which becomes `name`), replacing any
  // resource of the kind cached under the same key.
  void Cache(const std::string& cacheName);
  // Leaves the cache when the cache holds this resource under its name.
  void Uncache();

 protected:
  // A new handle on this resource; the handle is one user.
  template <class Handle>
  Handle* NewHandle() {
    auto* handle = new Handle;
    handle->reference = static_cast<std::remove_pointer_t<decltype(handle->reference)>*>(this);
    AddUser();
    return handle;
  }

 private:
  const TResourceKind& kind_;
};

// A handle that is one user of its resource while it lives.
template <class Ref>
class TResourceHandle : public TObject {
 public:
  Ref* reference = nullptr;
  ~TResourceHandle() override { Detach(); }

 protected:
  void Detach(bool counted = true) {
    if (Ref* r = std::exchange(reference, nullptr)) r->DropUser(counted);
  }
};

// The resource of `kind` cached under `name` (whatever its users), or null.
TResource* FindResource(const TResourceKind& kind, const std::string& name);
template <class Ref>
Ref* FindResource(const std::string& name) {
  return static_cast<Ref*>(FindResource(Ref::kKind, name));
}
// Live objects of a kind, cached or not.
int CountResources(const TResourceKind& kind);
// Entries of a kind in the cache.
int CountCachedResources(const TResourceKind& kind);
// Takes every resource of a kind out of the cache (their objects live on with
// their users), so the next load of any of their paths reads the file again.
void UncacheAll(const TResourceKind& kind);
// The sources of every cached resource, and a number that changes whenever
// the cache gains an entry (so a watcher knows when to look again).
std::vector<std::string> CachedResourceSources();
unsigned CacheGeneration();
// Reloads every cached resource that reads one of the files, logging
// "Reloading <noun> "<name>"..." for each; returns how many succeeded.
int ReloadResourcesOf(const std::vector<std::string>& files);
// "Loading <noun> "<name>"...".
void LogResourceLoading(const TResourceKind& kind, const std::string& name);

// Logs the load line, runs `load` and caches the resource it returns under
// `name`. Null when `load` gives null; the caller reports why.
template <class Ref, class Load>
Ref* LoadResource(const std::string& name, Load&& load) {
  LogResourceLoading(Ref::kKind, name);
  Ref* resource = load();
  if (resource) resource->Cache(name);
  return resource;
}

// Loader base: `Load` (path) makes a new object of `Result` or null.
template <class Result>
class TFileLoader {
 public:
  std::string extension;
  virtual ~TFileLoader() = default;
  virtual Result* Load(const std::string& path) = 0;
};

// Loaders by lower-case file extension; the registry owns them.
template <class Loader>
class TLoaderRegistry {
 public:
  // Replaces any loader of the extension.
  void Register(const std::string& extension, Loader* loader) {
    std::string key = ToLower(extension);
    loader->extension = key;
    loaders_[key].reset(loader);
  }
  Loader* Find(const std::string& extension) const {
    auto it = loaders_.find(ToLower(extension));
    return it == loaders_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<Loader>> loaders_;
};
