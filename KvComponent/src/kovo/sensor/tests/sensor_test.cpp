// The sensor client against the hardware-monitor stand-in: where it finds the library, the first
// sample read at once and later ones by the polling thread, the lists' names and counts, the
// second-value rule, settings written back, and a library whose sensor count grows.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Sensor.h"
#include "SensorAnsiText.h"
#include "sensor_test_support.h"

namespace {

using namespace std::chrono_literals;
using mirel::FanSensorImpNew;
using mirel::HardwareMonitor;
using mirel::TempSensorImpNew;

const char kHostFolder[] = "drive_c/Host";
const wchar_t kHostFolderWindows[] = L"C:\\Host";

class SensorTest : public ::testing::Test {
 protected:
  SensorTest() : machine_(sensor_test::Board()) {}

  void InstallInHostFolder(const char* library = ZZHMLIB_PATH) {
    sensor_test::CopyModule(machine_, library, std::string(kHostFolder) + "/zzHMLib.dll");
  }

  // Refreshes once the thread has finished the sample that the previous refresh asked for.
  static void RefreshAfterPoll(HardwareMonitor& monitor, TempSensorImpNew& list, uint64_t poll) {
    ASSERT_TRUE(monitor.WaitForPolls(poll, 30s)) << "poll " << poll << " never finished";
    list.Refresh();
  }

  plat::testing::TempMachine machine_;
};

TEST_F(SensorTest, TheFirstSampleIsReadAtOnceAndLaterOnesByThePollingThread) {
  InstallInHostFolder();
  HardwareMonitor monitor(kHostFolderWindows);
  TempSensorImpNew temperatures(monitor);
  FanSensorImpNew fans(monitor);

  ASSERT_TRUE(monitor.IsLoaded());
  ASSERT_EQ(temperatures.Count(), 2);
  EXPECT_EQ(temperatures.GetName(0), "CPU");
  EXPECT_EQ(temperatures.GetName(1), "System");
  EXPECT_EQ(temperatures.GetId(1), 2u);
  EXPECT_EQ(temperatures.GetLimit(0), 90);
  ASSERT_EQ(fans.Count(), 3);
  EXPECT_EQ(fans.GetName(0), "CPU_FAN");
  EXPECT_EQ(fans.GetName(1), "W_PUMP+");
  EXPECT_EQ(fans.GetName(2), "SYS_FAN1");
  EXPECT_EQ(monitor.Package(1)->count, 1u);
  EXPECT_EQ(monitor.Package(2)->records[0].value, 1248);
  EXPECT_EQ(monitor.Package(14)->count, 1u);

  // The load read the first sample itself; the thread's polls show only after a refresh.
  EXPECT_EQ(temperatures.GetValue(0), 41);
  EXPECT_EQ(fans.GetValue(0), 1180);
  ASSERT_TRUE(monitor.WaitForPolls(1, 30s));
  EXPECT_EQ(temperatures.GetValue(0), 41);

  temperatures.Refresh();
  EXPECT_EQ(temperatures.GetValue(0), 47);
  EXPECT_EQ(fans.GetValue(0), 1210);  // one client: the lists share its records
  RefreshAfterPoll(monitor, temperatures, 2);
  EXPECT_EQ(temperatures.GetValue(0), 52);
  RefreshAfterPoll(monitor, temperatures, 3);
  EXPECT_EQ(temperatures.GetValue(0), 41);
  EXPECT_EQ(temperatures.GetValue(1), 33);
}

TEST_F(SensorTest, ASecondValueOfOneReadsTwoForEveryFanButTheFirstAndEveryFlowSensor) {
  InstallInHostFolder();
  HardwareMonitor monitor(kHostFolderWindows);
  FanSensorImpNew fans(monitor);

  const mirel::SensorPackage& fanRecords = *monitor.Package(4);
  EXPECT_EQ(fanRecords.records[0].second, 1);
  EXPECT_EQ(fanRecords.records[1].second, 2);
  EXPECT_EQ(fanRecords.records[2].second, 2);
  EXPECT_EQ(monitor.Package(14)->records[0].second, 2);
  // A fan's limit is its second value only while its flag word is set.
  EXPECT_EQ(fans.GetLimit(0), 1);
  EXPECT_EQ(fans.GetLimit(1), 0);
}

TEST_F(SensorTest, SetFlagWritesTheSettingsThroughTheLibrary) {
  InstallInHostFolder();
  HardwareMonitor monitor(kHostFolderWindows);
  FanSensorImpNew fans(monitor);
  ASSERT_EQ(fans.GetFlag(1), 0u);

  EXPECT_EQ(fans.SetFlag(1, 1), 0);
  EXPECT_EQ(fans.GetFlag(1), 1u);
  EXPECT_EQ(fans.GetLimit(1), 2);
  // What the library hands out from now on carries the flag.
  fans.Refresh();
  ASSERT_TRUE(monitor.WaitForPolls(1, 30s));
  fans.Refresh();
  EXPECT_EQ(fans.GetFlag(1), 1u);
  EXPECT_EQ(fans.GetFlag(2), 0u);
}

TEST_F(SensorTest, TheLibraryInTheHostFolderWinsOverTheRegistry) {
  InstallInHostFolder();
  sensor_test::CopyModule(machine_, ZZHMLIB_PATH, "drive_c/Elsewhere/zzHMLib.dll");
  sensor_test::SetLibraryPathValue(L"C:\\Elsewhere\\zzHMLib.dll");
  HardwareMonitor monitor(kHostFolderWindows);
  ASSERT_TRUE(monitor.LoadHardwareMonitor());
  EXPECT_EQ(monitor.LibraryPath(), L"C:\\Host\\zzHMLib.dll");
}

TEST_F(SensorTest, WithoutALibraryInTheHostFolderTheRegistryNamesIt) {
  sensor_test::CopyModule(machine_, ZZHMLIB_PATH, "drive_c/Monitor/zzHMLib.dll");
  sensor_test::SetLibraryPathValue(L"C:\\Monitor\\zzHMLib.dll");
  HardwareMonitor monitor(kHostFolderWindows);
  TempSensorImpNew temperatures(monitor);
  EXPECT_EQ(monitor.LibraryPath(), L"C:\\Monitor\\zzHMLib.dll");
  EXPECT_EQ(temperatures.Count(), 2);
}

TEST_F(SensorTest, AMissingLibraryGivesEmptyListsAndIsLookedForAgainOnTheNextRefresh) {
  HardwareMonitor monitor(kHostFolderWindows);
  TempSensorImpNew temperatures(monitor);
  FanSensorImpNew fans(monitor);
  EXPECT_FALSE(monitor.IsLoaded());
  EXPECT_EQ(temperatures.Count(), 0);
  EXPECT_EQ(fans.Count(), 0);
  EXPECT_EQ(monitor.Package(3)->count, 0u);

  InstallInHostFolder();
  temperatures.Refresh();
  EXPECT_TRUE(monitor.IsLoaded());
  EXPECT_EQ(temperatures.Count(), 2);
  EXPECT_EQ(temperatures.GetValue(0), 41);  // the load's own sample
  // The other list takes its records on its own next refresh.
  fans.Refresh();
  EXPECT_EQ(fans.Count(), 3);
}

TEST_F(SensorTest, ALibraryWithoutTheNoThreadEntryIsReadThroughHmGetData) {
  InstallInHostFolder(ZZHMLIB_WITHOUT_NOTHREAD_PATH);
  HardwareMonitor monitor(kHostFolderWindows);
  TempSensorImpNew temperatures(monitor);
  ASSERT_TRUE(monitor.IsLoaded());
  EXPECT_EQ(temperatures.Count(), 2);
  EXPECT_EQ(temperatures.GetValue(0), 41);
}

TEST_F(SensorTest, ASensorThatAppearsAfterSizingNeverMakesTheLibraryWritePastTheRecords) {
  InstallInHostFolder();
  HardwareMonitor monitor(kHostFolderWindows);
  FanSensorImpNew fans(monitor);
  ASSERT_EQ(fans.Count(), 3);

  // The library now reports five fans (it reads the machine it finds at its next call).
  plat::testing::TempMachine grown(sensor_test::Board(5));
  fans.Refresh();
  ASSERT_TRUE(monitor.WaitForPolls(1, 30s));
  fans.Refresh();
  EXPECT_EQ(fans.Count(), 3);
  EXPECT_EQ(fans.GetName(2), "SYS_FAN1");
  // Writing settings back would let the library read five records out of three: it is skipped.
  EXPECT_EQ(fans.SetFlag(2, 1), 0);
  ASSERT_TRUE(monitor.WaitForPolls(2, 30s));
}

TEST(SensorDemoMachineTest, TheListsShowTheDemoMachinesSensorsInItsOrder) {
  std::ifstream in(KOVO_DEMO_MACHINE_JSON);
  nlohmann::json demo = nlohmann::json::parse(in);
  plat::testing::TempMachine machine(demo);
  sensor_test::CopyModule(machine, ZZHMLIB_PATH, std::string(kHostFolder) + "/zzHMLib.dll");
  HardwareMonitor monitor(kHostFolderWindows);
  TempSensorImpNew temperatures(monitor);
  FanSensorImpNew fans(monitor);

  const nlohmann::json& sensors = demo["sensors"];
  ASSERT_EQ(temperatures.Count(), static_cast<int>(sensors["temperatures"].size()));
  for (int i = 0; i < temperatures.Count(); ++i) {
    EXPECT_EQ(temperatures.GetName(i), sensors["temperatures"][i]["name"].get<std::string>());
    EXPECT_EQ(temperatures.GetValue(i), sensors["temperatures"][i]["value"].get<int>());
  }
  ASSERT_EQ(fans.Count(), static_cast<int>(sensors["fans"].size()));
  for (int i = 0; i < fans.Count(); ++i)
    EXPECT_EQ(fans.GetName(i), sensors["fans"][i]["name"].get<std::string>());
  for (auto [category, section] : {std::pair{1, "clocks"}, {2, "voltages"}, {14, "waterFlow"}})
    EXPECT_EQ(monitor.Package(category)->count, sensors[section].size()) << section;
}

TEST(SensorAnsiTextTest, ConvertsNamesAndTakesANullTextAsEmpty) {
  EXPECT_EQ(qv::ToAnsiString(L"CPU_FAN"), "CPU_FAN");
  EXPECT_EQ(qv::ToAnsiString(L""), "");
  EXPECT_EQ(qv::ToAnsiString(L"W\u00e4rme"), "W\xc3\xa4rme");  // the machine's ANSI page is UTF-8
  qv::UnicodeToAnsi empty(nullptr);
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(empty.length(), 0u);
}

}  // namespace
