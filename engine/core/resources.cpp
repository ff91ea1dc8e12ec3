/*
 * Keeps one cached resource per (kind, key) in a map that lookups search by string_view without
 * building a string, alongside per-kind counts of live objects and a generation number that each
 * Cache bumps. Resources enter through Cache, which takes over any entry under the same key, and
 * leave through Uncache only while they still own that entry, or all together through UncacheAll.
 * CachedResourceSources and CacheGeneration give a watcher the files to watch and a signal to look
 * again. ReloadResourcesOf holds every resource that reads a changed file before reloading any,
 * since a reload may change the cache or drop users.
 */
#include "engine/core/resources.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace {

struct TKeyView {
  const TResourceKind* kind;
  std::string_view key;
};
struct TKey {
  const TResourceKind* kind;
  std::string key;
  operator TKeyView() const { return {kind, key}; }  // NOLINT: lookups by view
};
// is_transparent lets find take a TKeyView, and the conversion in TKey lets stored keys compare
// the same way; kinds are ordered by pointer, then keys by bytes.
struct TKeyLess {
  using is_transparent = void;
  bool operator()(const TKeyView& a, const TKeyView& b) const {
    if (a.kind != b.kind) return std::less<const TResourceKind*>()(a.kind, b.kind);
    return a.key < b.key;
  }
};

// Never destroyed: resources released by other static objects at exit still
// find the cache to leave.
std::map<TKey, TResource*, TKeyLess>& CacheMap() {
  static auto* cache = new std::map<TKey, TResource*, TKeyLess>;
  return *cache;
}
std::unordered_map<const TResourceKind*, int>& LiveCounts() {
  // Kept alive for the same reason as the cache map: destructors run at exit still decrement these
  // counts.
  static auto* counts = new std::unordered_map<const TResourceKind*, int>;
  return *counts;
}

unsigned gGeneration = 0;  // bumped by every Cache

// The key of a name; folded kinds need a lower-cased copy.
std::string_view KeyOf(const TResourceKind& kind, const std::string& name, std::string& folded) {
  // The view points into either name or folded, so the caller's folded string must outlive it;
  // "Tex.PNG" of a folding kind gives "tex.png".
  if (!kind.foldCase) return name;
  folded = ToLower(name);
  return folded;
}

}  // namespace

TResource::TResource(const TResourceKind& kind) : kind_(kind) { ++LiveCounts()[&kind_]; }

TResource::~TResource() {
  if (!name.empty()) AppLog(std::string("Deleting ") + kind_.deletedNoun + " " + Quote(name) + kind_.deletedSuffix);
  Uncache();
  --LiveCounts()[&kind_];
}

void TResource::AddUser() {
  // Two counts: AddRef keeps the object alive, refcount counts users; DropUser undoes both.
  AddRef();
  ++refcount;
}

void TResource::DropUser(bool counted) {
  // Free runs before Release, so the object still exists while it leaves the cache and releases
  // its data.
  if (counted && --refcount <= 0) Free();
  Release();
}

void TResource::Cache(const std::string& cacheName) {
  // name is set first because the key is derived from it.
  name = cacheName;
  ++gGeneration;
  std::string folded;
  std::string_view key = KeyOf(kind_, name, folded);
  auto& cache = CacheMap();
  auto it = cache.find(TKeyView{&kind_, key});
  if (it != cache.end())
    it->second = this;
  else
    cache.emplace(TKey{&kind_, std::string(key)}, this);
}

void TResource::Uncache() {
  if (name.empty()) return;  // never cached
  std::string folded;
  std::string_view key = KeyOf(kind_, name, folded);
  auto& cache = CacheMap();
  auto it = cache.find(TKeyView{&kind_, key});
  if (it != cache.end() && it->second == this) cache.erase(it);
}

TResource* FindResource(const TResourceKind& kind, const std::string& name) {
  std::string folded;
  std::string_view key = KeyOf(kind, name, folded);
  auto& cache = CacheMap();
  auto it = cache.find(TKeyView{&kind, key});
  return it == cache.end() ? nullptr : it->second;
}

int CountResources(const TResourceKind& kind) {
  auto it = LiveCounts().find(&kind);
  // find rather than operator[], so asking about a kind never adds an entry.
  return it == LiveCounts().end() ? 0 : it->second;
}

void LogResourceLoading(const TResourceKind& kind, const std::string& name) {
  AppLog(std::string("Loading ") + kind.noun + " " + Quote(name) + "...");
}

int CountCachedResources(const TResourceKind& kind) {
  int n = 0;
  for (const auto& [key, resource] : CacheMap())
    if (key.kind == &kind) ++n;
  return n;
}

void UncacheAll(const TResourceKind& kind) {
  auto& cache = CacheMap();
  for (auto it = cache.begin(); it != cache.end();) {
    // Names are not cleared, so each resource's later Uncache finds no entry of its own and does
    // nothing.
    if (it->first.kind == &kind)
      it = cache.erase(it);
    else
      ++it;
  }
}

std::vector<std::string> CachedResourceSources() {
  std::vector<std::string> files;
  for (const auto& [key, resource] : CacheMap())
    files.insert(files.end(), resource->sources.begin(), resource->sources.end());
  std::sort(files.begin(), files.end());
  // A file read by several resources appears once.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

unsigned CacheGeneration() { return gGeneration; }

int ReloadResourcesOf(const std::vector<std::string>& files) {
  // Collected and held first: a reload may load (and cache) other resources,
  // and may drop the last user of another one that is due (a material
  // letting go of its old texture).
  std::vector<TResource*> due;
  for (const auto& [key, resource] : CacheMap())
    for (const std::string& f : resource->sources)
      if (std::find(files.begin(), files.end(), f) != files.end()) {
        // Each due resource is counted once, even when several of its sources match, and held so
        // that an earlier reload cannot delete it.
        resource->AddRef();
        due.push_back(resource);
        break;
      }
  int reloaded = 0;
  for (TResource* r : due) {
    if (r->refcount > 0) {  // still in use after the reloads before it
      AppLog(std::string("Reloading ") + r->Kind().noun + " " + Quote(r->name) + "...");
      if (r->Reload()) ++reloaded;
    }
    // Release may delete the resource when this was its last holder.
    r->Release();
  }
  return reloaded;
}
