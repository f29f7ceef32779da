#include <gtest/gtest.h>

#include <thread>

#include "plat/processors.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

class ProcessorsTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::SetProcessIs32Bit(false); }
  plat::testing::TempMachine machine_{nlohmann::json{{"cpu", {{"logicalProcessors", 48}}}}};
};

TEST_F(ProcessorsTest, ThirtyTwoBitProcessSeesAtMostThirtyTwo) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, 48u);
  plat::SetProcessIs32Bit(true);
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, 32u);
  EXPECT_EQ(info.dwActiveProcessorMask, 0xFFFFFFFFu);
  GetNativeSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, 48u);
  EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 48u);
  // A 32-bit process cannot name processor 40.
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 1ull << 40), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessorsTest, MaskIsPerThreadAndReturnsThePrevious) {
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0x10), plat::MachineProcessorMask());
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 1ull << 47), 0x10u);
  EXPECT_EQ(plat::CurrentMachineProcessor(), 47u);
  const DWORD_PTR invalid[] = {0, 1ull << 48};
  for (DWORD_PTR mask : invalid)
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), mask), 0u);
  uint32_t other = 0;
  std::thread([&other] { other = plat::CurrentMachineProcessor(); }).join();
  EXPECT_EQ(other, 0u);  // a new thread may run anywhere: the lowest processor
}

TEST_F(ProcessorsTest, OpenThreadSetsAnotherThreadsMask) {
  DWORD self = GetCurrentThreadId();
  DWORD_PTR previous = 0;
  std::thread([&] {
    HANDLE thread = OpenThread(THREAD_SET_INFORMATION, FALSE, self);
    ASSERT_NE(thread, nullptr);
    previous = SetThreadAffinityMask(thread, 1ull << 33);
    CloseHandle(thread);
  }).join();
  EXPECT_EQ(previous, plat::MachineProcessorMask());
  EXPECT_EQ(plat::CurrentMachineProcessor(), 33u);
  EXPECT_EQ(OpenThread(THREAD_SET_INFORMATION, FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(SetThreadAffinityMask(reinterpret_cast<HANDLE>(0x1234), 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
