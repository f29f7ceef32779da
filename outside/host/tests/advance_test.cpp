#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plat/clock.h"
#include "run_program.h"
#include "temp_machine.h"
#include "zhfhost/host.h"

namespace {

TEST(HostAdvance, MovesTheMachineClockForEveryProcess) {
  plat::testing::TempMachine machine;
  // The console program moves the clock of the machine it is given, and this process sees it.
  ASSERT_EQ(
      plat::testing::RunProgram({ZHFHOST_PATH, "--machine", machine.root(), "--advance", "7d1h"})
          .status,
      0);
  EXPECT_EQ(plat::MachineClockAdvance(), (7 * 24 + 1) * 3'600'000ull);

  std::vector<std::wstring> printed;
  auto keep = [&](const std::wstring& line) { printed.push_back(line); };
  EXPECT_EQ(zhfhost::RunCommandLine({L"--advance", L"10m", L"--advance", L"30s"}, keep), 0);
  EXPECT_EQ(plat::MachineClockAdvance(), (7 * 24 + 1) * 3'600'000ull + 630'000);
  EXPECT_EQ(printed, (std::vector<std::wstring>{L"advance 10m", L"advance 30s"}));

  // A bad duration stops the command line before anything moves.
  for (const wchar_t* bad : {L"10", L"1m1h", L"soon"}) {
    EXPECT_EQ(zhfhost::RunCommandLine({L"--advance", L"1h", L"--advance", bad}, keep), 2) << bad;
  }
  EXPECT_EQ(zhfhost::RunCommandLine({L"--advance"}, keep), 2);
  EXPECT_EQ(plat::MachineClockAdvance(), (7 * 24 + 1) * 3'600'000ull + 630'000);
}

}  // namespace
