// BoardDesk's starts and loads run the file whose signer they checked: a file put in its place
// right after that check (by the frame's hook for tests) is neither started nor loaded. This runs
// BoardDesk's code in the test program itself, so that the hook is the one that code calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ProcessUtilities.h"
#include "SignedLibrary.h"
#include "boarddesk_machine.h"
#include "frame/signer_checked_file.h"
#include "plat/text.h"
#include "temp_machine.h"

namespace {

// BoardDesk's record is set up while its code loads, and reads its machine then: this program
// loads that code, so a machine is there before it, as one is around the installed plug-in.
struct MachineAtLoad {
  plat::testing::TempMachine machine;
};
MachineAtLoad machineAtLoad __attribute__((init_priority(101)));

using boarddesk_testing::BoardDeskMachine;
using boarddesk_testing::kPluginFolder;

const std::wstring kSetup = std::wstring(kPluginFolder) + L"\\SetupKovoServices.exe";
const std::wstring kPanelHwInfo = std::wstring(kPluginFolder) + L"\\PanelHwInfo.dll";

class CheckedStartTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSignerCheckedFileHookForTesting(nullptr); }

  // Replaces `path` by an unsigned copy the moment its check through the open file passed.
  void ReplaceRightAfterItsCheck(const std::wstring& path) {
    SetSignerCheckedFileHookForTesting([this, path](const std::wstring& checked) {
      if (checked != path)
        return;
      machine.StripSignature(path);
      ++replaced;
    });
  }
  size_t SetupRuns() const {
    size_t runs = 0;
    for (const auto& entry : machine.Journal("programs"))
      runs += entry.value("program", "") == "SetupKovoServices.exe";
    return runs;
  }

  BoardDeskMachine machine;
  int replaced = 0;
};

TEST_F(CheckedStartTest, AProgramReplacedAfterItsCheckIsNeverStarted) {
  const struct {
    const char* name;
    std::function<bool()> start;
  } kStarts[] = {
      {"run and wait",
       [] {
         uint32_t code = 99;
         return boarddesk::RunProgramAndWait(kSetup.c_str(), nullptr, &code) && code == 0;
       }},
      {"launch", [] { return boarddesk::LaunchProgram(kSetup.c_str(), nullptr); }},
      {"start in a folder",
       [] {
         PROCESS_INFORMATION process{};
         if (!boarddesk::StartCheckedProgram(kSetup, nullptr, kPluginFolder, &process))
           return false;
         WaitForSingleObject(process.hProcess, INFINITE);
         CloseHandle(process.hThread);
         CloseHandle(process.hProcess);
         return true;
       }},
  };
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.name);
    // Signed anew (each case strips it): unhooked, the start runs the signed program.
    machine.SignAs(kSetup, "Kovobyn Computer Inc.");
    const size_t before = SetupRuns();
    ASSERT_TRUE(start.start());
    // A launched program is not waited for: wait for its line.
    ASSERT_TRUE(machine.WaitForJournal("programs", before + 1, 10))
        << "the signed program did not run";
    ASSERT_EQ(SetupRuns(), before + 1);
    machine.SignAs(kSetup, "Kovobyn Computer Inc.");
    ReplaceRightAfterItsCheck(kSetup);
    replaced = 0;
    EXPECT_FALSE(start.start());
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(SetupRuns(), before + 1) << "the replacement ran";
    SetSignerCheckedFileHookForTesting(nullptr);
  }
}

TEST_F(CheckedStartTest, ALibraryReplacedAfterItsCheckIsNeverLoaded) {
  {
    boarddesk::SignedLibrary signedCopy(kPanelHwInfo);
    ASSERT_TRUE(signedCopy.loaded());
  }
  ReplaceRightAfterItsCheck(kPanelHwInfo);
  boarddesk::SignedLibrary replaced(kPanelHwInfo);
  EXPECT_EQ(this->replaced, 1);
  EXPECT_FALSE(replaced.loaded());
  EXPECT_EQ(GetModuleHandleW(kPanelHwInfo.c_str()), nullptr);
}

}  // namespace
