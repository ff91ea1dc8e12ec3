// The resource cache with two kinds of its own: one keyed without case, one
// with; both as the asset and sound kinds use it.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/resources.h"
#include "tests/common/log_capture.h"

namespace {

// Declared ahead because Instance returns Sample* before Sample is defined.
struct Sample;

struct SampleReference : TResource {
  static const TResourceKind kKind;
  int frees = 0;
  SampleReference() : TResource(kKind) {}
  // Counts frees, then still runs the base Free so the cache's own work happens.
  void Free() override {
    ++frees;
    TResource::Free();
  }
  Sample* Instance() { return NewHandle<Sample>(); }
};
// The tests show the second string used in the delete line, the third appended after its quotes,
// and true folding the case of keys.
const TResourceKind SampleReference::kKind = {"sample", "sample reference", "", true};

struct Sample : TResourceHandle<SampleReference> {};

struct Variant : TResource {
  static const TResourceKind kKind;
  Variant() : TResource(kKind) {}
};
const TResourceKind Variant::kKind = {"variant", "variant", ".", false};

TEST(ResourceCache, KeysFollowTheKindsCaseRuleAndKindsDoNotMix) {
  // The same name under two kinds makes two separate entries.
  auto* folded = LoadResource<SampleReference>("/Data/Board.GMF", [] { return new SampleReference; });
  auto* exact = LoadResource<Variant>("/Data/Board.GMF", [] { return new Variant; });
  Sample* user = folded->Instance();
  // exact has no handle, so AddUser keeps it alive for the checks.
  exact->AddUser();
  struct Case {
    const TResourceKind& kind;
    const char* name;
    TResource* expected;
  } cases[] = {
      {SampleReference::kKind, "/Data/Board.GMF", folded},  {SampleReference::kKind, "/data/board.gmf", folded},
      {Variant::kKind, "/Data/Board.GMF", exact},           {Variant::kKind, "/data/board.gmf", nullptr},
      {SampleReference::kKind, "/Data/Other.gmf", nullptr},
  };
  // Only the case-folding kind matches "/data/board.gmf", and no kind matches "Other".
  for (const Case& c : cases) EXPECT_EQ(FindResource(c.kind, c.name), c.expected) << c.kind.noun << " " << c.name;
  EXPECT_EQ(FindResource<SampleReference>("/DATA/BOARD.gmf"), folded);
  // Dropping the last user of each removes both entries.
  delete user;
  exact->DropUser();
  EXPECT_EQ(FindResource(SampleReference::kKind, "/data/board.gmf"), nullptr);
  EXPECT_EQ(FindResource(Variant::kKind, "/Data/Board.GMF"), nullptr);
}

TEST(ResourceCache, LoadAndDeleteLinesAndTheLastUser) {
  // The cache is global and other tests leave entries, so counts are taken relative to this value.
  int before = CountResources(SampleReference::kKind);
  SampleReference* ref = nullptr;
  std::string log =
      CaptureLog([&] { ref = LoadResource<SampleReference>("/m/a.gmf", [] { return new SampleReference; }); });
  EXPECT_EQ(log, "Loading sample \"/m/a.gmf\"...\n");
  EXPECT_EQ(ref->name, "/m/a.gmf");
  EXPECT_EQ(CountResources(SampleReference::kKind), before + 1);
  Sample* a = ref->Instance();
  Sample* b = ref->Instance();
  // Each handle from Instance adds one user.
  EXPECT_EQ(ref->refcount, 2);
  log = CaptureLog([&] { delete a; });
  EXPECT_EQ(log, "");
  EXPECT_EQ(ref->frees, 0);
  EXPECT_EQ(FindResource<SampleReference>("/m/a.gmf"), ref);
  log = CaptureLog([&] { delete b; });
  // The last user going frees the resource and logs its second name, with an empty suffix.
  EXPECT_EQ(log, "Deleting sample reference \"/m/a.gmf\"\n");
  EXPECT_EQ(FindResource<SampleReference>("/m/a.gmf"), nullptr);
  EXPECT_EQ(CountResources(SampleReference::kKind), before);

  // A failed load caches nothing; a resource made in code has no name and
  // logs nothing when it goes.
  log = CaptureLog(
      [] { EXPECT_EQ(LoadResource<Variant>("v|w|", [] { return static_cast<Variant*>(nullptr); }), nullptr); });
  EXPECT_EQ(log, "Loading variant \"v|w|\"...\n");
  EXPECT_EQ(FindResource<Variant>("v|w|"), nullptr);
  // A resource made directly has no name, so its deletion logs nothing.
  auto* made = new Variant;
  made->AddUser();
  log = CaptureLog([&] { made->DropUser(); });
  EXPECT_EQ(log, "");
  auto* named = LoadResource<Variant>("v|w|", [] { return new Variant; });
  named->AddUser();
  log = CaptureLog([&] { named->DropUser(); });
  // Variant's "." suffix follows the quotes.
  EXPECT_EQ(log, "Deleting variant \"v|w|\".\n");
}

TEST(ResourceCache, AReplacedEntryIsNotRemovedByTheOldResource) {
  auto* old = LoadResource<SampleReference>("/m/b.gmf", [] { return new SampleReference; });
  Sample* oldUser = old->Instance();
  // A second load under a case variant of the key puts the new resource in the entry.
  auto* fresh = LoadResource<SampleReference>("/M/B.gmf", [] { return new SampleReference; });
  Sample* freshUser = fresh->Instance();
  EXPECT_EQ(FindResource<SampleReference>("/m/b.gmf"), fresh);
  // The old resource frees only the entry it still owns.
  delete oldUser;  // frees the old one, which no longer owns the entry
  EXPECT_EQ(FindResource<SampleReference>("/m/b.gmf"), fresh);
  delete freshUser;
  EXPECT_EQ(FindResource<SampleReference>("/m/b.gmf"), nullptr);
}

TEST(ResourceCache, LoaderRegistryMatchesExtensionsWithoutCase) {
  struct Loader : TFileLoader<SampleReference> {
    SampleReference* Load(const std::string&) override { return nullptr; }
  };
  TLoaderRegistry<Loader> loaders;
  auto* gmf = new Loader;
  // Register stores the extension lower-cased, "GMF" as "gmf".
  loaders.Register("GMF", gmf);
  EXPECT_EQ(gmf->extension, "gmf");
  EXPECT_EQ(loaders.Find("gmf"), gmf);
  EXPECT_EQ(loaders.Find("Gmf"), gmf);
  EXPECT_EQ(loaders.Find("obj"), nullptr);
  auto* replacement = new Loader;
  loaders.Register("gmf", replacement);  // the old one is deleted
  EXPECT_EQ(loaders.Find("GMF"), replacement);
}

}  // namespace
