// Behaviour events through the host program: the library is initialised with the user's facts
// when the front end connects, events pass only then, and the application key never shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "usage_machine.h"

using usagetest::Find;
using usagetest::UsageMachine;

namespace {

std::vector<nlohmann::json> Recorded(const UsageMachine& machine) {
  std::vector<nlohmann::json> calls;
  std::ifstream file(machine.root() + "/recorders/KovoBusinessIntelligenceCPPLib.jsonl");
  for (std::string line; std::getline(file, line);)
    calls.push_back(nlohmann::json::parse(line));
  return calls;
}

namespace fs = std::filesystem;

const std::string kBIFolder = "C:\\ProgramData\\KOVO\\BRISVEL SKARN BI";

// What another account may have left under the library's folder name before the service uses it.
enum class Planted { Nothing, LinkElsewhere, PlainFile, ForeignFolder, OwnFolderOpenToAll };

// Lays out `planted` at the folder; false when this account cannot give a folder away.
bool Plant(const UsageMachine& machine, Planted planted) {
  const std::string folder = machine.HostPath(kBIFolder);
  const std::string elsewhere = machine.root() + "/elsewhere";
  fs::create_directories(fs::path(folder).parent_path());
  switch (planted) {
    case Planted::Nothing:
      return true;
    case Planted::LinkElsewhere:
      fs::create_directories(elsewhere);
      std::ofstream(elsewhere + "/keep.txt") << "not the service's";
      fs::create_directory_symlink(elsewhere, folder);
      return true;
    case Planted::PlainFile:
      std::ofstream(folder) << "planted";
      return true;
    case Planted::ForeignFolder:
      fs::create_directories(folder);
      std::ofstream(folder + "/events.planted") << "planted";
      return chown(folder.c_str(), 54321, 54321) == 0;
    case Planted::OwnFolderOpenToAll:
      fs::create_directories(folder);
      std::ofstream(folder + "/events.own") << "the library's";
      return chmod(folder.c_str(), 0777) == 0;
  }
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TEST(UsageBehaviourEvents, EventsPassOnceTheLibraryIsInitialisedWithTheUsersFacts) {
  UsageMachine machine;
  const std::string event = "Cmd=s:InsertBIData Subject=i:3 Behavior=i:4 Page=i:5 Category=s:Home";
  const std::vector<std::string> lines =
      machine.HostBoth({"--start", "--init", "--to", "UsageInsightPlugin@service", "--send", event,
                        "--connect", "--send", event, "--send",
                        "Cmd=s:InsertBIData Subject=s:x Behavior=i:4 Page=i:5 Category=s:A",
                        "--send", "Cmd=s:InsertBIData Subject=i:3 Behavior=i:4 Category=s:Home",
                        "--to", "UsageInsightPlugin@user", "--send", event, "--uninit"});
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines, "[BI_Init] Get User Info by usersession success"), 0) << all;
  EXPECT_GE(Find(lines, "[BI_Init] End, bBI_Init result = 1"), 0) << all;
  EXPECT_GE(Find(lines, "[DoInsertBIData] ContainsKey error"), 0);

  std::vector<bool> results;
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i].rfind("result=", 0) == 0)
      results.push_back(lines[i + 2].find("Result:  1") != std::string::npos);
  EXPECT_EQ(results, (std::vector<bool>{false, true, true, false, false}))
      << "before the connection, after it, a String subject, no Page, the user session";

  const std::vector<nlohmann::json> calls = Recorded(machine);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["call"], "Init_C");
  EXPECT_EQ(calls[0]["geo"], "CN");
  EXPECT_EQ(calls[0]["uiLanguage"], "en-US");
  EXPECT_EQ(calls[0]["timeZone"], 2) << "CN with the automatic time zone";
  EXPECT_EQ(calls[0]["isDebug"], false);
  EXPECT_EQ(calls[0]["trackIDGiven"], true);
  EXPECT_EQ(calls[0]["biDbFolder"], "C:\\ProgramData\\KOVO\\BRISVEL SKARN BI");
  EXPECT_EQ(calls[1]["call"], "BISendEvent_W");
  EXPECT_EQ(calls[1]["subject"], 3);
  EXPECT_EQ(calls[1]["category"], "Home");
  EXPECT_EQ(calls[2]["subject"], 0);

  EXPECT_EQ(all.find(usagetest::kTestApplicationKey), std::string::npos);
  EXPECT_EQ(ReadAll(machine.root() + "/recorders/KovoBusinessIntelligenceCPPLib.jsonl")
                .find(usagetest::kTestApplicationKey),
            std::string::npos);
}

// Whatever stood under the folder's name, the library is handed a real folder of the service's own
// that no other account may write to; a link is removed, never followed, and only a folder that was
// already the service's keeps its files.
TEST(UsageBehaviourEvents, TheLibrarysFolderIsTheServicesOwnBeforeItIsUsed) {
  const struct {
    Planted planted;
    const char* name;
    bool filesKept;
  } cases[] = {
      {Planted::Nothing, "missing", false},
      {Planted::LinkElsewhere, "a link elsewhere", false},
      {Planted::PlainFile, "a plain file", false},
      {Planted::ForeignFolder, "another account's folder", false},
      {Planted::OwnFolderOpenToAll, "its own folder open to everyone", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageMachine machine;
    if (!Plant(machine, c.planted))
      GTEST_SKIP() << "only an account that may give files away can show another owner";
    const std::vector<std::string> lines = machine.Host(
        {"--load", std::string(usagetest::kPlugin) + "@service", "--load",
         std::string(usagetest::kPlugin) + "@user", "--start", "--init", "--connect", "--uninit"});
    EXPECT_GE(Find(lines, "[BI_Init] End, bBI_Init result = 1"), 0)
        << ::testing::PrintToString(lines);
    const std::vector<nlohmann::json> calls = Recorded(machine);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0]["biDbFolder"], kBIFolder);

    const std::string folder = machine.HostPath(kBIFolder);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_NE(status.st_uid, 54321u);
    EXPECT_EQ(status.st_mode & 0007, 0u) << "Everyone has no access";
    EXPECT_TRUE(c.planted != Planted::LinkElsewhere ||
                fs::exists(machine.root() + "/elsewhere/keep.txt"));
    EXPECT_EQ(fs::exists(folder + "/events.own"), c.filesKept);
    EXPECT_FALSE(fs::exists(folder + "/events.planted"));
  }
}

// The hourly pass uploads only from a folder of the service's own: another account's folder is
// made again empty and nothing of it goes to the library.
TEST(UsageBehaviourEvents, NoUploadFromAFolderOfAnotherAccount) {
  for (const Planted planted : {Planted::ForeignFolder, Planted::LinkElsewhere}) {
    SCOPED_TRACE(static_cast<int>(planted));
    UsageMachine machine;
    if (!Plant(machine, planted))
      GTEST_SKIP() << "only an account that may give files away can show another owner";
    const std::vector<std::string> lines = machine.Host(
        {"--load", std::string(usagetest::kPlugin) + "@service", "--load",
         std::string(usagetest::kPlugin) + "@user", "--start", "--init", "--settle", "60000",
         "--advance", "10m", "--wait-for", "[AutoUploadBIDB] While End", "60000", "--uninit"});
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_GE(Find(lines, "is not the service's own folder; it is made again, nothing is uploaded"),
              0)
        << all;
    EXPECT_EQ(Find(lines, "[AutoUploadBIDB] BIUploadFromFiles begin"), -1) << all;
    for (const nlohmann::json& call : Recorded(machine))
      EXPECT_NE(call["call"], "BIUploadFromFiles");
    const std::string folder = machine.HostPath(kBIFolder);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_FALSE(fs::exists(folder + "/events.planted"));
    EXPECT_TRUE(planted != Planted::LinkElsewhere ||
                fs::exists(machine.root() + "/elsewhere/keep.txt"));
  }
}

// The hourly pass hands the library the device's facts by their own rules: the time zone from
// the zone's key name (not the region), "NA" for a missing identity, the factory date with dashes,
// the enclosure's first chassis type; a stop within the first ten minutes makes no pass at all.
TEST(UsageBehaviourEvents, TheHourlyUploadPassesTheDevicesFactsByTheirRules) {
  const struct {
    const char* name;
    const char* zoneName;  // nullptr: no key name
    int autoStart;         // tzautoupdate's Start; 0: no key
    const char* uuid;
    const char* date;  // nullptr: none
    int chassis;       // 0: no enclosure
    bool advance;
    // Expected.
    int initZone;
    int uploadZone;
    bool isAuto;
    const char* randomUUID;
    const char* manufacturingDate;
  } cases[] = {
      {"China's zone, automatic zone off", "China Standard Time", 4,
       "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6", "2021/03/05", 10, true, 1, 2, false,
       "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6", "2021-03-05"},
      {"another zone, no identity, no date", "W. Europe Standard Time", 3, "", nullptr, 0, true, 2,
       1, true, "NA", "1900-01-01"},
      {"no zone keys", nullptr, 0, "6F1C2B7E", "2020/1/2", 3, true, 2, 1, true, "6F1C2B7E",
       "2020-1-2"},
      {"stopped within ten minutes", "China Standard Time", 3, "6F1C2B7E", nullptr, 0, false, 2, 0,
       true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json description = usagetest::BaseDescription();
    description["host"]["systemDeviceUUID"] = c.uuid;
    nlohmann::json& registry = description["registry"];
    if (c.zoneName != nullptr)
      registry["HKLM\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation"] = {
          {"TimeZoneKeyName", c.zoneName}};
    if (c.autoStart != 0)
      registry["HKLM\\SYSTEM\\CurrentControlSet\\Services\\tzautoupdate"] = {
          {"Start", {{"dword", c.autoStart}}}};
    if (c.date != nullptr)
      registry["HKLM\\SOFTWARE\\KOVO\\FactoryConfig"] = {{"ManufacturingDate", c.date}};
    if (c.chassis != 0)
      description["wmi"]["ROOT\\CIMV2"]["Win32_SystemEnclosure"] = {
          {{"Tag", "System Enclosure 0"}, {"ChassisTypes", {c.chassis, 1}}}};
    UsageMachine machine(description);
    std::vector<std::string> actions = {"--load",   std::string(usagetest::kPlugin) + "@service",
                                        "--load",   std::string(usagetest::kPlugin) + "@user",
                                        "--start",  "--init",
                                        "--connect"};
    if (c.advance)
      for (const char* action : {"--settle", "60000", "--advance", "10m", "--wait-for",
                                 "[AutoUploadBIDB] While End", "60000"})
        actions.emplace_back(action);
    actions.emplace_back("--uninit");
    const std::vector<std::string> lines = machine.Host(actions);
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_GE(Find(lines, "[AutoUploadBIDB] End"), 0) << all;

    const std::vector<nlohmann::json> calls = Recorded(machine);
    std::vector<nlohmann::json> uploads;
    for (const nlohmann::json& call : calls)
      if (call["call"] == "BIUploadFromFiles")
        uploads.push_back(call);
    ASSERT_FALSE(calls.empty()) << all;
    EXPECT_EQ(calls[0]["call"], "Init_C");
    EXPECT_EQ(calls[0]["timeZone"], c.initZone);
    if (!c.advance) {
      EXPECT_TRUE(uploads.empty());
      EXPECT_EQ(Find(lines, "[AutoUploadBIDB] PPRead is true"), -1) << all;
      continue;
    }
    ASSERT_EQ(uploads.size(), 1u) << all;
    const nlohmann::json& upload = uploads[0];
    EXPECT_EQ(upload["biDbFolder"], kBIFolder);
    EXPECT_EQ(upload["trackIDGiven"], true);
    EXPECT_EQ(upload["randomUUID"], c.randomUUID);
    EXPECT_EQ(upload["deviceModel"], "M1");
    EXPECT_EQ(upload["productType"], c.chassis);
    EXPECT_EQ(upload["callerAppName"], "Brisvel Skarn");
    EXPECT_EQ(upload["manufacturingDate"], c.manufacturingDate);
    EXPECT_EQ(upload["biServer"], 0);
    EXPECT_EQ(upload["geo"], "CN");
    EXPECT_EQ(upload["timeZone"], c.uploadZone);
    EXPECT_EQ(upload["isAutoTimeZone"], c.isAuto);
    EXPECT_EQ(upload["isDebug"], false);
  }
}
