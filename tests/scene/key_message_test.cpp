// Entity keys, object slots and messages.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/clock.h"
#include "tests/scene/scene_fixture.h"

namespace {

using KeyTest = SceneTest;

// Each case writes a key under one spelling and reads it under another casing. The name is stored
// as TEntity::KeyName of what was written, so the raw spelling is found only when it already
// equals its lower-case form, which no case here does. Setting "" removes the stored name.
TEST_F(KeyTest, KeysAreStoredLowerCasedOverAllScriptsAndEmptyValuesRemoveThem) {
  struct Case {
    const char* set;
    const char* get;
  } cases[] = {
      {"Name", "NAME"},         {"ÄRGER", "ärger"},  // Latin-1 capital
      {"ΣΟΦΊΑ", "σοφία"},                            // Greek, final sigma
      {"ДОМ", "дом"},                                // Cyrillic
      {"İstanbul", "i̇stanbul"},                      // one capital, two lower-case code points
  };
  TPivot* e = CreatePivot();
  for (const Case& c : cases) {
    SetEntityKey(e, c.set, "Box");
    EXPECT_EQ(GetEntityKey(e, c.get, "none"), "Box") << c.set;
    EXPECT_EQ(e->keys.count(TEntity::KeyName(c.set)), 1u) << c.set;
    EXPECT_EQ(e->keys.count(c.set), std::string(c.set) == c.get ? 1u : 0u) << "stored as written: " << c.set;
    SetEntityKey(e, c.set, "");
    EXPECT_EQ(GetEntityKey(e, c.get, "none"), "none") << c.set;
    EXPECT_EQ(e->keys.count(c.get), 0u) << "\"\" must remove " << c.set;
  }
  // Only names fold: the value comes back as "KeepsCase" although it is read under "Value".
  SetEntityKey(e, "value", "KeepsCase");
  EXPECT_EQ(GetEntityKey(e, "Value"), "KeepsCase");
}

TEST_F(KeyTest, CopyEntityKeysKeepsTheDestinationsClass) {
  auto* mesh = new TBoxEntity();
  mesh->SetKey("class", "Mesh");
  SetEntityKey(mesh, "name", "board");
  TPivot* pivot = CreatePivot();
  SetEntityKey(pivot, "old", "gone");
  // The copy replaces the pivot's keys, so "old" reads as the default, but the pivot keeps its own
  // class "Pivot" instead of the source's "Mesh".
  CopyEntityKeys(mesh, pivot);
  EXPECT_EQ(GetEntityKey(pivot, "class"), "Pivot");
  EXPECT_EQ(GetEntityKey(pivot, "name"), "board");
  EXPECT_EQ(GetEntityKey(pivot, "old", "-"), "-");

  // A destination without a class gets none from the source.
  auto* bare = new TBoxEntity();
  CopyEntityKeys(mesh, bare);
  EXPECT_EQ(GetEntityKey(bare, "class", "-"), "-");
  EXPECT_EQ(GetEntityKey(bare, "name"), "board");
}

// Storing an object takes one reference on it, and storing null or freeing the holder gives that
// reference back. A missing or cleared slot reads as the given default.
TEST_F(KeyTest, ObjectSlotsHoldWhatTheyStoreAndANullClearsTheSlot) {
  TPivot* e = CreatePivot();
  TPivot* fallback = CreatePivot();
  e->SetObject("Target", nullptr);  // no slots yet: nothing is made
  EXPECT_EQ(e->objects, nullptr);
  EXPECT_EQ(e->GetObject("target", fallback), fallback) << "no slots: the default";
  TPivot* other = CreatePivot();
  const int before = other->RefCount();
  e->SetObject("Target", other);
  // Stored as "Target" and found as "TARGET" and "target": slot names fold case like keys.
  EXPECT_EQ(e->GetObject("TARGET"), other);
  EXPECT_EQ(other->RefCount(), before + 1);
  EXPECT_EQ(e->GetObject("target", fallback), other);
  EXPECT_EQ(e->GetObject("other", fallback), fallback) << "nothing stored under the name: the default";
  e->SetObject("target", nullptr);
  EXPECT_EQ(e->GetObject("target"), nullptr);
  EXPECT_EQ(e->GetObject("target", fallback), fallback);
  EXPECT_EQ(other->RefCount(), before);
  // Storing again takes the reference back, so the final count shows that FreeEntity released it.
  e->SetObject("target", other);
  FreeEntity(e);  // a freed entity lets its slots go
  EXPECT_EQ(other->RefCount(), before);
}

// Shared by both message callbacks and cleared at the start of each message test, since it lives
// for the whole test binary.
std::vector<std::string> gReceived;
void Receive(TEntity*, const char* message, TObject*) { gReceived.push_back(message); }

using MessageTest = SceneTest;

TEST_F(MessageTest, ImmediateMessagesArriveBeforeSendReturns) {
  gReceived.clear();
  TPivot* e = CreatePivot();
  SendEntityMessage(e, "ignored", nullptr, 0);  // no callback: nothing happens
  SetEntityCallback(e, reinterpret_cast<void*>(&Receive), CALLBACK_MESSAGE);
  SendEntityMessage(e, "open", nullptr, 0);
  EXPECT_EQ(gReceived, std::vector<std::string>{"open"});
}

// Due times follow the app time that UpdateAppTime samples: a 520 ms sleep past a 500 ms delay
// delivers nothing until UpdateAppTime runs. The message to the freed entity leaves the queue with
// it, so only "open" arrives and the queue ends empty.
TEST_F(MessageTest, DelayedMessagesWaitForTheAppTimeAndAreDroppedWithTheirEntity) {
  gReceived.clear();
  TPivot* kept = CreatePivot();
  TPivot* freed = CreatePivot();
  for (TPivot* p : {kept, freed}) SetEntityCallback(p, reinterpret_cast<void*>(&Receive), CALLBACK_MESSAGE);
  UpdateAppTime();
  SendEntityMessage(kept, "open", nullptr, 500);
  SendEntityMessage(freed, "lost", nullptr, 500);
  EXPECT_TRUE(gReceived.empty());
  EXPECT_EQ(world->queuedmessages.Count(), 2u);
  UpdateWorld();
  EXPECT_TRUE(gReceived.empty()) << "the app time has not moved";
  FreeEntity(freed);
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  UpdateWorld();
  EXPECT_TRUE(gReceived.empty()) << "AppTime moves only with UpdateAppTime";
  UpdateAppTime();
  UpdateWorld();
  EXPECT_EQ(gReceived, std::vector<std::string>{"open"});
  EXPECT_TRUE(world->queuedmessages.Empty());
}

// A message sent from inside a delivery waits for the next update.
void Resend(TEntity* e, const char* message, TObject*) {
  gReceived.push_back(message);
  // This is queued while the world is delivering, so the update that delivered "first" does not
  // deliver it; each delivery queues one more.
  SendEntityMessage(e, "again", nullptr, -1);
}

TEST_F(MessageTest, AMessageSentDuringDeliveryWaitsForTheNextUpdate) {
  gReceived.clear();
  TPivot* e = CreatePivot();
  SetEntityCallback(e, reinterpret_cast<void*>(&Resend), CALLBACK_MESSAGE);
  UpdateAppTime();
  SendEntityMessage(e, "first", nullptr, -1);  // already due
  UpdateWorld();
  EXPECT_EQ(gReceived, std::vector<std::string>{"first"});
  UpdateWorld();
  EXPECT_EQ(gReceived, (std::vector<std::string>{"first", "again"}));
  // With the callback gone, the "again" queued by the second delivery is the only message left for
  // ClearWorld.
  SetEntityCallback(e, nullptr, CALLBACK_MESSAGE);
  ClearWorld();  // clears the message still queued
  EXPECT_TRUE(world->queuedmessages.Empty());
}

}  // namespace
