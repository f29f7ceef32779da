/*
 * Covers setting thread affinity with and without the helper process, and the splitting of paths.
 * The number of processors in the machine description picks the route: below 16 no bridge is
 * sought, otherwise the constructor finds or starts one and throws when it cannot. Requests are
 * verified through the journal the bridge writes, and their effect through the thread's resulting
 * mask. The fixture runs these cases as a 32-bit process.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "board/WinPipe.h"
#include "hardware_test_support.h"
#include "plat/processors.h"

namespace {

// The same folder twice: here relative to the machine's root for placing files, below as the
// Windows path given to the constructor.
constexpr char kBridgeFolder[] = "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk";
constexpr wchar_t kBridgeWindowsFolder[] =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\";

nlohmann::json Machine(int processors) {
  return {{"cpu", {{"vendor", "GenuineIntel"}, {"logicalProcessors", processors}}}};
}

std::vector<nlohmann::json> BridgeJournal(const plat::testing::TempMachine& machine) {
  return hardware_test::Journal(machine, "hardware/affinity-bridge.jsonl");
}

// Renders value as the request carries it, lowest byte first: 0x100000 in 8 bytes gives
// "0000100000000000".
std::string LittleEndianHex(uint64_t value, int bytes) {
  std::string out;
  char digits[3];
  for (int i = 0; i < bytes; ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned>(value >> (8 * i) & 0xFF));
    out += digits;
  }
  return out;
}

class AffinityBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetProcessIs32Bit(true); }
  // Puts the setting back so that it does not carry over into the next test.
  void TearDown() override { plat::SetProcessIs32Bit(false); }
};

TEST_F(AffinityBridgeTest, SmallMachineSetsTheMaskDirectlyWithoutBridge) {
  plat::testing::TempMachine machine(Machine(8));
  hardware_test::Place(machine, AFFINITY_BRIDGE_PATH, kBridgeFolder, "AffinityBridgeX64.exe");
  SetThreadAffinityMaskEx affinity(kBridgeWindowsFolder);
  EXPECT_FALSE(affinity.HasBridge());
  // The direct route returns the previous mask, here all 8 processors (0xFF), rather than the new
  // one.
  EXPECT_EQ(affinity.SetAffinity(3, 0x8), 0xFFu);
  EXPECT_EQ(plat::ThreadAffinityMask(GetCurrentThreadId()), 0x8u);
  EXPECT_TRUE(BridgeJournal(machine).empty());
}

TEST_F(AffinityBridgeTest, LargeMachineStartsTheBridgeAndSendsOneRecordPerCall) {
  plat::testing::TempMachine machine(Machine(32));
  hardware_test::Place(machine, AFFINITY_BRIDGE_PATH, kBridgeFolder, "AffinityBridgeX64.exe");
  SetThreadAffinityMaskEx affinity(kBridgeWindowsFolder);
  ASSERT_TRUE(affinity.HasBridge());
  // Index 20 goes through the bridge, which returns the requested mask on success, unlike the
  // direct route with its previous mask.
  EXPECT_EQ(affinity.SetAffinity(20, 1ull << 20), 1ull << 20);
  EXPECT_EQ(plat::ThreadAffinityMask(GetCurrentThreadId()), 1ull << 20);
  EXPECT_EQ(plat::CurrentMachineProcessor(), 20u);
  auto requests = BridgeJournal(machine);
  ASSERT_EQ(requests.size(), 1u);
  // The record has 24 bytes: the command 0x80000001 in four bytes, four zero bytes, the thread id
  // in eight and the mask in eight. In this layer the id stands in the place of a duplicated
  // handle.
  EXPECT_EQ(requests[0]["request"], "0100008000000000" + LittleEndianHex(GetCurrentThreadId(), 8) +
                                        LittleEndianHex(1ull << 20, 8));
  EXPECT_TRUE(requests[0]["ok"].get<bool>());
  // Below the 16th processor the thread sets its own mask.
  EXPECT_EQ(affinity.SetAffinity(2, 1ull << 2), 1ull << 20);
  // The call before returned the mask set through the bridge and sent no request, so the count
  // stays at one.
  EXPECT_EQ(BridgeJournal(machine).size(), 1u);
}

TEST_F(AffinityBridgeTest, MissingBridgeIsReportedAsTheSystemDoes) {
  plat::testing::TempMachine machine(Machine(32));
  EXPECT_THROW(
      {
        try {
          SetThreadAffinityMaskEx affinity(kBridgeWindowsFolder);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Unable to dispatch AffinityBridgeX64.exe");
          // Passed on so that the surrounding EXPECT_THROW sees the exception after its text is
          // checked.
          throw;
        }
      },
      std::runtime_error);
  std::ifstream boxes(machine.Path("ui/messageboxes.log"));
  std::string text((std::istreambuf_iterator<char>(boxes)), std::istreambuf_iterator<char>());
  // Code 2 is ERROR_FILE_NOT_FOUND; StartProcess shows the box before the constructor throws.
  EXPECT_NE(text.find("Error\tCreateProcess failed (2)."), std::string::npos) << text;
}

TEST_F(AffinityBridgeTest, SameNamedProgramElsewhereIsNotTrusted) {
  plat::testing::TempMachine machine(Machine(32));
  hardware_test::Place(machine, AFFINITY_BRIDGE_PATH, "drive_c/Users/Public",
                       "AffinityBridgeX64.exe");
  HANDLE impostor = StartProcess(L"C:\\Users\\Public\\AffinityBridgeX64.exe", L"", false, false, 0);
  ASSERT_NE(impostor, nullptr);
  // Waits until the other program serves the pipe, so that a bridge pipe exists during the check
  // below. The inner assertion stops the loop if that program exits instead.
  while (!WaitNamedPipeW(L"\\\\.\\pipe\\KOVO SETTHREADAFFINITYMASK", 0))
    ASSERT_EQ(WaitForSingleObject(impostor, 1), static_cast<DWORD>(WAIT_TIMEOUT));
  // The expected bridge is missing; the running one lies in another folder and is not used.
  EXPECT_THROW(SetThreadAffinityMaskEx affinity(kBridgeWindowsFolder), std::runtime_error);
  // Shows that no request reached the running program, although it serves the expected pipe name.
  EXPECT_TRUE(BridgeJournal(machine).empty());
  TerminateProcess(impostor, 0);
  WaitForSingleObject(impostor, INFINITE);
  CloseHandle(impostor);
}

TEST(GetDirectoryPartTest, UpToAndIncludingTheLastBackslash) {
  EXPECT_EQ(GetDirectoryPart(L"C:\\a\\b\\FanModeRunner.exe"), L"C:\\a\\b\\");
  // With no backslash the folder part is empty, which StartProcess takes as a reason to pass no
  // working folder.
  EXPECT_EQ(GetDirectoryPart(L"FanModeRunner.exe"), L"");
}

}  // namespace
