// Group walks and the item cache of this copy against the ACPI service stand-in: what reaches
// the service (its journal), what is cached, and the strategy each copy walks with. The cache is
// process-wide, so every test walks groups of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "BiosItemManager.h"
#include "VirtualItemBuilder.h"
#include "acpi_service_testing.h"
#include "record_bytes.h"
#include "temp_machine.h"
#include "win32.h"

#if defined(KOVO_BIOS_VARIANT_FAN)
#include "board/AcpiEntryTable.h"
#endif

namespace {

using acpi_testing::JournalOf;
using acpi_testing::ReadAcpiJournal;
using nlohmann::json;
using plat::testing::TempMachine;

// Takes members by value, so the id and name are added to a copy and would replace entries of the
// same key.
json Item(uint32_t id, const char* name, json members = json::object()) {
  members["id"] = id;
  members["name"] = name;
  return members;
}

// A group of every kind, as the service describes it.
json SampleGroup(uint32_t group) {
  // The group number fills the top byte of each id: group 21 gives 0x15000000, and its first item
  // becomes 0x15060001. The same sample can therefore serve several tests under different groups.
  uint32_t g = group << 24;
  return {{"group", group},
          {"items",
           {Item(g | 0x060001, "Core Ratio", {{"minimum", 8}, {"increment", 1}, {"entries", 4}}),
            Item(g | 0x860002, "Ring Ratio",
                 {{"minimum", 8}, {"increment", 1}, {"entries", 3}, {"extraStrings", {"Auto"}}}),
            Item(g | 0x080003, "Mode", {{"choices", {"Disabled", "Enabled"}}, {"value", 1}}),
            Item(g | 0x070004, "Switch", {{"value", 1}, {"default", 1}}),
            Item(g | 0x020005, "Voltage",
                 {{"minimum", 800}, {"increment", 5}, {"entries", 100}, {"value", 2}})}}};
}

// In these braces a list of pairs that each start with a string becomes a JSON object; other lists
// become arrays.
json Machine(std::vector<json> groups, json acpi = json::object()) {
  return {{"bios", {{"groups", groups}}}, {"acpi", acpi}};
}

class BiosWalkTest : public ::testing::Test {
 protected:
  // Requiring S_OK, not just success, also proves that COM was not already initialised on this
  // thread: a repeated call would answer S_FALSE. TearDown balances this call.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
  BiosItemManager& Cache() { return *BiosItemManager::GetInstance(); }
};

// What an item shows of itself, to compare the two strategies.
std::wstring Describe(BiosItemW* item) {
  std::wstring text = item->GetName() + L"|" + std::to_wstring(item->GetEntryCount()) + L"|" +
                      std::to_wstring(item->GetDefaultValue());
  // Booleans are left out because their IndexToString is refused with a message box instead of
  // giving a text.
  int kind = BiosItemKind(item->GetId());
  if (kind != kBiosKindBoolean) {
    for (int i = 0; i < item->GetEntryCount(); ++i)
      text += L"|" + item->IndexToString(i);
  }
  return text;
}

TEST_F(BiosWalkTest, ADemoGroupIsWalkedOnceAndCached) {
  std::ifstream demo(KOVO_DEMO_MACHINE);
  json description = json::parse(demo);
  TempMachine machine(description);
  acpi_testing::RegisterAcpiService();
  size_t itemsInGroup3 = 0;
  // The count is taken from the demo description itself, so the checks below still hold when items
  // are added to group 3.
  for (const json& group : description["bios"]["groups"]) {
    if (group["group"] == 3)
      itemsInGroup3 = group["items"].size();
  }
  ASSERT_GT(itemsInGroup3, 0u);

  // This first lookup triggers the walk of the whole group; the lookups further down must be
  // served from what it stored.
  BiosItemW* ratio = Cache().GetItem(0x03060013);
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->GetName(), L"CPU Core Ratio");
  auto journal = ReadAcpiJournal();
  auto groupCalls = JournalOf(journal, "iAcpiGGrp");
  ASSERT_EQ(groupCalls.size(), 1u);
  EXPECT_EQ(groupCalls[0]["args"][0], 3);
  EXPECT_EQ(groupCalls[0]["args"][1]["byte0"], 0xE1);
  EXPECT_EQ(groupCalls[0]["args"][1]["bytes"], 4096);
  EXPECT_EQ(groupCalls[0]["hr"], 0);
  // One group call is followed by one method call for each item of the group.
  EXPECT_EQ(JournalOf(journal, "iAcpiCallMethod").size(), itemsInGroup3);
  // The record buffer goes to the service as input too: never the previous item's record.
  for (const json& call : JournalOf(journal, "iAcpiCallMethod"))
    EXPECT_EQ(call["args"][1]["byte0"], 0) << call.dump();

  std::vector<uint32_t> ids;
  Cache().GetGroupItemIds(3, ids);
  EXPECT_EQ(ids.size(), itemsInGroup3);
  EXPECT_EQ(ids[0], 0x03060013u);
  // The second form takes the group and the low 16 bits of the id, and must find the very same
  // object, not an equal copy. An unknown number in a walked group gives null without another
  // walk.
  EXPECT_EQ(Cache().GetItem(3, 0x13), ratio);
  EXPECT_EQ(Cache().GetItem(3, 0x7777), nullptr);
  EXPECT_EQ(ReadAcpiJournal().size(), journal.size());  // answered from the cache
}

TEST_F(BiosWalkTest, TheCollectionStrategyIsUsedWhenTheProbeClassIsThere) {
  // Two groups with the same content are needed: once group 21 has been walked by the method calls
  // it is cached, so the second strategy can only be seen on a group not asked for yet.
  TempMachine machine(Machine({SampleGroup(21), SampleGroup(22)}, {{"probeClass", true}}));
  // The description already sets probeClass, yet the walk must use the method calls while the
  // class is not registered.
  acpi_testing::RegisterAcpiService(/*probeClass=*/false);
  std::vector<uint32_t> byMethods;
  Cache().GetGroupItemIds(21, byMethods);
  ASSERT_EQ(byMethods.size(), 5u);
  EXPECT_TRUE(JournalOf(ReadAcpiJournal(), "ItemsOfGroup").empty());

  acpi_testing::RegisterAcpiService(/*probeClass=*/true);
  // Clears the calls made for group 21, so the counts below belong to group 22 alone.
  acpi_testing::ClearAcpiJournal();
  std::vector<uint32_t> byCollection;
  Cache().GetGroupItemIds(22, byCollection);
  auto journal = ReadAcpiJournal();
  if (BiosVariant::kCollectionStrategy) {
    ASSERT_EQ(JournalOf(journal, "ItemsOfGroup").size(), 1u);
    EXPECT_EQ(JournalOf(journal, "ItemsOfGroup")[0]["args"][0], 22);
    EXPECT_TRUE(JournalOf(journal, "iAcpiGGrp").empty());
    EXPECT_EQ(JournalOf(journal, "Item").size(), 5u);
  } else {
    EXPECT_TRUE(JournalOf(journal, "ItemsOfGroup").empty());
    EXPECT_EQ(JournalOf(journal, "iAcpiGGrp").size(), 1u);
  }
  ASSERT_EQ(byCollection.size(), byMethods.size());
  for (size_t i = 0; i < byMethods.size(); ++i) {
    // Masking the top byte removes the group, the one part in which the ids may differ: 0x15060001
    // and 0x16060001 both become 0x060001. Order matters too, as the lists are compared position
    // by position.
    EXPECT_EQ(byCollection[i] & 0x00FFFFFF, byMethods[i] & 0x00FFFFFF);
    BiosItemW* viaMethods = Cache().GetItem(byMethods[i]);
    BiosItemW* viaCollection = Cache().GetItem(byCollection[i]);
    ASSERT_TRUE(viaMethods && viaCollection);
    std::wstring expected = Describe(viaMethods);
    // By method calls this item has 4 entries, "Auto" and three numbers. The expected text for the
    // collection has 3 entries, default 0, and the numbers 8, 9 and 10.
    if (BiosVariant::kCollectionStrategy && BiosItemKind(byMethods[i]) != kBiosKindString &&
        viaMethods->HasExtraStrings())
      expected = L"Ring Ratio|3|0|8|9|10";  // the collection does not carry extra strings
    EXPECT_EQ(Describe(viaCollection), expected) << i;
  }
  // The 0 after the entry count is the default, not the current value, which the sample sets to 1.
  EXPECT_EQ(Describe(Cache().GetItem(22 << 24 | 0x080003)), L"Mode|2|0|Disabled|Enabled");
  // The first 25 characters end right after the second choice, which spares spelling out all 100
  // voltages.
  EXPECT_EQ(Describe(Cache().GetItem(22 << 24 | 0x020005)).substr(0, 25),
            L"Voltage|100|0|0.800|0.805");
}

TEST_F(BiosWalkTest, ACollectionChoiceWithoutTextIsAnEmptyChoice) {
  json group = {{"group", 23}, {"items", {Item(0x17080001, "Empty", {{"choices", {"On", ""}}})}}};
  TempMachine machine(Machine({group}, {{"probeClass", true}}));
  acpi_testing::RegisterAcpiService(/*probeClass=*/true);
  BiosItemW* item = Cache().GetItem(0x17080001);
  ASSERT_NE(item, nullptr);
  // The choice without text must still count, otherwise the indexes of choices after it would
  // shift.
  EXPECT_EQ(item->GetEntryCount(), 2);
  EXPECT_EQ(item->IndexToString(1), L"");
}

TEST_F(BiosWalkTest, ValuesAndFlagsGoToTheService) {
  TempMachine machine(Machine({SampleGroup(24)}));
  acpi_testing::RegisterAcpiService();
  BiosItemW* mode = Cache().GetItem(24 << 24 | 0x080003);
  ASSERT_NE(mode, nullptr);
  int value = -1;
  ASSERT_TRUE(mode->GetValue(&value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(mode->SetValue(0));
  // This form answers with an int, here 1 for success, while the one-argument form answers with a
  // bool.
  EXPECT_EQ(mode->SetValue(1, 0), 1);
  EXPECT_FALSE(mode->SetValue(7));  // the service refuses a choice the item does not have
  auto sets = JournalOf(ReadAcpiJournal(), "iAcpiSetItem");
  // The refused call is in the journal as well, so refusal happens in the service and not before
  // it. The one-argument SetValue sends 1 as the last argument; the other form sends the caller's
  // own, here 0.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0]["args"], json::array({24 << 24 | 0x080003, 0, 1}));
  EXPECT_EQ(sets[1]["args"], json::array({24 << 24 | 0x080003, 1, 0}));
  EXPECT_NE(sets[2]["hr"], 0);
  // Reads back 1, the last accepted value: the refused 7 changed nothing.
  ASSERT_TRUE(mode->GetValue(&value));
  EXPECT_EQ(value, 1);
}

TEST_F(BiosWalkTest, TheAttributeByteOfAnAskedIdPlaysNoPart) {
  json group = {{"group", 4},
                {"items", {Item(0x040D001D, "Voltage Block", {{"minimum", 0}, {"entries", 2}})}}};
  TempMachine machine(Machine({group}));
  acpi_testing::RegisterAcpiService();
  BiosItemW* item = Cache().GetItem(0x040D001D);
  ASSERT_NE(item, nullptr);
  // The three ids differ in bits 16 to 23 alone (0D, 00 and FF). Lookup goes by group 4 and number
  // 0x1D, so they all reach one item.
  EXPECT_EQ(Cache().GetItem(0x0400001D), item);
  EXPECT_TRUE(HasBiosItem(0x04FF001D));
  int value = 0;
  EXPECT_FALSE(item->GetValue(&value));  // a composite item's value lives in its buffers
}

TEST_F(BiosWalkTest, EveryFullIdIsListedInWalkOrderAndTheFirstOfACacheKeyIsKept) {
  // The second item's record claims three arguments but holds only its id; the fourth repeats
  // the first item's cache key with another attribute: it is listed, but the cache keeps the
  // first.
  json group = {
      {"group", 25},
      {"items",
       {Item(0x19060001, "First", {{"minimum", 1}}),
        Item(0x19060002, "Broken", {{"record", "1400000003000000000004000200061901000000"}}),
        Item(0x19070003, "Third"), Item(0x19860001, "Again", {{"minimum", 1}}),
        Item(0x19080004, "Last", {{"choices", {"x"}}})}}};
  TempMachine machine(Machine({group}));
  acpi_testing::RegisterAcpiService();
  std::vector<uint32_t> ids;
  Cache().GetGroupItemIds(25, ids);
  // Five ids are listed although the cache holds four items: 0x19060001 and 0x19860001 share group
  // 0x19 and number 1. A record that Init refuses keeps its place in the list.
  EXPECT_EQ(ids,
            (std::vector<uint32_t>{0x19060001, 0x19060002, 0x19070003, 0x19860001, 0x19080004}));
  EXPECT_EQ(Cache().GetItem(0x19060001)->GetName(), L"First");
  EXPECT_EQ(Cache().GetItem(0x19860001)->GetName(), L"First");
  EXPECT_EQ(Cache().GetItem(0x19060002)->GetName(), L"");  // kept with what Init could read
}

TEST_F(BiosWalkTest, AnAnswerLongerThanTheBufferIsCutAtTheBuffer) {
  // 5000 characters cannot fit the 4096-byte record buffer, so the text loses its end.
  std::string longName(5000, 'n');
  json group = {{"group", 26}, {"items", {Item(0x1A070001, longName.c_str())}}};
  TempMachine machine(Machine({group}, {{"overstateSize", 100}}));
  acpi_testing::RegisterAcpiService();
  std::vector<uint32_t> ids;
  Cache().GetGroupItemIds(26, ids);  // the record does not fit 4096 bytes: its text is cut off
  ASSERT_EQ(ids.size(), 1u);
  // The item is still listed and cached, but a name without its end is dropped whole rather than
  // shown in part.
  EXPECT_EQ(Cache().GetItem(0x1A070001)->GetName(), L"");
}

TEST_F(BiosWalkTest, ARefusedGroupIsCachedEmpty) {
  TempMachine machine(Machine({SampleGroup(27)}));
  acpi_testing::RegisterAcpiService();
  // Group 28 is not in the description, which holds group 27 alone. The failed walk is remembered,
  // so asking for another number of the same group adds nothing to the journal.
  EXPECT_EQ(Cache().GetItem(28, 1), nullptr);
  auto journal = ReadAcpiJournal();
  EXPECT_EQ(Cache().GetItem(28, 2), nullptr);
  EXPECT_EQ(ReadAcpiJournal().size(), journal.size());
}

TEST_F(BiosWalkTest, TwoThreadsWalkAGroupOnce) {
  TempMachine machine(Machine({SampleGroup(29)}));
  acpi_testing::RegisterAcpiService();
  BiosItemW* seen[2] = {};
  auto ask = [&](int slot) {
    // COM is initialised per thread, so the fixture's call does not cover these two.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Each thread writes its own slot, and the slots are read after both joins, so the array needs
    // no lock.
    seen[slot] = BiosItemManager::GetInstance()->GetItem(29 << 24 | 0x060001);
    CoUninitialize();
  };
  std::thread first(ask, 0), second(ask, 1);
  first.join();
  second.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  // Holds whichever thread comes first: the other must wait for or find the finished walk, and
  // both get the same pointer.
  EXPECT_EQ(JournalOf(ReadAcpiJournal(), "iAcpiGGrp").size(), 1u);
}

TEST_F(BiosWalkTest, WithoutTheServiceEveryItemIsMissing) {
  TempMachine machine(Machine({SampleGroup(30)}));
#if defined(KOVO_BIOS_VARIANT_FAN)
  // Without the service LoadAcpiTable still answers 1, while InitAcpi answers 0.
  EXPECT_EQ(LoadAcpiTable(), 1);
  EXPECT_EQ(InitAcpi(), 0);
#endif
  EXPECT_EQ(Cache().GetItem(30, 1), nullptr);
  // Filled beforehand to show that the call empties the caller's vector even when there is nothing
  // to list.
  std::vector<uint32_t> ids{1, 2};
  Cache().GetGroupItemIds(30, ids);
  EXPECT_TRUE(ids.empty());
  acpi_testing::RegisterAcpiService();
  EXPECT_EQ(Cache().GetItem(30, 1), nullptr);  // walked once per process, even when it failed
}

#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)

TEST_F(BiosWalkTest, CompositeItemsReadAndWriteTheirBuffers) {
  json group = {{"group", 31},
                {"items",
                 {Item(0x1F0D0012, "Core Voltage",
                       {{"minimum", 0}, {"entries", 2}, {"buffers", {{"1", "0a0b0c"}}}})}}};
  TempMachine machine(Machine({group}));
  acpi_testing::RegisterAcpiService();
  BiosItemW* item = Cache().GetItem(0x1F0D0012);
  ASSERT_NE(item, nullptr);
  uint8_t buffer[16] = {};
  // The size goes in as the room available and comes back as the stored length, here 3. It must be
  // set again before each read, or the next call would be offered just the previous length.
  uint32_t size = sizeof(buffer);
  ASSERT_TRUE(item->GetItemBuffer(1, buffer, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[2], 0x0C);
  uint8_t changed[2] = {0x55, 0x66};
  size = sizeof(changed);
  // Writing replaces the buffer as a whole: after 2 bytes are written over 3, reading gives 2 and
  // no leftover third byte.
  ASSERT_TRUE(item->SetItemBuffer(1, changed, &size));
  size = sizeof(buffer);
  ASSERT_TRUE(item->GetItemBuffer(1, buffer, &size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[1], 0x66);
  size = sizeof(buffer);
  EXPECT_FALSE(item->GetItemBuffer(2, buffer, &size));
}

TEST(VirtualItemBuilder, WritesTheRecordFormat) {
  VirtualItemBuilder<char> builder;
  builder.SetId(0x03860001);
  builder.SetName("R");
  builder.SetNumber(8, 1, 2);
  builder.AddExtraString("A");
  uint8_t buffer[128];
  uint32_t size = 0;
  ASSERT_TRUE(builder.WriteNumber(buffer, sizeof(buffer), &size));
  // The size is 8 header bytes plus 9 arguments of 12 bytes, 8 + 108 = 116 = 0x74. A one-letter
  // text has length 2 with its NUL and is padded to 4 bytes, so it takes 12 bytes like a number.
  std::vector<uint8_t> expected = {0x74, 0, 0, 0, 9,    0, 0,    0,  // size 116, 9 arguments
                                   0,    0, 4, 0, 0x01, 0, 0x86, 0x03, 0, 0, 0, 0,  // id
                                   1,    0, 2, 0, 'R',  0, 0,    0,    0, 0, 0, 0,  // name
                                   0,    0, 4, 0, 0,    0, 0,    0,    0, 0, 0, 0,  // flag
                                   0,    0, 4, 0, 0,    0, 0,    0,    0, 0, 0, 0,  // default
                                   0,    0, 4, 0, 8,    0, 0,    0,    0, 0, 0, 0,  // minimum
                                   0,    0, 4, 0, 1,    0, 0,    0,    0, 0, 0, 0,  // increment
                                   0,    0, 4, 0, 2,    0, 0,    0,    0, 0, 0, 0,  // entries
                                   0,    0, 4, 0, 1,    0, 0,    0,    0, 0, 0, 0,  // extra strings
                                   1,    0, 2, 0, 'A',  0, 0,    0,    0, 0, 0, 0};  // "A"
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), expected);
  // One byte less than the 116 needed must be refused.
  EXPECT_FALSE(builder.WriteNumber(buffer, 115, &size));

  // With no id or name set, the builder still writes a record that Init accepts, under its own
  // default name.
  VirtualItemBuilder<wchar_t> fresh;
  ASSERT_TRUE(fresh.WriteBoolean(buffer, sizeof(buffer), &size));
  BiosBooleanItemW item;
  ASSERT_TRUE(item.Init(buffer, size));
  EXPECT_EQ(item.GetName(), L"virtual item");
}

#endif

}  // namespace
