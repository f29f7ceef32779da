// The input usage collector through the host program: a recorded trace replayed into the
// user-session instance, a week on the machine clock, and the freq 79 row it makes; the service
// instance and every closed gate collect nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "usage_machine.h"

using usagetest::Find;
using usagetest::UsageMachine;

namespace {

const std::string kDatabase = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\BrisvelSkarn_v1.5.db";
const std::string kRecord = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\InputRecord.ini";
const std::string kTrace = std::string(KOVO_SOURCE_DIR) + "/telemetry/tests/input_trace.json";
const std::string kSecondClick =
    std::string(KOVO_SOURCE_DIR) + "/telemetry/tests/input_trace_click.json";

nlohmann::json CollectingMachine() {
  nlohmann::json description = usagetest::BaseDescription();
  description["host"]["systemFamilyName"] = "Family Seven";
  description["usageConfig"]["rawInputModelList"] = {
      {"systemFamilyNames", {"Family One", "Family Seven"}}, {"modelNamePrefixes", {"MX-10"}}};
  description["registry"]["HKLM\\Software\\KOVO\\BRISVEL SKARN Service\\Database"] = {
      {"Opened_Before", {{"dword", 1}}}};
  return description;
}

std::vector<std::string> InputRows(const UsageMachine& machine) {
  return usagetest::FirstColumn(machine.HostPath(kDatabase),
                                "SELECT generic1 FROM UserBehavior WHERE freq=79");
}

// The record file's text, whichever encoding the profile functions wrote it in.
std::string RecordText(const UsageMachine& machine) {
  std::ifstream file(machine.HostPath(kRecord), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string text;
  for (char c : bytes.str())
    if (c != '\0' && c != '\r' && static_cast<unsigned char>(c) < 0x80)
      text += c;
  return text;
}

TEST(InputCollector, AReplayedWeekBecomesOneRowAndTheFileStartsOver) {
  UsageMachine machine(CollectingMachine());
  // The service instance makes the database and its folder, where the record file lives too, as it
  // has on any machine before a user logs on.
  machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--uninit"});
  // Then the user-session instance alone: the service instance's hourly cycle would package the
  // database away on the same advance. The week goes by only once the wheel burst's thread has
  // counted and the report thread sits in its hourly wait.
  const std::vector<std::string> lines = machine.Host(
      {"--load", std::string(usagetest::kPlugin) + "@user", "--start", "--init", "--replay", kTrace,
       "--advance", "7s", "--replay", kSecondClick, "--settle", "60000", "--advance", "7d1h",
       "--wait-for", "Remove uploaded data success", "60000", "--uninit"});
  EXPECT_GE(Find(lines, "Check SystemFamilyName, m_bSystemFamilyName = true"), 0);
  EXPECT_EQ(Find(lines, "no window registered"), -1);
  const std::vector<std::string> rows = InputRows(machine);
  ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(lines);
  const std::string expected =
      "{\"Gaming\":\"0\",\"MS\":{\"Click_Value\":\"2\",\"dragmove_Value\":\"2\"},"
      "\"TP\":{\"Click_Value\":\"0\",\"dragmove_Value\":\"0\",\"multifingers_Value\":\"1\"},"
      "\"TS\":{\"Click_Value\":\"0\",\"dragmove_Value\":\"0\",\"multifingers_Value\":\"0\"},"
      "\"SoftKB_Act\":\"0\",\"Screen_Rotate_Portrait\":\"00:00:00:00\","
      "\"Screen_Rotate_Landscape\":\"07:01:";
  EXPECT_EQ(rows[0].substr(0, expected.size()), expected) << rows[0];
  // Afterwards the file holds the new report time and what the stop credited, no counts.
  const std::string record = RecordText(machine);
  EXPECT_NE(record.find("[Last Update]"), std::string::npos) << record;
  EXPECT_EQ(record.find("[Mouse]"), std::string::npos) << record;
  EXPECT_EQ(record.find("[TouchPad]"), std::string::npos) << record;
}

// The host's display state reaches the collector: the dark ten minutes count nowhere. A game
// switch that comes from anyone but the game provider changes nothing. Real time runs on besides
// the moves, hence the margins.
TEST(InputCollector, TheDisplayStateSteersTheScreenTimeAndOnlyTheGameProviderTheGameSwitch) {
  UsageMachine machine(CollectingMachine());
  machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--uninit"});
  const std::string display = "{6FE69556-704A-47A0-8F24-C28D936FDA47}";
  const std::vector<std::string> lines = machine.Host({"--load",
                                                       std::string(usagetest::kPlugin) + "@user",
                                                       "--start",
                                                       "--init",
                                                       "--advance",
                                                       "10s",
                                                       "--power-setting",
                                                       display,
                                                       "00",
                                                       "--advance",
                                                       "10m",
                                                       "--power-setting",
                                                       display,
                                                       "01",
                                                       "--advance",
                                                       "5s",
                                                       "--send",
                                                       "Cmd=s:DoCallbackFunction InGameLibrary=i:1",
                                                       "--advance",
                                                       "7s",
                                                       "--uninit"});
  EXPECT_GE(Find(lines, "Display Off"), 0);
  EXPECT_GT(Find(lines, "Display On"), Find(lines, "Display Off"));
  EXPECT_GE(Find(lines, "DoCallbackFunction Failed, the sender is not the game event provider"), 0);
  const std::string record = RecordText(machine);
  const size_t at = record.find("[Screen]\nLandscape=");
  ASSERT_NE(at, std::string::npos) << record;
  const int seconds = std::stoi(record.substr(record.find('=', at) + 1));
  EXPECT_GE(seconds, 10 + 5 + 7) << record;
  EXPECT_LT(seconds, 10 + 5 + 7 + 60) << record;
  EXPECT_EQ(record.find("[ScreenInGame]"), std::string::npos) << record;
}

TEST(InputCollector, TheServiceInstanceAndEveryClosedGateCollectNothing) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    bool serviceOnly;
  };
  const std::vector<Case> cases = {
      {"service instance", [](nlohmann::json&) {}, true},
      {"model not listed",
       [](nlohmann::json& d) { d["host"]["systemFamilyName"] = "family seven"; }, false},
      {"privacy policy not read", [](nlohmann::json& d) { d["host"]["uwpInfo"]["PPRead"] = false; },
       false},
      {"front-end app never opened",
       [](nlohmann::json& d) {
         d["registry"].erase("HKLM\\Software\\KOVO\\BRISVEL SKARN Service\\Database");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json description = CollectingMachine();
    c.change(description);
    UsageMachine machine(description);
    std::vector<std::string> actions = {"--start", "--init", "--replay", kTrace, "--uninit"};
    const std::vector<std::string> lines = c.serviceOnly ? machine.Host([&] {
      std::vector<std::string> all = {"--load", std::string(usagetest::kPlugin) + "@service"};
      all.insert(all.end(), actions.begin(), actions.end());
      return all;
    }())
                                                         : machine.HostBoth(actions);
    EXPECT_GE(Find(lines, "no window registered"), 0);
    EXPECT_EQ(Find(lines, "-> delivered"), -1);
    EXPECT_FALSE(std::filesystem::exists(machine.HostPath(kRecord)));
  }
}

// The host decides the order of the life-cycle calls: the gate opens on a listed model when
// Initialize comes before Start, and a collector that the front-end app's first opening started
// before any Start (or after a failed one) is stopped and joined at Uninitialize.
TEST(InputCollector, TheGateAndTheStopDoNotDependOnTheHostsOrderOfCalls) {
  {
    UsageMachine machine(CollectingMachine());
    const std::vector<std::string> lines =
        machine.HostBoth({"--init", "--start", "--replay", kTrace, "--uninit"});
    EXPECT_GE(Find(lines, "Check SystemFamilyName, m_bSystemFamilyName = true"), 0)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(Find(lines, "no window registered"), -1);
    EXPECT_GE(Find(lines, "Close RawInput Wnd"), 0);
  }
  nlohmann::json description = CollectingMachine();
  description["registry"]["HKLM\\Software\\KOVO\\BRISVEL SKARN Service\\Database"] = {
      {"Opened_Before", {{"dword", 0}}}};
  struct Case {
    const char* name;
    std::vector<std::string> beforeUninit;
  };
  const Case cases[] = {
      {"no start", {}},
      {"a failed start",
       {"--remove", std::string(usagetest::kLite) + "\\UsageInsightPlugin\\KvSQLHelper.dll",
        "--start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageMachine machine(description);
    std::vector<std::string> arguments = {"--load", std::string(usagetest::kPlugin) + "@user"};
    arguments.insert(arguments.end(), c.beforeUninit.begin(), c.beforeUninit.end());
    for (const char* step : {"--service-message", "4098", "4", "PPRead=b:1 Version=s:1.2.3"})
      arguments.push_back(step);
    arguments.push_back("--uninit");
    const std::vector<std::string> lines = machine.Host(arguments);
    const int opened = Find(lines, "UWPInfoEvent::PrivacyPolicyRead");
    ASSERT_GE(opened, 0) << ::testing::PrintToString(lines);
    EXPECT_GT(Find(lines, "Close RawInput Wnd", opened), opened) << ::testing::PrintToString(lines);
  }
}

}  // namespace
