// One cycle of the hourly schedule through the host program, the machine clock moved past the
// first wait: the launch report, the activation row, the device facts of an eligible notebook and
// the times left in the registry; a machine of another kind collects no device facts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "frame/kovo_value_set.h"
#include "plat/clock.h"
#include "usage_machine.h"
#include "win32.h"

using usagetest::Dword;
using usagetest::Find;
using usagetest::FirstColumn;
using usagetest::Now;
using usagetest::UsageMachine;

namespace {

// The path as programs on the simulated machine see it; HostPath turns it into a real file before
// SQLite opens it.
const std::string kDatabase = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\BrisvelSkarn_v1.5.db";
constexpr const wchar_t* kDatabaseKey = L"Software\\KOVO\\BRISVEL SKARN Service\\Database";
constexpr const wchar_t* kCounterKey =
    L"SOFTWARE\\KOVO\\BRISVEL SKARN Service\\CycleReport\\{65565C62-0C9E-4B2F-A811-CBCC729CA1CA}"
    L"\\VX_APP_Launch";

// Both tests start from this description and differ in the two host numbers passed in: 2 and 1
// lead to the device rows, 1 and 2 to none. Everything else the cycle should find is fixed here,
// so the expected rows can be written out as literals.
nlohmann::json CycleDescription(int subBrand, int productLine) {
  nlohmann::json description = usagetest::BaseDescription();
  description["host"]["subBrand"] = subBrand;
  description["host"]["productLine"] = productLine;
  description["usageConfig"]["freq"] = "";
  std::ifstream demo(std::string(KOVO_SOURCE_DIR) + "/machines/demo/machine.json");
  const nlohmann::json machine = nlohmann::json::parse(demo);
  // Only these three classes are borrowed from the demo machine; whatever else BaseDescription
  // holds under ROOT\CIMV2 stays as it is.
  for (const char* wmiClass : {"Win32_BIOS", "Win32_PnPSignedDriver", "Win32_ComputerSystem"})
    description["wmi"]["ROOT\\CIMV2"][wmiClass] = machine["wmi"]["ROOT\\CIMV2"][wmiClass];
  // This build number comes back in the row with freq 76, as the third part of 10.0.22631.0.
  description["registry"]["HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"] = {
      {"CurrentBuild", "22631"}};
  // The x and y around the quoted time are there on purpose: the activation row must hold just the
  // text between the quotes.
  description["registry"]["HKLM\\SOFTWARE\\KOVO\\Config"] = {
      {"VX_OS_Activated", "x '2024-01-02 03:04:05' y"}};
  return description;
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The last packaging four days ago, and a launch counter whose period ended with two QYV_KEY
// launches and one ICON launch yesterday.
void SeedSchedule(const UsageMachine& machine) {
  // This comes before the first Now() and the first registry call, so that the values seeded here
  // and those the host program works with belong to the same machine.
  setenv("KOVO_MACHINE", machine.root().c_str(), 1);
  // The cycle moves the clock ten minutes; from noon (UTC, as the plug-in counts days) that never
  // crosses midnight, which would turn "yesterday" into two days ago and drop the launch report.
  // The clock only moves forward: the machine's signatures must not look not yet valid.
  const int64_t secondsOfDay = Now() % 86400;
  // Seconds to the next noon, never negative: at 09:00 it is 43200 - 32400 = 10800, while at 15:00
  // the added day turns -10800 into 75600, noon of the following day. Exactly at noon it is 0.
  const int64_t untilNoon = (43200 - secondsOfDay + 86400) % 86400;
  plat::AdvanceMachineClock(static_cast<uint64_t>(untilNoon) * 1000);
  // Read again after the move; all seeded dates and day numbers must derive from the shifted
  // clock.
  const int64_t now = Now();
  const time_t before = static_cast<time_t>(now - 4 * 86400);
  struct tm local {};
  localtime_r(&before, &local);
  HKEY key = nullptr;
  // ASSERT returns from the function it stands in, which is why this helper returns void. It ends
  // only the helper; the calling test runs on and is reported as failed.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDatabaseKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The registry holds plain calendar numbers, while struct tm counts years from 1900 and months
  // from 0, hence the two corrections.
  SetDword(key, L"Update_Year", local.tm_year + 1900);
  SetDword(key, L"Update_Month", local.tm_mon + 1);
  SetDword(key, L"Update_Day", local.tm_mday);
  SetDword(key, L"Update_Hour", local.tm_hour);
  RegCloseKey(key);

  // Days since 1970 in UTC, unlike the packaging date above, which is in local time.
  const int32_t today = static_cast<int32_t>(now / 86400);
  KovoValueSet record;
  // Each kind of launch has a child with a Details child, where the key is the day number as text
  // and the value is that day's count.
  record.CreateChild("ICON")->CreateChild("Details")->SetInt(std::to_string(today - 1), 1);
  record.CreateChild("QYV_KEY")->CreateChild("Details")->SetInt(std::to_string(today - 1), 2);
  uint32_t size = 0;
  const auto bytes = record.SerializeToBuffer(&size);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"Record", 0, REG_BINARY, bytes.get(), size);
  // Yesterday's entries lie between this day and today, so they belong to the period to be
  // reported. The run must then move the value up to today.
  SetDword(key, L"LastChecked", static_cast<DWORD>(today - 7));
  RegCloseKey(key);
}

std::vector<std::string> Query(const UsageMachine& machine, const std::string& sql) {
  return FirstColumn(machine.HostPath(kDatabase), sql);
}

// The copies waiting in the Upload folder, by file name.
std::vector<std::string> UploadCopies(const UsageMachine& machine) {
  std::vector<std::string> names;
  const std::string folder =
      machine.HostPath("C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload");
  // With an error code, a missing folder yields an empty list instead of an exception, which the
  // test without copies can rely on.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

// Loads the plug-in as a service and as a user instance, sends one ICON launch, then advances the
// clock and waits for the upload check's log line before shutting down. The report is still
// expected to say icon:1, the seeded count; adding the launch sent here would make it 2.
std::vector<std::string> RunOneCycle(const UsageMachine& machine) {
  return machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--load",
                       std::string(usagetest::kPlugin) + "@user", "--start", "--init", "--to",
                       "UsageInsightPlugin@service", "--send", "Cmd=s:CountVXLaunch ICON=i:1",
                       "--settle", "60000", "--advance", "10m", "--wait-for",
                       "[AutoUpdate] Now time > next upload time", "60000", "--uninit"});
}

}  // namespace

TEST(UsageScheduleCycle, ANotebookCycleReportsLaunchesActivationAndDeviceFacts) {
  UsageMachine machine(CycleDescription(2, 1));
  SeedSchedule(machine);
  const std::vector<std::string> lines = RunOneCycle(machine);
  const std::string all = ::testing::PrintToString(lines);
  const int report = Find(lines, "insert data - VX_APP_Launch, ver:1.2.3, qyv:2, icon:1, ret:True");
  ASSERT_GE(report, 0) << all;
  const int packing = Find(lines, "do package db to upload folder", report);
  EXPECT_GT(packing, report);
  EXPECT_GT(Find(lines, "do data collect", packing), packing);
  EXPECT_GE(Find(lines, "[AutoUpdate] terminate plugin"), 0);

  EXPECT_GT(Find(lines, "Copy DB to Upload folder success", packing), packing) << all;
  EXPECT_GT(Find(lines, "[ReCreateDB] End", packing), packing);

  // The copy holds the launch row and the activation row; the device facts, collected after
  // the rebuild, wait in the live database for the next packaging.
  const std::vector<std::string> copies = UploadCopies(machine);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind("BrisvelSkarn-", 0), 0u);
  EXPECT_NE(copies[0].find("_6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6_1.5.db"), std::string::npos);
  const std::string copy =
      machine.HostPath("C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload\\" + copies[0]);
  EXPECT_EQ(FirstColumn(copy, "SELECT os_activated FROM SysInfo WHERE freq = 47"),
            (std::vector<std::string>{"2024-01-02 03:04:05"}));
  EXPECT_EQ(FirstColumn(copy, "SELECT freq FROM UserBehavior"), (std::vector<std::string>{"81"}));
  EXPECT_EQ(Query(machine, "SELECT freq FROM UserBehavior ORDER BY rowid"),
            (std::vector<std::string>{"70", "71", "72", "73", "74", "75", "76"}));
  const std::vector<std::string> launch =
      FirstColumn(copy, "SELECT generic1 FROM UserBehavior WHERE freq = 81");
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(launch[0],
            "{\"VX_APP_Launch\":[{\"brisvel_skarn_launch\":\"1.2.3\",\"launch_Count_QYVKey\":\"2\","
            "\"Launch_Count_Icon\":\"1\"}]}");
  EXPECT_EQ(Query(machine, "SELECT generic1 FROM UserBehavior WHERE freq = 76"),
            (std::vector<std::string>{"{\"Version\":\"10.0.22631.0\"}"}));

  const int64_t now = Now();
  EXPECT_NEAR(static_cast<double>(Dword(kDatabaseKey, L"Data_Collect_Timer")),
              static_cast<double>(now), 120.0);
  const time_t packedAt = static_cast<time_t>(now);
  struct tm local {};
  localtime_r(&packedAt, &local);
  EXPECT_EQ(Dword(kDatabaseKey, L"Update_Day"), static_cast<DWORD>(local.tm_mday));
  EXPECT_EQ(Dword(kCounterKey, L"LastChecked"), static_cast<DWORD>(now / 86400));
}

// The launch and activation rows are still written, but without an identity the packing step makes
// no copy and does not rebuild the database. Both rows therefore stay in the live file, where the
// notebook test finds only device facts.
TEST(UsageScheduleCycle, ADesktopWithoutADeviceIdentityKeepsItsRowsAndCollectsNoDeviceFacts) {
  nlohmann::json description = CycleDescription(1, 2);
  // Changed before the machine is constructed, since the constructor takes the description.
  description["host"]["systemDeviceUUID"] = "";
  UsageMachine machine(description);
  SeedSchedule(machine);
  const std::vector<std::string> lines = RunOneCycle(machine);
  EXPECT_GE(Find(lines, "do package db to upload folder"), 0) << ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines, "no usable device identity, the database is kept"), 0);
  // Find gives -1 for a line that does not occur, so this shows that the collection step was not
  // reached.
  EXPECT_EQ(Find(lines, "[AutoUpdate] Previous data collection time"), -1);
  EXPECT_TRUE(UploadCopies(machine).empty());
  EXPECT_EQ(Query(machine, "SELECT freq FROM UserBehavior ORDER BY rowid"),
            (std::vector<std::string>{"81"}));
  EXPECT_EQ(Query(machine, "SELECT freq FROM SysInfo"), (std::vector<std::string>{"47"}));
  EXPECT_EQ(Dword(kDatabaseKey, L"Data_Collect_Timer"), 0u);
}

// A peer's table without the time column would make the packaging count the whole file as
// damaged and rebuild it empty; it is refused, and the next packing carries every earlier row.
TEST(UsageScheduleCycle, APeersTableWithoutATimeColumnIsRefusedAndThePackingKeepsEveryRow) {
  UsageMachine machine(CycleDescription(2, 1));
  SeedSchedule(machine);
  const std::vector<std::string> lines = machine.Host(
      {"--load",
       std::string(usagetest::kPlugin) + "@service",
       "--load",
       std::string(usagetest::kPlugin) + "@user",
       "--start",
       "--init",
       "--to",
       "UsageInsightPlugin@service",
       "--send",
       "Cmd=s:InsertData TableName=s:UserBehavior Count=i:2 Columns.0.Name=s:freq "
       "Columns.0.Value=s:79 Columns.1.Name=s:generic1 Columns.1.Value=s:\"'earlier'\"",
       "--send",
       "Cmd=s:SQLCommand Action=s:CreateTable TableName=s:NoTime "
       "SQLCommand=s:\"CREATE TABLE NoTime (a integer)\"",
       "--settle",
       "60000",
       "--advance",
       "10m",
       "--wait-for",
       "[AutoUpdate] Now time > next upload time",
       "60000",
       "--uninit"});
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines,
                 "refused a statement of another plug-in: the table does not begin with a "
                 "datetime column"),
            0)
      << all;
  EXPECT_GE(Find(lines, "Copy DB to Upload folder success"), 0) << all;
  const std::vector<std::string> copies = UploadCopies(machine);
  ASSERT_EQ(copies.size(), 1u) << all;
  const std::string copy =
      machine.HostPath("C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload\\" + copies[0]);
  EXPECT_EQ(FirstColumn(copy, "SELECT generic1 FROM UserBehavior WHERE freq = 79"),
            (std::vector<std::string>{"earlier"}));
  EXPECT_EQ(FirstColumn(copy, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'NoTime'"),
            (std::vector<std::string>{"0"}));
}
