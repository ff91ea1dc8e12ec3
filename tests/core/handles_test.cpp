/*
 * Checks the integer handle table and the store of globals by name. Handles count upwards from 1,
 * with one per object and 0 for null. ResolveHandle<T> returns the object only when it is of class
 * T, and each handle keeps one reference until DropHandle lets it go. Each global name holds a
 * number, a string and an object together, and it counts as present while any of them is set.
 */
#include <gtest/gtest.h>

#include "engine/core/globals.h"
#include "engine/core/handles.h"

namespace {
// Base raises and lowers this count, so each test compares it with the value it read at its own
// start rather than with zero.
int g_alive = 0;
struct Base : TObject {
  Base() { ++g_alive; }
  ~Base() override { --g_alive; }
};
struct Derived : Base {};
struct Other : TObject {};
}  // namespace

TEST(Handles, OneHandlePerObjectAndNullIsZero) {
  auto* a = new Derived;
  auto* b = new Other;
  int ha = MakeHandle(a);
  EXPECT_GT(ha, 0);
  EXPECT_EQ(MakeHandle(a), ha);
  int hb = MakeHandle(b);
  EXPECT_GT(hb, ha);  // counted upwards
  EXPECT_EQ(MakeHandle(nullptr), 0);
  EXPECT_EQ(a->RefCount(), 1);  // the second MakeHandle added nothing
  DropHandle(ha);
  DropHandle(hb);
}

TEST(Handles, ResolveChecksTheClass) {
  auto* d = new Derived;
  auto* o = new Other;
  int hd = MakeHandle(d), ho = MakeHandle(o);
  struct Case {
    int handle;
    bool asBase, asDerived, asOther;
  } cases[] = {
      {hd, true, true, false},   {ho, false, false, true},
      {0, false, false, false},  {ho + 100000, false, false, false},  // never given out
      {-3, false, false, false},
  };
  // Derived resolves as Base as well. 0, negative numbers and numbers never issued resolve to
  // nothing for every class.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    EXPECT_EQ(ResolveHandle<Base>(c.handle) != nullptr, c.asBase);
    EXPECT_EQ(ResolveHandle<Derived>(c.handle) != nullptr, c.asDerived);
    EXPECT_EQ(ResolveHandle<Other>(c.handle) != nullptr, c.asOther);
  }
  EXPECT_EQ(ResolveHandle<Base>(hd), d);
  DropHandle(hd);
  DropHandle(ho);
}

TEST(Handles, AHandleKeepsItsObjectAliveAndIsNeverReused) {
  int before = g_alive;
  TRef<Base> owner(new Base);
  int h = MakeHandle(owner.get());
  owner.reset();  // the engine lets go of it
  // Only the handle's reference keeps the object alive at this point.
  EXPECT_EQ(g_alive, before + 1);
  ASSERT_NE(ResolveHandle<Base>(h), nullptr);
  DropHandle(h);
  EXPECT_EQ(g_alive, before);
  EXPECT_EQ(ResolveHandle<Base>(h), nullptr);
  DropHandle(h);  // dropping twice is harmless

  auto* again = new Base;
  int h2 = MakeHandle(again);
  // A dropped number is not issued again, so a stale h can never reach the new object.
  EXPECT_GT(h2, h);
  DropHandle(h2);
}

TEST(Handles, ManyHandlesShareBucketsWithoutMixingUp) {
  // More objects than buckets, so chains are walked.
  std::vector<int> handles;
  std::vector<Base*> objects;
  for (int i = 0; i < 3000; ++i) {
    objects.push_back(new Base);
    handles.push_back(MakeHandle(objects.back()));
  }
  // Every seventh of the 3000 objects is checked both ways: its handle resolves to it, and it maps
  // back to the same handle.
  for (size_t i = 0; i < objects.size(); i += 7) {
    EXPECT_EQ(ResolveHandle<Base>(handles[i]), objects[i]);
    EXPECT_EQ(MakeHandle(objects[i]), handles[i]);
  }
  for (int h : handles) DropHandle(h);
}

TEST(Globals, ValuesOfOneNameLiveTogether) {
  // Setting 0 under an unused name does not create the name.
  SetGlobalNumber("unset", 0);
  EXPECT_FALSE(HasGlobal("unset"));
  EXPECT_EQ(GetGlobalNumber("unset"), 0);

  SetGlobalNumber("n", 5);
  SetGlobalString("n", "text");
  EXPECT_EQ(GetGlobalNumber("n"), 5);
  SetGlobalNumber("n", 0);
  EXPECT_TRUE(HasGlobal("n"));
  EXPECT_EQ(GetGlobalString("n"), "text");
  SetGlobalString("n", "");
  EXPECT_FALSE(HasGlobal("n"));

  SetGlobalString("", "empty names are names");
  EXPECT_EQ(GetGlobalString(""), "empty names are names");
  SetGlobalString("", "");
  EXPECT_FALSE(HasGlobal(""));
}

TEST(Globals, StoredObjectsStayAliveAndNamesKeepTheirCase) {
  int before = g_alive;
  auto* obj = new Base;
  SetGlobalObject("tex", obj);
  EXPECT_EQ(GetGlobalObject("TEX"), nullptr);
  EXPECT_EQ(GetGlobalObject("tex"), obj);
  SetGlobalObject("tex", obj);  // the same object again keeps it alive
  EXPECT_EQ(g_alive, before + 1);
  EXPECT_EQ(obj->RefCount(), 1);
  // Storing null releases the only reference, which destroys obj and clears the name.
  SetGlobalObject("tex", nullptr);
  EXPECT_EQ(g_alive, before);
  EXPECT_FALSE(HasGlobal("tex"));
}
