// The speed sensor name each fan control keeps: the hardware monitor's name of the BIOS speed item
// that matches the control, "NO MATCH" without one, and chassis names ending in "1" cut when the
// service lists fewer chassis fans than the BIOS.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi_service_testing.h"
#include "fan/Fcfancontrol.h"
#include "fan/Fcfanmanager.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"
#include "kovo/export.h"
#include "win32.h"

KOVO_EXTERN_C void WINAPI NotifyState(int mode);

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Names = std::vector<std::string>;

json FanSensors(const Names& names) {
  json fans = json::array();
  for (size_t i = 0; i < names.size(); ++i)
    fans.push_back({{"id", i + 1}, {"name", names[i]}, {"rpm", 900 + 100 * i}, {"state", 1}});
  return fans;
}

// The hardware monitor FAN loads, through the registry as no copy lies beside the test program.
void InstallHardwareMonitor(const plat::testing::TempMachine& machine) {
  const fs::path library(machine.Path("drive_c/Program Files/KOVO/HM/zzHMLib.dll"));
  fs::create_directories(library.parent_path());
  fs::copy_file(ZZHMLIB_PATH, library);
  const std::wstring path = L"C:\\Program Files\\KOVO\\HM\\zzHMLib.dll";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Tellar_II", L"HMDllPath", REG_SZ,
                            path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

Names SensorNames() {
  FcFanManager* manager = FcFanManager::GetInstance();
  Names names;
  for (size_t i = 0; i < manager->Count(); ++i)
    names.push_back(manager->Control(i)->fanInfo->sensorName);
  return names;
}

struct NameCase {
  const char* name;
  Names controls;  // the service's control names
  Names monitor;   // the hardware monitor's fan names
  Names expected;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

// Three BIOS speed items, two of them chassis fans: a service with one chassis control lists
// fewer than the BIOS.
json Board(const NameCase& c) {
  json fans = json::array();
  for (const std::string& control : c.controls)
    fans.push_back({{"name", control},
                    {"kind", "other"},
                    {"curve",
                     {{{"temperature", 30}, {"speed", 60}},
                      {{"temperature", 50}, {"speed", 120}},
                      {{"temperature", 70}, {"speed", 200}},
                      {{"temperature", 85}, {"speed", 255}}}}});
  auto speed = [](uint32_t id, const char* name) {
    return json{{"id", id}, {"name", name}, {"kind", "number"}, {"value", 1000}};
  };
  return {{"fans", fans},
          {"bios",
           {{"groups",
             {{{"group", 6},
               {"name", "Fan"},
               {"items",
                {speed(0x06040001, "CPU_FAN Speed"), speed(0x06040002, "CHA_FAN1 Speed"),
                 speed(0x06040003, "CHA_FAN2 Speed")}}}}}}},
          {"sensors", {{"fans", FanSensors(c.monitor)}}}};
}

class SensorName : public fan_testing::FanMachine, public ::testing::WithParamInterface<NameCase> {
 protected:
  SensorName() : FanMachine(Board(GetParam())) {
    acpi_testing::RegisterAcpiService();
    fan_service_testing::RegisterFanService();
    InstallHardwareMonitor(machine_);
  }
};

TEST_P(SensorName, OfEachControl) {
  EXPECT_EQ(SensorNames(), GetParam().expected);
}

const NameCase kNameCases[] = {
    // Fan 0 is never cut.
    {"ChassisNameEndingInOne",
     {"CPU_FAN", "CHA_FAN1"},
     {"CHA_FAN1", "CHA_FAN1"},
     {"CHA_FAN1", "CHA_FAN"}},
    {"BlanksTrimmedAfterTheCut",
     {"CPU_FAN", "CHA_FAN1"},
     {"CPU_FAN", "Chassis Fan 1"},
     {"CPU_FAN", "Chassis Fan"}},
    {"FirstOneNotLast",
     {"CPU_FAN", "CHA_FAN1"},
     {"CPU_FAN", "CHA_FAN11"},
     {"CPU_FAN", "CHA_FAN11"}},
    {"OneAfterAnotherDigit",
     {"CPU_FAN", "CHA_FAN1"},
     {"CPU_FAN", "CHA_FAN21"},
     {"CPU_FAN", "CHA_FAN2"}},
    {"NoChassisName", {"CPU_FAN", "CHA_FAN1"}, {"CPU_FAN", "SYS_FAN1"}, {"CPU_FAN", "SYS_FAN1"}},
    {"EveryChassisFanListed",
     {"CPU_FAN", "CHA_FAN1", "CHA_FAN2"},
     {"CPU_FAN", "CHA_FAN1", "CHA_FAN2"},
     {"CPU_FAN", "CHA_FAN1", "CHA_FAN2"}},
    // The BIOS item of CHA_FAN1 is the second, the monitor has one fan; Radiator has no item.
    {"ShortMonitorList",
     {"CPU_FAN", "CHA_FAN1", "Radiator"},
     {"CPU_FAN"},
     {"CPU_FAN", "NO MATCH", "NO MATCH"}},
};

INSTANTIATE_TEST_SUITE_P(Boards, SensorName, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The demo board with a hardware monitor that reports only the CPU fan: the pump's and the system
// fan's speed items lie beyond its list. The names write nothing, so the switch writes what it
// writes on the demo board.
class ShortMonitorDemo : public fan_testing::FanMachine {
 protected:
  static json Description() {
    std::ifstream file(std::string(KOVO_DEMO_MACHINE) + "/machine.json");
    json description = json::parse(file);
    description["sensors"]["fans"] = FanSensors({"CPU_FAN"});
    return description;
  }
  ShortMonitorDemo() : FanMachine(Description()) {
    acpi_testing::RegisterAcpiService();
    fan_service_testing::RegisterFanService();
    InstallHardwareMonitor(machine_);
    WriteCalibration(ReadText(std::string(KOVO_DEMO_MACHINE) + "/files/FanCalibrationData.xml"));
  }
};

TEST_F(ShortMonitorDemo, StandardSwitchesEveryFan) {
  NotifyState(2);
  EXPECT_EQ(SensorNames(), (Names{"CPU_FAN", "NO MATCH", "NO MATCH"}));
  std::string journal;
  for (const json& entry : fan_service_testing::ReadFanJournal())
    journal += entry["op"].get<std::string>() + " " + entry["member"].get<std::string>() + " " +
               entry["args"].dump() + "\n";
  EXPECT_EQ(journal, ReadText(fs::path(FAN_GOLDEN_FOLDER) / "notify-mode2.journal"));
}

}  // namespace
