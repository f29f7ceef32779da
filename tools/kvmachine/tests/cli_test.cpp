#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "machine_scope.h"
#include "run_kvmachine.h"
#include "scratch_folder.h"
#include "win32.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RunKvmachine;
using testing::ScratchFolder;

TEST(KvmachineProgramTest, BadCommandLinesShowTheUsageAndExitWithTwo) {
  // The cases cover no command at all, an unknown command, too few and too many folders, an option
  // without its value, options given to the wrong command, and a value given to a plain switch.
  const std::vector<std::vector<std::string>> lines = {{},
                                                       {"format", "root"},
                                                       {"init"},
                                                       {"init", "a", "b"},
                                                       {"init", "root", "--from"},
                                                       {"init", "root", "--build", "x"},
                                                       {"install", "root", "--force"},
                                                       {"init", "root", "--force=yes"}};
  for (const auto& line : lines) {
    testing::ProgramRun run = RunKvmachine(line);
    // The output is attached to the check because status 2 alone does not tell which of the lines
    // failed.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("usage:"));
  }
}

TEST(KvmachineProgramTest, HelpAnywhereShowsTheUsageOnStandardOutput) {
  // The first element spells out its type because a braced list of braced lists gives the compiler
  // nothing to deduce the element type from; the other two then convert to it.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"--help"}, {"init", "--help"}, {"install", "root", "--help"}}) {
    testing::ProgramRun run = RunKvmachine(line);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr("usage:"));
    // The program's name and a colon open its error messages, so their absence shows that help is
    // not reported as a failure.
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("kvmachine: ")));
  }
  ScratchFolder scratch;
  // A well-formed command on a missing folder is a failure of the work, hence 1 and not 2, and the
  // message names the folder.
  testing::ProgramRun show = RunKvmachine({"show", scratch.Path("absent")});
  EXPECT_EQ(show.status, 1);
  EXPECT_THAT(show.output, HasSubstr("kvmachine: " + scratch.Path("absent") + ": no machine root"));
}

// Mistakes that a person makes are named as what they are, with the exit status of their kind.
TEST(KvmachineProgramTest, AMistakeIsNamedAsWhatItIs) {
  ScratchFolder scratch;
  scratch.Write("a/machine.json", R"({"extends": "../b", "cpu": {"cores": 2}})");
  scratch.Write("b/machine.json", R"({"extends": "../a"})");
  struct Case {
    std::vector<std::string> line;
    int status;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, {"kvmachine: unknown option \"--bogus\"", "usage:"}},
      {{"--bogus=1", "--force"}, 2, {"unknown option \"--bogus\""}},
      {{"--force"}, 2, {"no command given"}},
      {{"init", scratch.Path("root"), "--from", scratch.Path("a")},
       1,
       {"descriptions extend each other in a cycle: " + scratch.Path("a/machine.json") + " -> " +
        scratch.Path("b/machine.json") + " -> " + scratch.Path("a/machine.json")}},
  };
  for (const Case& c : cases) {
    testing::ProgramRun run = RunKvmachine(c.line);
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& part : c.said)
      EXPECT_THAT(run.output, HasSubstr(part)) << c.line[0];
    EXPECT_FALSE(fs::exists(scratch.Path("root")));
  }
}

TEST(KvmachineProgramTest, ACapturedDescriptionLaysOutAMachine) {
  ScratchFolder scratch;
  testing::ProgramRun capture = RunKvmachine({"capture", scratch.Path("captured.json")});
  ASSERT_EQ(capture.status, 0) << capture.output;
  testing::ProgramRun init =
      RunKvmachine({"init", scratch.Path("root"), "--from", scratch.Path("captured.json")});
  EXPECT_EQ(init.status, 0) << init.output;
}

// The demo description lays out and installs as `make demo` does it.
TEST(KvmachineProgramTest, TheDemoMachineLaysOutAndTakesAnInstall) {
  ScratchFolder scratch;
  const std::string root = scratch.Path("demo");
  testing::ProgramRun init =
      RunKvmachine({"init", root, "--from", KVMACHINE_SOURCE_DIR "/machines/demo"});
  ASSERT_EQ(init.status, 0) << init.output;
  testing::ProgramRun again =
      RunKvmachine({"init", root, "--from", KVMACHINE_SOURCE_DIR "/machines/demo"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.output, HasSubstr("--force"));
  ASSERT_EQ(RunKvmachine({"init", root, "--from", KVMACHINE_SOURCE_DIR "/machines/demo", "--force"})
                .status,
            0);

  scratch.Write("build/landing/PanelHwInfo.dll", "built");
  // The built-in table names every file; a build folder without one of them is refused.
  testing::ProgramRun refused = RunKvmachine({"install", root, "--build", scratch.Path("build")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, HasSubstr("BoardDesk.dll"));
  scratch.Write("table.json", R"({"entries": [{"file": "PanelHwInfo.dll", "kind": "deliverable",
      "to": "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\PanelHwInfo.dll"}]})");
  testing::ProgramRun install = RunKvmachine(
      {"install", root, "--build", scratch.Path("build"), "--table", scratch.Path("table.json")});
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_THAT(install.output, HasSubstr("installed PanelHwInfo.dll"));
  EXPECT_TRUE(fs::exists(root + "/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/"
                                "PanelHwInfo.dll"));

  MachineScope scope(root);
  wchar_t path[260] = {};
  DWORD size = sizeof(path);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\KovoFanService",
                         L"Path", RRF_RT_REG_SZ, nullptr, path, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(path), L"C:\\Program Files (x86)\\KOVO\\KovoFanService\\");
}

}  // namespace
}  // namespace kvmachine
