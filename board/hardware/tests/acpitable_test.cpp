/*
 * Exercises KvioDriverClient on a simulated machine whose registers, PCI devices and memory come
 * from a JSON description. A test builds its TempMachine first, places KvIO2.dll there when the
 * library should exist, and then loads the client. Results are checked through the returned values
 * and, where the traffic itself matters, through the journal of driver operations.
 */
#include <gtest/gtest.h>

#include "board/Acpitable.h"
#include "hardware_test_support.h"

namespace {

using hardware_test::InstallKvio2;
using hardware_test::KvioJournal;

constexpr wchar_t kDriverPath[] = L"C:\\Windows\\System32\\KvIO2.dll";

TEST(KvioDriverClientTest, MissingLibraryLoadsNothingAndEveryWrapperAnswersZero) {
  plat::testing::TempMachine machine;
  KvioDriverClient driver(kDriverPath);
  EXPECT_FALSE(driver.Load());
  // Starts nonzero, so the buffer does not look like a zero answer before the call; the test
  // checks the return value, not the contents.
  DWORD data[2] = {7, 7};
  EXPECT_EQ(driver.ReadMsr(0xCE, data), 0);
  EXPECT_EQ(driver.ReadMsr64(0xCE), 0u);
  EXPECT_EQ(driver.WriteMsr(0xCE, 1, 2), 0);
  EXPECT_EQ(driver.InPortD(0xCFC), 0u);
  EXPECT_EQ(driver.ReadPciConfig(1, 0, 2, 2), 0u);
  EXPECT_EQ(driver.MapMem(0xF0000, 16), nullptr);
}

TEST(KvioDriverClientTest, FailedOpenIsNeverReportedAsSuccessAndIsTriedAgain) {
  plat::testing::TempMachine machine(nlohmann::json{{"hardware", {{"ioDriver", false}}}});
  InstallKvio2(machine);
  KvioDriverClient driver(kDriverPath);
  EXPECT_FALSE(driver.Load());
  EXPECT_FALSE(driver.Load());
  // The same client object goes on, so this shows that an earlier failure is not remembered.
  machine.WriteDescription(nlohmann::json{{"hardware", {{"ioDriver", true}}}});
  EXPECT_TRUE(driver.Load());
  // Two failed loads and the successful one each reached the driver and left an entry.
  EXPECT_EQ(KvioJournal(machine, "open").size(), 3u);
}

TEST(KvioDriverClientTest, PciConfigurationThroughMechanismOne) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"hardware", {{"pci", {{"01:00.2", "22 10 B1 43 06 04 10 00"}}}}}});
  InstallKvio2(machine);
  KvioDriverClient driver(kDriverPath);
  ASSERT_TRUE(driver.Load());
  // Offset 2 covers the bytes B1 43, which read as 0x43B1 in little-endian order; the mask keeps
  // just those 16 bits.
  EXPECT_EQ(driver.ReadPciConfig(1, 0, 2, 2) & 0xFFFF, 0x43B1u);
  // The last argument counts dwords here, not bytes: index 1 is offset 4, where 06 04 10 00 reads
  // as 0x00100406.
  EXPECT_EQ(driver.ReadPciConfigDword(1, 0, 2, 1), 0x00100406u);
  EXPECT_EQ(driver.ReadPciConfigDword(2, 0, 0, 0), 0xFFFFFFFFu);  // no device there
  auto writes = KvioJournal(machine, "out");
  ASSERT_GE(writes.size(), 1u);
  EXPECT_EQ(writes[0]["port"], "0xCF8");
  // Bit 31 enables the access, bus 1 sits at bit 16 and function 2 at bit 8. The low byte is 0
  // although offset 2 was asked for, because the address port selects whole dwords.
  EXPECT_EQ(writes[0]["value"], "0x80010200");
}

TEST(KvioDriverClientTest, RegistersBelongToTheProcessorTheThreadRunsOn) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"cpu", {{"logicalProcessors", 8}}},
                     {"hardware",
                      {{"msr", {{"0xCE", "0x0000080000000000"}}},
                       {"cpuMsr", {{"3", {{"0xCE", "0x0000090000000000"}}}}},
                       {"cmos", {{"0x65", 4}, {"0x66", 40}}}}}});
  InstallKvio2(machine);
  KvioDriverClient driver(kDriverPath);
  ASSERT_TRUE(driver.Load());
  EXPECT_EQ(driver.ReadMsr64(0xCE) >> 40 & 0xFF, 0x08u);
  // Mask bit 3 moves this thread to processor 3, which has its own value for 0xCE in cpuMsr; the
  // read before it got the common value, 0x08 in bits 40 to 47.
  ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1u << 3), 0u);
  EXPECT_EQ(driver.ReadMsr64(0xCE) >> 40 & 0xFF, 0x09u);
  EXPECT_EQ(driver.WriteMsr(0x1AD, 0x2D2D2D2D, 0x2B2B2B2B), 1);
  // WriteMsr takes the low half first, so 0x2D2D2D2D lands in bits 0 to 31 and 0x2B2B2B2B in bits
  // 32 to 63.
  EXPECT_EQ(driver.ReadMsr64(0x1AD), 0x2B2B2B2B2D2D2D2Dull);
  DWORD missing[2] = {0, 0};
  EXPECT_EQ(driver.ReadMsr(0x1AE, missing), 0);  // the processor has no such register
  // CMOS access takes two steps: port 0x70 selects the cell, then port 0x71 transfers its value.
  driver.OutPortB(0x70, 0x65);
  EXPECT_EQ(driver.InPortB(0x71), 4);
  EXPECT_EQ(KvioJournal(machine, "wrmsr").back()["cpu"], 3);
}

TEST(KvioDriverClientTest, MailboxAnswersAfterItsBusyReads) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"hardware",
                      {{"msr", {{"0x150", 0}}},
                       {"mailbox", {{"busyReads", 1}, {"ratioLimits", {45, 45, 43, 43}}}}}}});
  InstallKvio2(machine);
  KvioDriverClient driver(kDriverPath);
  ASSERT_TRUE(driver.Load());
  // Command 0x1C (ratio limit of one core), parameter 2 x core 3.
  EXPECT_EQ(driver.WriteMsr(0x150, 0, 0x8000061C), 1);
  // With busyReads at 1, the first read still shows bit 63 set and the second carries the answer,
  // so the number of reads up to here matters.
  EXPECT_NE(driver.ReadMsr64(0x150) & (1ull << 63), 0u);
  UINT64 reply = driver.ReadMsr64(0x150);
  EXPECT_EQ(reply & (1ull << 63), 0u);
  // Core 3 is the last entry of ratioLimits, counted from 0, hence 43.
  EXPECT_EQ(reply & 0xFF, 43u);
  auto commands = KvioJournal(machine, "mailbox");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["command"], "0x1C");
  EXPECT_EQ(commands[0]["parameter"], 6);
}

TEST(KvioDriverClientTest, MemoryWindowsAreCopiesOfTheDescribedRegionsOnly) {
  plat::testing::TempMachine machine(nlohmann::json{{"smbios", {{"boardProduct", "B"}}}});
  InstallKvio2(machine);
  KvioDriverClient driver(kDriverPath);
  ASSERT_TRUE(driver.Load());
  EXPECT_EQ(driver.MapMem(0x1000, 16), nullptr);        // nothing mapped there
  // 0xF0000 + 0x10001 ends one byte beyond 0x100000.
  EXPECT_EQ(driver.MapMem(0xF0000, 0x10001), nullptr);  // runs past the BIOS area
  PVOID area = driver.MapMem(0xF0000, 0xFFFE);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::memcmp(static_cast<BYTE*>(area) + 0x5B40, "_SM_", 4), 0);
  EXPECT_TRUE(driver.UnmapMem(area));
  // The first call gave the window up, so the same pointer is no longer known.
  EXPECT_FALSE(driver.UnmapMem(area));
}

}  // namespace
