#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_index.h"
#include "description.h"
#include "failure.h"
#include "hive_check.h"
#include "install.h"
#include "install_table.h"
#include "layout.h"
#include "scratch_folder.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::ScratchFolder;

class InstallTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly laid out empty machine, since an install refuses a folder that
  // is not a root. The output of the layout is of no interest here.
  void SetUp() override {
    std::ostringstream ignored;
    InitMachineRoot({root_, false}, EmptyMachinePlan(), ignored);
  }

  ScratchFolder scratch_;
  const std::string build_ = scratch_.Path("build");
  // A demo machine lives inside the build folder, as `make demo` lays it out.
  const std::string root_ = scratch_.Path("build/demo-machine");
};

TEST_F(InstallTest, CopiesBuiltFilesToTheirPlaces) {
  scratch_.Write("build/boarddesk/BoardDesk.dll", "built plug-in");
  scratch_.Write("build/outside/Helper.dll", "built stand-in");
  std::vector<InstallEntry> table = ParseInstallTable(R"({"entries": [
      {"file": "BoardDesk.dll", "kind": "deliverable",
       "to": "C:\\PROGRAM FILES\\KOVO\\BoardDesk\\BoardDesk.dll"},
      {"file": "Helper.dll", "kind": "stand-in", "to": "C:\\Windows\\System32\\Helper.dll"}]})",
                                                      "table");
  std::ostringstream out;
  InstallResult result = InstallIntoMachine(root_, build_, table, out);

  // The existing "Program Files" is matched without regard to letter case, as Windows does.
  EXPECT_EQ(ReadFile(root_ + "/drive_c/Program Files/KOVO/BoardDesk/BoardDesk.dll"),
            "built plug-in");
  EXPECT_EQ(ReadFile(root_ + "/drive_c/Windows/System32/Helper.dll"), "built stand-in");
  ASSERT_EQ(result.installed.size(), 2u);
  EXPECT_THAT(out.str(), HasSubstr("install: 2 installed"));

  // A second install replaces the copy with the newer build.
  scratch_.Write("build/boarddesk/BoardDesk.dll", "rebuilt plug-in");
  InstallIntoMachine(root_, build_, table, out);
  EXPECT_EQ(ReadFile(root_ + "/drive_c/Program Files/KOVO/BoardDesk/BoardDesk.dll"),
            "rebuilt plug-in");
}

// Scripts read what an install did from its summary, not from the log.
TEST_F(InstallTest, TheSummaryNamesTheInstalledFilesTheRegisteredClassesAndTheUser) {
  scratch_.Write("build/outside/KovoFanControlService.dll", "built service");
  std::vector<InstallEntry> table = ParseInstallTable(R"({"entries": [
      {"file": "KovoFanControlService.dll", "kind": "stand-in",
       "to": "C:\\Program Files (x86)\\KOVO\\KovoFanService\\KovoFanControlService.dll"}]})",
                                                      "table");
  std::ostringstream log;
  InstallResult result = InstallIntoMachine(root_, build_, table, log);
  std::ostringstream summary;
  WriteInstallSummary(root_, result, summary);
  const nlohmann::json expected = {
      {"root", root_},
      {"user", "User"},
      {"installed",
       {{{"file", "KovoFanControlService.dll"},
         {"kind", "stand-in"},
         {"to", "C:\\Program Files (x86)\\KOVO\\KovoFanService\\KovoFanControlService.dll"}}}},
      {"registered", {"KovoFanControlService.FanControlManager"}}};
  EXPECT_EQ(nlohmann::json::parse(summary.str()), expected);
}

// A table entry that the build lacks is an error that names it, and nothing is copied: a machine
// with some files of the table would run a road half-installed.
TEST_F(InstallTest, RefusesATableEntryThatIsNotBuiltAndCopiesNothing) {
  scratch_.Write("build/boarddesk/BoardDesk.dll", "built plug-in");
  // Only a copy installed in a machine root earlier: not a built file.
  scratch_.Write("build/demo-machine/drive_c/Old/Stale.dll", "installed copy");
  std::vector<InstallEntry> table = ParseInstallTable(R"({"entries": [
      {"file": "BoardDesk.dll", "kind": "deliverable",
       "to": "C:\\Program Files\\KOVO\\BoardDesk\\BoardDesk.dll"},
      {"file": "Missing.dll", "kind": "stand-in", "to": "C:\\Windows\\System32\\Missing.dll"},
      {"file": "Stale.dll", "kind": "stand-in", "to": "C:\\Windows\\System32\\Stale.dll"}]})",
                                                      "table");
  std::ostringstream out;
  try {
    InstallIntoMachine(root_, build_, table, out);
    FAIL() << "installed without Missing.dll";
  } catch (const Failure& e) {
    EXPECT_THAT(e.what(), HasSubstr(build_ + ": Missing.dll, Stale.dll;"));
  }
  EXPECT_FALSE(fs::exists(root_ + "/drive_c/Program Files/KOVO/BoardDesk/BoardDesk.dll"));
  EXPECT_FALSE(fs::exists(root_ + "/drive_c/Windows/System32/Stale.dll"));
}

TEST_F(InstallTest, TheBuiltFileNearestTheTopOfTheBuildFolderWins) {
  // This copy lies three folders down and the other two lie one folder down, so it loses on depth.
  // Between the two equals, "bench" is expected to win although it was written last: it comes
  // first by name, so the choice does not hang on the order of creation.
  scratch_.Write("build/tests/fixtures/deep/FAN.dll", "fixture");
  scratch_.Write("build/fan/FAN.dll", "deliverable");
  scratch_.Write("build/bench/FAN.dll", "other at the same depth");
  EXPECT_EQ(BuildIndex(build_).Find("FAN.dll"), build_ + "/bench/FAN.dll");
  // The lookup respects letter case, unlike the matching of target folders, and an unknown name
  // gives an empty path instead of an exception.
  EXPECT_EQ(BuildIndex(build_).Find("fan.dll"), "");
}

TEST_F(InstallTest, RefusesAFolderThatIsNoMachineRoot) {
  fs::create_directories(scratch_.Path("plain"));
  std::ostringstream out;
  // The table is empty, so the refusal must come from the check of the folder and not from a file
  // that could not be placed.
  EXPECT_THROW(InstallIntoMachine(scratch_.Path("plain"), build_, {}, out), Failure);
}

TEST(InstallTableTest, TheBuiltInTablePlacesEveryDeliverableOnDriveC) {
  std::vector<InstallEntry> table =
      ParseInstallTable(BuiltInInstallTableText(), "install-table.json");
  // A set makes the comparison independent of the order of the table.
  std::set<std::string> deliverables;
  for (const InstallEntry& entry : table) {
    // Three characters cover the drive, the colon and the backslash, so a path relative to the
    // drive, such as "C:x", would fail too.
    EXPECT_EQ(entry.to.substr(0, 3), L"C:\\") << entry.file;
    if (entry.kind == "deliverable")
      deliverables.insert(entry.file);
  }
  // The sets are compared for equality: a deliverable added to the table or taken out of it has to
  // be changed here as well.
  const std::set<std::string> expected = {"BoardDesk.dll",
                                          "HwInventoryPlugin.dll",
                                          "UsageInsightPlugin.dll",
                                          "SmartTuneLib.dll",
                                          "PanelHwInfo.dll",
                                          "TelemetryLinkV2.dll",
                                          "FAN.dll",
                                          "FanModeRunner.exe",
                                          "DiskSizeProbe.dll",
                                          "UsbProbe.dll",
                                          "VramProbe.dll",
                                          "CpuVendorProbe.dll",
                                          "CpuKindProbe.dll",
                                          "NicProbe.dll",
                                          "DiskMediaProbe.dll",
                                          "DimmSizeProbe.dll",
                                          "DramSpeedProbe.dll",
                                          "GpuKindProbe.dll",
                                          "DramVendorProbe.dll"};
  EXPECT_EQ(deliverables, expected);
}

// In order: an unknown member, an unknown kind, a target without a drive, a file name that
// contains a folder, a missing target, and entries that are not an array. A misspelt member is
// refused rather than ignored, so a typing error cannot pass unnoticed.
TEST(InstallTableTest, RefusesEntriesThatCouldMisplaceAFile) {
  const char* bad[] = {
      R"({"entries": [{"file": "A.dll", "kind": "deliverable", "to": "C:\\A.dll", "too": "x"}]})",
      R"({"entries": [{"file": "A.dll", "kind": "plug-in", "to": "C:\\A.dll"}]})",
      R"({"entries": [{"file": "A.dll", "kind": "deliverable", "to": "Program Files\\A.dll"}]})",
      R"({"entries": [{"file": "sub\\A.dll", "kind": "deliverable", "to": "C:\\A.dll"}]})",
      R"({"entries": [{"file": "A.dll", "kind": "deliverable"}]})",
      R"({"entries": {}})",
  };
  for (const char* table : bad)
    EXPECT_THROW(ParseInstallTable(table, "t"), Failure) << table;
}

}  // namespace
}  // namespace kvmachine

namespace kvmachine {
namespace {

// A hive that the registry would rewrite without its damaged entries is refused, byte for byte
// untouched, with the place and the reason.
TEST_F(InstallTest, RefusesADamagedHiveAndLeavesItAsItIs) {
  // The count is a text where a number belongs. The value next to it is sound and must survive
  // along with the damaged one.
  const std::string hive = R"({"keys": {"SOFTWARE": {"keys": {"KOVO": {
      "values": {"Name": "kept", "Count": {"dword": "5"}}}}}}})";
  scratch_.Write("build/demo-machine/registry/HKLM.json", hive);
  std::ostringstream out;
  try {
    // With an empty table there is nothing to copy, so only the check of the existing hives can
    // make this call throw.
    InstallIntoMachine(root_, build_, {}, out);
    FAIL() << "installed over a damaged hive";
  } catch (const Failure& e) {
    // The message leads from the file through the full key to the value, which is what someone
    // needs to repair the hive by hand.
    EXPECT_THAT(e.what(), HasSubstr("registry/HKLM.json: key \"HKLM\\SOFTWARE\\KOVO\", value "
                                    "\"Count\": \"dword\" must be a whole number"));
  }
  // Comparing the whole text also catches a hive that was merely written again with the same
  // meaning.
  EXPECT_EQ(ReadFile(root_ + "/registry/HKLM.json"), hive);
}

TEST(HiveCheckTest, NamesTheFirstDamagedEntry) {
  struct Case {
    const char* name;
    const char* hive;
    const char* said;
  };
  // Each text has one fault. In the first, the second line is nine characters long, so the parser
  // reaches the end of the text at column 10. In the last, the two keys differ only in letter
  // case, which the registry does not tell apart.
  const Case cases[] = {
      {"not JSON", "{\n\"keys\": {", "HKLM.json: the hive is not valid JSON (line 2, column 10"},
      {"a key of the wrong kind", R"({"keys": {"A": []}})", "key \"HKLM\\A\": must be an object"},
      {"keys of the wrong kind", R"({"keys": []})", "\"keys\" must be an object"},
      {"an unknown member", R"({"keys": {"A": {"value": {}}}})", "unknown member \"value\""},
      {"a text list with a number", R"({"values": {"L": {"multi_sz": ["a", 1]}}})",
       "value \"L\": \"multi_sz\" must hold non-empty texts"},
      {"raw bytes that are not hex", R"({"values": {"B": {"type": 3, "hex": "0g"}}})",
       "\"hex\" must be hex digits"},
      {"two forms at once", R"({"values": {"B": {"dword": 1, "qword": 2}}})", "stands alone"},
      {"a name twice", R"({"keys": {"Kovo": {}, "KOVO": {}}})", "is there twice"},
  };
  for (const Case& c : cases) {
    try {
      // The expected messages start their keys with HKLM although the hive text never contains it;
      // the file name is the one place that does.
      CheckHiveText(c.hive, "/r/registry/HKLM.json");
      // Records the failure and goes on, so that one case that wrongly passes does not hide the
      // ones after it.
      ADD_FAILURE() << c.name << " passed";
    } catch (const Failure& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.said)) << c.name;
    }
  }
  // These forms are unusual but valid: an empty name for the default value, an empty list, and a
  // dword of -1, which a description would refuse but a stored hive may hold.
  EXPECT_NO_THROW(CheckHiveText(R"({"keys": {"A": {"values": {"": "d", "N": {"dword": -1},
      "Q": {"qword": 5}, "E": {"expand_sz": "%x%"}, "L": {"multi_sz": []},
      "R": {"type": 3, "hex": "00ff"}}}}})",
                                "HKLM.json"));
}

}  // namespace
}  // namespace kvmachine
