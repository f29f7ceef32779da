// FAN's entry table against the ACPI service stand-in: what each entry sends (the service's
// journal), what it gives back, and how it behaves without the service or with a service that
// answers more than the buffer holds.
#include <gtest/gtest.h>

#include <cstring>

#include "acpi_service_testing.h"
#include "board/AcpiEntryTable.h"
#include "board/LateBinding.h"
#include "temp_machine.h"

namespace {

using acpi_testing::JournalOf;
using acpi_testing::ReadAcpiJournal;
using nlohmann::json;
using plat::testing::TempMachine;

json Machine(json acpi = json::object()) {
  json items = {{{"id", 0x05060001}, {"name", "Ratio"}, {"value", 7}, {"entries", 20}},
                {{"id", 0x050D0002},
                 {"name", "Block"},
                 {"buffers", {{"0", "01020304"}, {"1", std::string(600, 'a')}}}}};
  return {{"bios", {{"groups", {{{"group", 5}, {"items", items}}}}}}, {"acpi", acpi}};
}

class AcpiEntryTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK, not S_FALSE, shows that COM was not yet initialized on this thread, so a test that
    // leaves COM unbalanced makes the next one fail here.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(LoadAcpiTable(), 1);
  }
  void TearDown() override { CoUninitialize(); }
  const AcpiEntryTable& table = GetAcpiEntryTable();
};

TEST_F(AcpiEntryTableTest, WithoutTheServiceEveryEntryFailsAndTouchesNothing) {
  TempMachine machine(Machine());
  EXPECT_EQ(InitAcpi(), 0);
  // Recognizable starting values, so that a write by a failing entry would show in the checks
  // below.
  DWORD value = 99, size = 8, method = 1;
  BYTE buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(table.AcpiGetItem(0x05060001, &value));
  EXPECT_FALSE(table.AcpiGetItemEx(1, 2, &value));
  EXPECT_FALSE(table.AcpiSetItem(0x05060001, 1, 1));
  EXPECT_FALSE(table.AcpiGetItemBuffer(0x050D0002, 0, buffer, &size));
  EXPECT_FALSE(table.AcpiSetItemBuffer(0x050D0002, 0, buffer, &size));
  EXPECT_FALSE(table.AcpiMbif(buffer, &size));
  EXPECT_FALSE(table.AcpiCallMethod(&method, buffer, &size));
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_FALSE(table.AcpiGGrp(5, buffer, &size));
  // The group request mark 0xE1 is not written either, because the service object is created
  // before the buffer is touched.
  EXPECT_EQ(buffer[0], 1);
}

TEST_F(AcpiEntryTableTest, EntriesCallTheServiceWithTheirArgumentsInOrder) {
  TempMachine machine(Machine({{"boardInfo", {1, "KV-BOARD", 2}}}));
  acpi_testing::RegisterAcpiService();
  EXPECT_EQ(InitAcpi(), 1);
  DWORD value = 0;
  ASSERT_TRUE(table.AcpiGetItem(0x05060001, &value));
  EXPECT_EQ(value, 7u);
  ASSERT_TRUE(table.AcpiSetItem(0x05060001, 9, 5));
  ASSERT_TRUE(table.AcpiGetItemEx(0x05060001, 3, &value));
  EXPECT_EQ(value, 9u);

  BYTE buffer[4096] = {};
  DWORD size = sizeof(buffer);
  ASSERT_TRUE(table.AcpiGGrp(5, buffer, &size));
  // An 8-byte head and two number arguments of 12 bytes each, 32 bytes in all.
  EXPECT_EQ(size, 8u + 2 * 12);
  EXPECT_EQ(buffer[4], 2);  // two items

  size = sizeof(buffer);
  ASSERT_TRUE(table.AcpiMbif(buffer, &size));
  // The text is the second argument: 8 bytes of record head, 12 for the number before it, and 4
  // for its own type and length. Comparing 9 bytes includes the NUL.
  EXPECT_EQ(memcmp(buffer + 8 + 12 + 4, "KV-BOARD", 9), 0);

  auto journal = ReadAcpiJournal();
  std::vector<std::string> methods;
  for (const json& line : journal)
    methods.push_back(line["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"iAcpiInit", "iAcpiGetItem", "iAcpiSetItem",
                                               "iAcpiGetItemEx", "iAcpiGGrp", "iAcpiMbif"}));
  EXPECT_EQ(journal[1]["args"], json::array({0x05060001, 0}));
  EXPECT_EQ(journal[2]["args"], json::array({0x05060001, 9, 5}));  // the flag as given
  // The 7 is what value still held from the first read: the entry sends the variable's content
  // along before the answer 9 replaces it.
  EXPECT_EQ(journal[3]["args"], json::array({0x05060001, 3, 7}));
  // 225 is 0xE1, the group request mark, which replaced the zero in the first byte.
  EXPECT_EQ(journal[4]["args"], json::parse(R"([5, {"bytes": 4096, "byte0": 225}, 4096])"));
}

TEST_F(AcpiEntryTableTest, AnswersNeverRunPastTheCallersBuffer) {
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  // The item's 300-byte block into a 64-byte buffer: 64 bytes arrive, the guard stays.
  BYTE buffer[80];
  // The 16 bytes beyond the stated size of 64 act as the guard: 0xEE there means nothing was
  // written past the limit.
  memset(buffer, 0xEE, sizeof(buffer));
  DWORD size = 64;
  ASSERT_TRUE(table.AcpiGetItemBuffer(0x050D0002, 1, buffer, &size));
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(buffer[63], 0xAA);
  EXPECT_EQ(buffer[64], 0xEE);

  // A service that reports more than it answered: only the bytes its array holds arrive.
  machine.WriteDescription(Machine({{"overstateSize", 1000}}));
  // Filled again because the first answer left 0xAA in the bytes that are checked next.
  memset(buffer, 0xEE, sizeof(buffer));
  size = 64;
  ASSERT_TRUE(table.AcpiGetItemBuffer(0x050D0002, 0, buffer, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(buffer[4], 0xEE);
}

TEST_F(AcpiEntryTableTest, AFailingMethodLeavesTheRequestInTheBuffer) {
  TempMachine machine(Machine({{"failMethods", {"iAcpiGGrp"}}}));
  acpi_testing::RegisterAcpiService();
  BYTE buffer[16] = {0, 9, 9, 9};
  DWORD size = sizeof(buffer);
  EXPECT_FALSE(table.AcpiGGrp(5, buffer, &size));
  // The mark is set in the caller's own buffer before the call, so it remains after a failure,
  // while the following bytes come back unchanged.
  EXPECT_EQ(buffer[0], 0xE1);
  EXPECT_EQ(buffer[1], 9);
  // 0x80004005 is E_FAIL: the call did reach the service and failed there, unlike a call that
  // finds no service.
  EXPECT_EQ(JournalOf(ReadAcpiJournal(), "iAcpiGGrp")[0]["hr"], 0x80004005u);
  DWORD method = 12345;
  size = sizeof(buffer);
  EXPECT_FALSE(table.AcpiCallMethod(&method, buffer, &size));  // no such method
}

TEST_F(AcpiEntryTableTest, AThreadWithoutComReachesNothing) {
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  // The service stays registered, so the missing COM initialization is the one reason for the
  // failure below.
  CoUninitialize();
  DWORD value = 5;
  EXPECT_FALSE(table.AcpiGetItem(0x05060001, &value));
  EXPECT_EQ(value, 5u);
  // Restores the initialization that TearDown will undo.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

TEST(LateBinding, NullObjectAndDebugPrint) {
  TempMachine machine;
  // The null object is rejected before the name is looked up, so a null result pointer does no
  // harm here.
  EXPECT_EQ(InvokeByName(DISPATCH_METHOD, nullptr, nullptr, L"x", 0), E_FAIL);
  // The blanks, line feed and tab at the end are replaced by one CR LF.
  DebugPrint("value %d %s  \n\t", 42, "ok");
  EXPECT_EQ(machine.ReadFile("debug.log"), "value 42 ok\r\n");
}

}  // namespace
