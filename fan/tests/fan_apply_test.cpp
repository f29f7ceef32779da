// What the fan control writes to the fan-control service on the roads that the demo's mode switches
// do not take: rpm-mode curves, a service curve shorter than FAN's, a fan without thermal weights,
// a dual-mode fan before calibration, a dual-mode switch told to the calibration library and the
// fixed-duty curve. Each expected journal lists one fan's writes in order.

#include <filesystem>
#include <fstream>
#include <functional>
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
using Lines = std::vector<std::string>;

json DemoDescription() {
  std::ifstream file(std::string(KOVO_DEMO_MACHINE) + "/machine.json");
  return json::parse(file);
}

std::string DemoCalibration() {
  std::ifstream file(std::string(KOVO_DEMO_MACHINE) + "/files/FanCalibrationData.xml");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The first occurrence of `from` in text replaced; the fixture must hold it.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// The journal lines of one fan ("op member args"), and the calibration library's calls.
Lines FanJournal(int fan) {
  const std::string control = "Controls[" + std::to_string(fan) + "].";
  Lines lines;
  for (const json& entry : fan_service_testing::ReadFanJournal()) {
    const std::string member = entry["member"];
    if (member.rfind(control, 0) != 0 && member.rfind("TRN4FanCalibration.", 0) != 0)
      continue;
    std::string line = entry["op"].get<std::string>() + " " + member + " " + entry["args"].dump();
    if (entry.value("hr", 0) != 0)
      line += " hr=" + std::to_string(entry["hr"].get<uint32_t>());
    lines.push_back(line);
  }
  return lines;
}

// Builders for the expected lines of fan `fan`.
struct Expect {
  explicit Expect(int fan) : prefix("Controls[" + std::to_string(fan) + "].") {}
  Expect& Put(const std::string& member, const std::string& value) {
    lines.push_back("put " + prefix + member + " [" + value + "]");
    return *this;
  }
  Expect& Put(const std::string& member, int value) { return Put(member, std::to_string(value)); }
  Expect& Call(const std::string& member, const std::string& args = "") {
    lines.push_back("call " + prefix + member + " [" + args + "]");
    return *this;
  }
  Expect& Point(int index, int temperature, int speed, bool extra = false) {
    const std::string curve = extra ? "Profiles[4].FanCurve.FanCurve[" : "Profiles[4].FanCurve[";
    Put(curve + std::to_string(index) + "].Temperature", temperature);
    return Put(curve + std::to_string(index) + "].Speed", speed);
  }
  Expect& AddPoint(int temperature, int speed) {
    return Call("Profiles[4].FanCurve.AddPoint",
                std::to_string(temperature) + "," + std::to_string(speed));
  }
  // Normalise, keep as the user profile, apply.
  Expect& CurveCalls() {
    const std::string curve = "\"" + prefix + "Profiles[4].FanCurve\"";
    return Call("NormalizeFanCurve", curve)
        .Call("Profiles.SaveUserProfile", curve)
        .Call("ApplyFanCurve", curve);
  }
  // Every weight cleared, then the given (sensor, weight) entries, saved, EC mode on.
  Expect& Weights(int count, std::vector<std::pair<int, int>> weights) {
    for (int n = 0; n < count; ++n)
      Put("ThermalWeights.Item[" + std::to_string(n) + "]", 0);
    for (const auto& [sensor, weight] : weights)
      Put("ThermalWeights.Item[" + std::to_string(sensor) + "]", weight);
    Call("ThermalWeights.Save");
    return Put("EcMode", 1);
  }
  Expect& Library(int fan, bool dualMode) {
    lines.push_back("call TRN4FanCalibration.OptimizeFanForSwitchDualMode [" + std::to_string(fan) +
                    "," + (dualMode ? "true" : "false") + "]");
    return *this;
  }
  std::string prefix;
  Lines lines;
};

class FanApply : public fan_testing::FanMachine {
 protected:
  explicit FanApply(const json& description, const std::string& calibration = DemoCalibration())
      : FanMachine(description) {
    acpi_testing::RegisterAcpiService();
    fan_service_testing::RegisterFanService();
    WriteCalibration(calibration);
  }
};

// --- The mode switch of this process (FAN's exports compiled in) -------------------------------

// The demo board with the third header (SYS_FAN1, the service's dual-mode fan) reporting its
// dual-mode state to the BIOS, so that FAN drives it as a dual-mode fan.
json DualHeaderBoard() {
  json description = DemoDescription();
  auto item = [](uint32_t id, const char* name, uint32_t value) {
    return json{{"id", id}, {"name", name}, {"value", value}};
  };
  description["bios"] = {
      {"groups",
       {{{"group", 4},
         {"name", "Fan"},
         {"items",
          {item(0x04070010, "Header 1", 1), item(0x04070018, "Header 1 Detect", 1),
           item(0x04070070, "Header 2", 1), item(0x04070078, "Header 2 Detect", 1),
           item(0x04070060, "Header 3", 1), item(0x04070068, "Header 3 Detect", 2)}}}}}};
  return description;
}

// A "Standard (KOVO)" profile with one entry: the step times given, units 3 and 10, and the four
// points; in rpm mode the speeds are rpm / 50. Its extra curve is for dual-mode fans not in rpm
// mode, which none of the cases is.
std::string Profile(int fan, int stepUpTime, int stepDownTime, bool rpmMode,
                    const std::vector<std::pair<int, int>>& points) {
  std::string curve;
  for (size_t i = 0; i < points.size(); ++i)
    curve += "<p key=\"" + std::to_string(i) + "\"><x>" + std::to_string(points[i].first) +
             "</x><y>" + std::to_string(points[i].second) + "</y></p>";
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<root><fan key=")" +
         std::to_string(fan) + "\"><stepuptime>" + std::to_string(stepUpTime) +
         "</stepuptime><stepdowntime>" + std::to_string(stepDownTime) +
         "</stepdowntime><stepupunit>3</stepupunit><stepdownunit>10</stepdownunit><rpmmode>" +
         (rpmMode ? "1" : "0") + "</rpmmode><rpmtolerance>4</rpmtolerance><curvedata>" + curve +
         R"(</curvedata>
<extracurve><p key="0"><x>1</x><y>1</y></p></extracurve></fan></root>
)";
}

struct SwitchCase {
  const char* name;
  std::function<json()> description;
  std::function<std::string()> calibration;
  std::string profile;  // "Standard (KOVO)" content, empty for none
  int fan;
  std::function<Lines()> expected;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << c.name;
}

// The demo's CPU fan in Standard without a profile: the preset (40, 51), (60, 153), (60, 153),
// (60, 255) with times 0 and units 15, written after the suspended step times.
Lines CpuFanStandardPreset(const std::function<void(Expect&)>& points, bool weights) {
  Expect e(0);
  e.Call("EnableRpmMode", "false").Put("StepUpTime", 0).Put("StepDownTime", 0).Put("StepUnit", 255);
  points(e);
  e.CurveCalls().Put("StepUpTime", 0).Put("StepDownTime", 0).Put("T1DelayTime", 0);
  e.Put("StepUnit", 255);  // units 15 and 15 against the service's 3 and 10
  if (weights)
    e.Weights(4, {{1, 5}, {3, 7}});
  e.Call("ApplyIndex", "5");
  e.Put("StepUpTime", 0).Put("StepDownTime", 0).Put("StepUnit", 255);  // restored: the new times
  return e.lines;
}

const SwitchCase kSwitchCases[] = {
    {"RpmModeOnTheCpuFan", DemoDescription, DemoCalibration,
     Profile(0, 2, 0, true, {{30, 20}, {50, 30}, {70, 40}, {85, 50}}), 0,
     [] {
       // No step times, fan-stop delay or units while in rpm mode; rpm mode enabled once, since
       // the service's curve was not in it, and the restore finds the service in rpm mode.
       Expect e(0);
       e.Call("EnableRpmMode", "false").Put("StepUpTime", 0).Put("StepDownTime", 0);
       e.Put("StepUnit", 255).Point(0, 30, 20).Point(1, 50, 30).Point(2, 70, 40).Point(3, 85, 50);
       e.CurveCalls().Weights(4, {}).Call("EnableRpmMode", "true").Call("ApplyIndex", "5");
       return e.lines;
     }},
    {"RpmModeOnTheDualModeFan", DualHeaderBoard, DemoCalibration,
     Profile(2, 2, 0, true, {{35, 20}, {55, 30}, {70, 40}, {80, 50}}), 2,
     [] {
       // 20 x 50 = 1000 rpm is above the fan's RpmLimitation 600: manual mode 1. Every main point
       // holds (255, 20), the extra curve is off; rpm mode's step times are RpmSmoothFreq (3).
       Expect e(2);
       e.Call("EnableRpmMode", "false").Put("StepUpTime", 0).Put("StepDownTime", 0);
       e.Call("EnableManualMode", "1").Put("StepUpTime", 3).Put("StepDownTime", 3);
       e.Call("EnableRpmMode", "true");
       for (int i = 0; i < 4; ++i)
         e.Point(i, 255, 20).Point(i, -1, -1, true);
       e.CurveCalls().Weights(4, {}).Call("EnableRpmMode", "true").Put("EcFanStop", "false");
       e.Call("ApplyIndex", "5");
       return e.lines;
     }},
    {"StepUpTimeOfTheCpuFanFixedUp", DemoDescription, DemoCalibration,
     Profile(0, 0, 4, false, {{30, 60}, {50, 120}, {70, 200}, {85, 255}}), 0,
     [] {
       // Step-up time 0 with a step-down time: 1 with unit 15, so the units (15, 10) differ from
       // the service's (3, 10) and are written, and the restore writes the fixed-up times.
       Expect e(0);
       e.Call("EnableRpmMode", "false").Put("StepUpTime", 0).Put("StepDownTime", 0);
       e.Put("StepUnit", 255)
           .Point(0, 30, 60)
           .Point(1, 50, 120)
           .Point(2, 70, 200)
           .Point(3, 85, 255);
       e.CurveCalls().Put("StepUpTime", 1).Put("StepDownTime", 4).Put("T1DelayTime", 0);
       e.Put("StepUnit", 250).Weights(4, {}).Call("ApplyIndex", "5");
       e.Put("StepUpTime", 1).Put("StepDownTime", 4).Put("StepUnit", 250);
       return e.lines;
     }},
    {"ServiceCurveOfTwoPoints",
     [] {
       json description = DemoDescription();
       description["fans"][0]["curve"] = {{{"temperature", 30}, {"speed", 60}},
                                          {{"temperature", 70}, {"speed", 200}}};
       return description;
     },
     DemoCalibration, "", 0,
     [] {
       return CpuFanStandardPreset(
           [](Expect& e) {
             e.Point(0, 40, 51).Point(1, 60, 153).AddPoint(60, 153).AddPoint(60, 255);
           },
           true);
     }},
    {"NoThermalWeights",
     [] {
       json description = DemoDescription();
       description["fans"][0]["thermalWeights"] = json::array();
       return description;
     },
     DemoCalibration, "", 0,
     [] {
       return CpuFanStandardPreset(
           [](Expect& e) {
             e.Point(0, 40, 51).Point(1, 60, 153).Point(2, 60, 153).Point(3, 60, 255);
           },
           false);
     }},
    {"DualModeFanBeforeCalibration", DualHeaderBoard,
     [] { return Replaced(DemoCalibration(), "<hastune>1<", "<hastune>0<"); }, "", 2,
     [] {
       // The preset in the main curve as it is, the extra curve off in every point; the other
       // kind's step times come back as 1 and 1 (no mode switch item).
       Expect e(2);
       e.Call("EnableRpmMode", "false").Put("StepUpTime", 0).Put("StepDownTime", 0);
       e.Call("EnableRpmMode", "false");
       const int speeds[] = {51, 153, 153, 255};
       const int temperatures[] = {40, 60, 60, 60};
       for (int i = 0; i < 4; ++i)
         e.Point(i, temperatures[i], speeds[i]).Point(i, -1, -1, true);
       e.CurveCalls().Put("StepUpTime", 0).Put("StepDownTime", 0).Put("T1DelayTime", 0);
       e.Put("StepUnit", 255).Weights(4, {{1, 5}, {3, 7}}).Put("EcFanStop", "false");
       e.Call("ApplyIndex", "5").Put("StepUpTime", 1).Put("StepDownTime", 1);
       return e.lines;
     }},
};

class ModeSwitchJournal : public FanApply, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  ModeSwitchJournal() : FanApply(GetParam().description(), GetParam().calibration()) {
    if (!GetParam().profile.empty())
      WriteProfile("Standard (KOVO)", GetParam().profile);
  }
};

TEST_P(ModeSwitchJournal, StandardWritesTheFanInOrder) {
  NotifyState(2);
  EXPECT_EQ(FanJournal(GetParam().fan), GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(Fans, ModeSwitchJournal, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.name);
                         });

// --- The dual-mode switch through the installed FAN.dll and its calibration library ------------

// One fan's entry of a calibration file.
std::string FanEntry(const std::string& calibration, int fan) {
  const std::string open = "<fan key=\"" + std::to_string(fan) + "\">";
  const size_t from = calibration.find(open);
  if (from == std::string::npos)
    return std::string();
  return calibration.substr(from, calibration.find("</fan>", from) - from);
}

// A calibration run between two switches of one process, as the file says: HasTune stays, so
// FAN's controls keep what they read, and the second switch finds fan 0's dual-mode flag and the
// file's verdict apart.
struct VerdictCase {
  const char* name;
  const char* supportedAtStart;  // fan 0's IsSupportedDualMode, then DualModeEnable
  const char* enabledAtStart;
  const char* supportedAfter;
  const char* enabledAfter;
  const char* libraryCall;  // the first line of the second switch, empty: none
  const char* enabledInFileAtEnd;
  bool extraCurveWritten;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

// The CPU fan able to run in dual mode; its extra curve holds nothing yet.
class DualModeSwitch : public FanApply {
 protected:
  static json Description() {
    json description = DemoDescription();
    description["fans"][0]["dualMode"] = true;
    description["fans"][0]["extraCurve"] = json::array();
    for (int i = 0; i < 4; ++i)
      description["fans"][0]["extraCurve"].push_back({{"temperature", 0}, {"speed", 0}});
    return description;
  }
  static std::string Calibration(const char* supported, const char* enabled,
                                 std::string calibration = DemoCalibration()) {
    const std::string entry = FanEntry(calibration, 0);
    std::string changed = entry;
    for (const char* element : {"issupporteddualmode", "dualmodeenable"}) {
      const std::string open = std::string("<") + element + ">";
      const size_t at = changed.find(open) + open.size();
      changed.replace(at, changed.find('<', at) - at, element[0] == 'i' ? supported : enabled);
    }
    calibration.replace(calibration.find(entry), entry.size(), changed);
    return calibration;
  }
  explicit DualModeSwitch(const VerdictCase& c)
      : FanApply(Description(), Calibration(c.supportedAtStart, c.enabledAtStart)), case_(c) {}

  // Two switches to full speed through FAN.dll, the calibration changed between them; the
  // journal holds the second one.
  void SwitchTwice() {
    const fs::path folder(machine_.Path("drive_c/Program Files/KOVO/BoardDesk"));
    fs::create_directories(folder / "trn4");
    fs::copy_file(FAN_MODULE_PATH, folder / "FAN.dll");
    fs::copy_file(TRN4_MODULE_PATH, folder / "trn4" / "TRN4FanCalibration.dll");
    HMODULE fan = LoadLibraryW(L"C:\\Program Files\\KOVO\\BoardDesk\\FAN.dll");
    ASSERT_NE(fan, nullptr) << GetLastError();
    using NotifyProc = void(WINAPI*)(int);
    auto notify =
        reinterpret_cast<NotifyProc>(reinterpret_cast<void*>(GetProcAddress(fan, "NotifyState")));
    ASSERT_NE(notify, nullptr);
    notify(0);
    for (const std::string& line : FanJournal(0))
      EXPECT_EQ(line.find("TRN4FanCalibration"), std::string::npos) << line;
    WriteCalibration(Calibration(case_.supportedAfter, case_.enabledAfter, ReadCalibration()));
    fan_service_testing::ClearFanJournal();
    notify(0);
    FreeLibrary(fan);
  }

  const VerdictCase case_;
};

class DualModeVerdict : public DualModeSwitch, public ::testing::WithParamInterface<VerdictCase> {
 protected:
  DualModeVerdict() : DualModeSwitch(GetParam()) {}
};

TEST_P(DualModeVerdict, SecondSwitchFollowsTheFile) {
  SwitchTwice();
  const Lines journal = FanJournal(0);
  ASSERT_FALSE(journal.empty());
  const std::string library = GetParam().libraryCall;
  if (library.empty())
    EXPECT_EQ(journal[0].find("TRN4FanCalibration"), std::string::npos) << journal[0];
  else
    EXPECT_EQ(journal[0], "call TRN4FanCalibration.OptimizeFanForSwitchDualMode " + library);
  bool extraWritten = false;
  for (const std::string& line : journal)
    if (line.find("FanCurve.FanCurve[") != std::string::npos &&
        line.find("[-1]") == std::string::npos)
      extraWritten = true;
  EXPECT_EQ(extraWritten, GetParam().extraCurveWritten);
  EXPECT_NE(FanEntry(ReadCalibration(), 0)
                .find(std::string("<dualmodeenable>") + GetParam().enabledInFileAtEnd + "<"),
            std::string::npos)
      << FanEntry(ReadCalibration(), 0);
}

constexpr VerdictCase kTurnedOn{"TurnedOn", "1", "0", "1", "1", "[0,true]", "1", true};

INSTANTIATE_TEST_SUITE_P(
    Calibrations, DualModeVerdict,
    ::testing::Values(
        kTurnedOn, VerdictCase{"TurnedOff", "1", "1", "1", "0", "[0,false]", "0", false},
        // The control read the fan as one without dual mode: FAN writes that back, untold.
        VerdictCase{"WithoutSupport", "0", "0", "1", "1", "", "0", false}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

class DualModeTurnedOn : public DualModeSwitch {
 protected:
  DualModeTurnedOn() : DualModeSwitch(kTurnedOn) {}
};

TEST_F(DualModeTurnedOn, TheLibraryIsToldBeforeAnyFanIsWritten) {
  SwitchTwice();
  // Full speed on both curves of the fan: the main curve at 255, the extra curve's points at
  // their hold temperature 0 and 255 (no fan stop). The times and units are the service's own
  // (2, 3, units 3 and 10), cleared unsaved first and written back.
  Expect e(0);
  e.Library(0, true);
  e.Call("EnableRpmMode", "false").Put("StepUpTime", 0).Put("StepDownTime", 0).Put("StepUnit", 255);
  e.Put("StepUpTimeButNotSave", 0).Put("StepDownTimeButNotSave", 0).Put("StepUnitButNotSave", 0);
  e.Put("TempTolerance", 0).Call("EnableRpmMode", "false");
  const int temperatures[] = {30, 50, 70, 85};
  for (int i = 0; i < 4; ++i)
    e.Point(i, temperatures[i], 255).Point(i, 0, 255, true);
  e.CurveCalls().Put("StepUpTime", 2).Put("StepDownTime", 3).Put("T1DelayTime", 0);
  e.Weights(4, {{1, 5}, {3, 7}}).Call("ApplyIndex", "5");
  e.Put("StepUpTime", 2).Put("StepDownTime", 3).Put("StepUnit", 58);
  EXPECT_EQ(FanJournal(0), e.lines);
}

// --- The fixed-duty curve of one control -------------------------------------------------------

struct FixedDutyCase {
  const char* name;
  int fanModeItem;  // the value of BIOS item 0x04060018; -1: the board has no such item
  bool tablesRead;  // fan 0's calibration entry has its rpm table
  int constraintType;
  int speed;
};

void PrintTo(const FixedDutyCase& c, std::ostream* out) {
  *out << c.name;
}

class FixedDutyCurve : public FanApply, public ::testing::WithParamInterface<FixedDutyCase> {
 protected:
  static json Description(const FixedDutyCase& c) {
    json description = DemoDescription();
    description["fanService"]["constraintType"] = c.constraintType;
    if (c.fanModeItem >= 0)
      for (json& group : description["bios"]["groups"])
        if (group["group"] == 4)
          group["items"].push_back(
              {{"id", 0x04060018}, {"name", "CPU Fan Mode"}, {"value", c.fanModeItem}});
    return description;
  }
  static std::string Calibration(const FixedDutyCase& c) {
    std::string calibration =
        Replaced(DemoCalibration(), "<maxdutytokeepstill>20<", "<maxdutytokeepstill>30<");
    if (!c.tablesRead)
      calibration = Replaced(calibration, "<rpmtable>", "<notrpmtable>");
    return calibration;
  }
  FixedDutyCurve() : FanApply(Description(GetParam()), Calibration(GetParam())) {}
};

TEST_P(FixedDutyCurve, WritesFourPointsAtTheDuty) {
  FcFanControl* control = FcFanManager::GetInstance()->Control(0);
  fan_service_testing::ClearFanJournal();
  EXPECT_EQ(control->ApplyFixedDutyCurve(), 1);
  // The service's own times, units and tolerance undone unsaved; points 15 degrees apart.
  Expect e(0);
  e.Put("StepUpTimeButNotSave", 0).Put("StepDownTimeButNotSave", 0).Put("StepUnitButNotSave", 0);
  e.Put("TempTolerance", 0);
  for (int i = 0; i < 4; ++i)
    e.Point(i, 15 * (i + 1), GetParam().speed);
  const std::string curve = "\"Controls[0].Profiles[4].FanCurve\"";
  if (GetParam().constraintType == 1)
    e.Call("NormalizeFanCurve", curve).Call("Profiles.SaveUserProfile", curve);
  e.Call("ApplyFanCurve", curve);
  if (GetParam().constraintType == 1)
    e.Call("ApplyIndex", "5");
  EXPECT_EQ(FanJournal(0), e.lines);
}

INSTANTIATE_TEST_SUITE_P(Duties, FixedDutyCurve,
                         ::testing::Values(
                             // 1.1 x MaxDutyToKeepStill 30 = 33 %: 33 x 2.55 + 0.5 = 84.65
                             FixedDutyCase{"ThirtyThreePercent", 0, true, 0, 84},
                             FixedDutyCase{"ThirtyThreePercentNormalised", 0, true, 1, 84},
                             FixedDutyCase{"HalfWithoutTables", 0, false, 0, 128},  // 127.5 + 0.5
                             FixedDutyCase{"StillWhenTheFanModeItemReadsOne", 1, true, 0, 0},
                             FixedDutyCase{"StillWithoutTheFanModeItem", -1, true, 0, 0}),
                         [](const ::testing::TestParamInfo<FixedDutyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
