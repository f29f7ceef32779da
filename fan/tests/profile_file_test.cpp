/*
 * Checks how a fan's curve is filled from a profile XML file, and what replaces it when the file
 * cannot be used. FcFanXmlHelper reads one fan's entry into its own fields, and
 * FcFanCurve::LoadProfile takes the curve from there, mixing in a second curve for a dual-mode
 * fan. When reading fails, LoadProfile returns false and a known profile name selects a built-in
 * preset. The reader keeps state between reads, so the order of the ReadProfile calls matters in
 * these tests.
 */
#include <gtest/gtest.h>

#include "fan/Fancalibrationdatamanager.h"
#include "fan/Fcfanxmlhelper.h"
#include "fan/Resource.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"

namespace {

using fan_testing::Fixture;
using Points = std::vector<FcFanPoint>;

// Serves both as the file name below Profiles and as the name of the built-in curve that steps in
// when that file cannot be read.
constexpr char kStandard[] = "Standard (KOVO)";

nlohmann::json Curve(const Points& points) {
  nlohmann::json curve = nlohmann::json::array();
  for (const FcFanPoint& p : points)
    curve.push_back({{"temperature", p.temperature}, {"speed", p.speed}});
  return curve;
}

// CPU fan, pump and a chassis fan whose profile curve has three points.
nlohmann::json ThreeFans(int constraintType, const std::string& board) {
  // CPU_FAN's four thermal weights are where the process-wide reader gets its count of 4. The
  // three-point curve of SYS_FAN1 matters in the last preset row, which expects three points
  // instead of four.
  Points four = {{30, 60}, {50, 120}, {70, 200}, {85, 255}};
  return {{"fanService", {{"constraintType", constraintType}}},
          {"smbios", {{"boardProduct", board}}},
          {"fans",
           {{{"name", "CPU_FAN"}, {"curve", Curve(four)}, {"thermalWeights", {0, 5, 0, 7}}},
            {{"name", "W_PUMP+"}, {"curve", Curve(four)}},
            {{"name", "SYS_FAN1"}, {"curve", Curve({{20, 40}, {40, 80}, {60, 160}})}}}}};
}

class ProfileFile : public fan_testing::FanMachine {
 protected:
  ProfileFile() : FanMachine(ThreeFans(0, "KV-Z790 STRATA PRO")) {
    fan_service_testing::RegisterFanService();
  }
  // Built for four weights, so sensors 0 to 3 are accepted and sensor 4 is refused.
  FcFanXmlHelper reader_{4};
};

TEST_F(ProfileFile, GoldenEntryIsRead) {
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  ASSERT_TRUE(reader_.ReadProfile(kStandard, 0));
  EXPECT_EQ(reader_.stepUpTime, 3);
  EXPECT_EQ(reader_.stepDownTime, 4);
  EXPECT_EQ(reader_.t1DelayTime, 5);
  EXPECT_EQ(reader_.stepUpUnit, 1);
  EXPECT_EQ(reader_.stepDownUnit, 2);
  EXPECT_FALSE(reader_.rpmMode);
  EXPECT_EQ(reader_.rpmTolerance, 2);
  EXPECT_EQ(reader_.points, (Points{{30, 60}, {50, 120}, {70, 200}, {85, 255}}));
  // Each pair is a sensor index and its weight; {-1, 0} marks an unused slot of the three.
  EXPECT_EQ(reader_.weights, (std::vector<weightPair>{{1, 3}, {3, 8}, {-1, 0}}));

  // LoadProfile reads the entry again through the same reader, then copies it under other names:
  // t1DelayTime 5 arrives as fanStopDelay, rpmTolerance 2 as tolerance.
  FcFanCurve curve;
  EXPECT_TRUE(curve.LoadProfile(reader_, nullptr, kStandard, 0, /*withWeights=*/true));
  EXPECT_EQ(curve.points, reader_.points);
  EXPECT_EQ(curve.fanStopDelay, 5);
  EXPECT_EQ(curve.tolerance, 2);
  EXPECT_EQ(curve.weights, reader_.weights);
}

TEST_F(ProfileFile, EntryLackingValuesKeepsWhatThePreviousReadLeft) {
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  ASSERT_TRUE(reader_.ReadProfile(kStandard, 0));
  // The same reader goes on to fan 1 without a reset. Single values fall back to 0 when their
  // element is missing, but points and weights are overwritten slot by slot, so fan 0's remain
  // wherever the new entry has none.
  ASSERT_TRUE(reader_.ReadProfile(kStandard, 1));
  EXPECT_EQ(reader_.stepUpTime, 7);
  EXPECT_EQ(reader_.stepDownTime, 0);  // missing elements read 0
  EXPECT_FALSE(reader_.rpmMode);
  EXPECT_EQ(reader_.rpmTolerance, 0);
  // Point 1 is new; keys "x" and "4" are skipped; the others and the weights are fan 0's.
  EXPECT_EQ(reader_.points, (Points{{30, 60}, {41, 101}, {70, 200}, {85, 255}}));
  EXPECT_EQ(reader_.weights, (std::vector<weightPair>{{1, 3}, {3, 8}, {-1, 0}}));
}

TEST_F(ProfileFile, ValuesOutOfRangeAreRefused) {
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  // A refused value does not fail the read: the entry still counts as read, and only the value in
  // question is dropped.
  ASSERT_TRUE(reader_.ReadProfile(kStandard, 3));
  // Points 0 and 1 keep their temperatures, while their speeds of 256 and -15, outside the duty
  // range 0 to 255, become 0.
  EXPECT_EQ(reader_.points, (Points{{30, 0}, {50, 0}, {70, 200}, {0, 0}}));
  EXPECT_EQ(reader_.stepUpUnit, 0);
  EXPECT_EQ(reader_.stepDownUnit, 0);
  EXPECT_EQ(reader_.weights, (std::vector<weightPair>(3, {-1, 0})));
  // Each refusal leaves a line in the debugger output that names the fan and the value, so a bad
  // profile can be traced.
  std::string log = DebugLog();
  EXPECT_NE(log.find("fan 3: curvedata point 0 speed 256 is no duty, refused"), std::string::npos)
      << log;
  EXPECT_NE(log.find("fan 3: curvedata point 1 speed -15 is no duty, refused"), std::string::npos);
  EXPECT_NE(log.find("fan 3: stepUpUnit 16 is no step unit, refused"), std::string::npos);
  EXPECT_NE(log.find("weight of sensor 4, which the service does not have, refused"),
            std::string::npos);
}

TEST_F(ProfileFile, MissingOrMalformedFileTakesThePreset) {
  FcFanCurve curve;
  EXPECT_FALSE(reader_.ReadProfile(kStandard, 0));
  EXPECT_FALSE(curve.LoadProfile(reader_, nullptr, kStandard, 0, true));
  // The preset's duties are shares of 255: 51 is 20 percent, 153 is 60 percent and 204, in the
  // pump's curve below, is 80 percent.
  EXPECT_EQ(curve.points, (Points{{40, 51}, {60, 153}, {60, 153}, {60, 255}}));

  // Cutting the text after 400 characters leaves its elements unclosed, so the XML no longer
  // parses.
  std::string malformed = Fixture("profile_standard.xml").substr(0, 400);
  WriteProfile(kStandard, malformed);
  FcFanCurve again;
  EXPECT_FALSE(again.LoadProfile(reader_, nullptr, kStandard, 1, true));
  EXPECT_EQ(again.points, (Points{{40, 153}, {60, 204}, {60, 204}, {60, 255}}));
  // Falling back to the preset must not repair or overwrite the user's file.
  EXPECT_EQ(machine_.ReadFile(std::string(kFanFolder) + "Profiles/" + kStandard + ".xml"),
            malformed);

  // With a valid file back in place, the failure can only come from the absent entry.
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  EXPECT_FALSE(reader_.ReadProfile(kStandard, 9));  // no such entry
}

TEST_F(ProfileFile, DualModeFanTakesBothCurves) {
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  WriteCalibration(Fixture("calibration.xml"));
  FcFanInfo info;
  info.Reset();
  ASSERT_TRUE(info.ReadCalibration(0));
  // The dual-mode branch depends on this flag, so the checks below mean nothing unless the
  // calibration data sets it.
  ASSERT_TRUE(info.dualModeEnable);

  FcFanCurve curve;
  ASSERT_TRUE(curve.LoadProfile(reader_, &info, kStandard, 0, false));
  // The middle points are those of the main curve, 50/120 and 70/200. The outer ones, 25/20 and
  // 80/80, stand in place of its 30/60 and 85/255 and carry fromMain false.
  std::vector<_tagDualModePoint> expected = {
      {25, 20, false, 30}, {50, 120, true, 30}, {70, 200, true, 30}, {80, 80, false, 30}};
  EXPECT_EQ(curve.dualPoints, expected);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(curve.points[i].temperature, expected[i].temperature);
    // dualPoints keeps each duty on the scale of its own curve; points holds it after conversion
    // with the calibration data, which needs to know the curve of origin.
    EXPECT_EQ(curve.points[i].speed, info.DualDutyToDuty(expected[i].duty, expected[i].fromMain));
  }

  // In rpm mode the points come straight from "curvedata"; "extracurve" is not read.
  FcFanCurve rpm;
  ASSERT_TRUE(rpm.LoadProfile(reader_, &info, kStandard, 2, false));
  EXPECT_TRUE(rpm.rpmMode);
  EXPECT_EQ(rpm.points, (Points{{20, 10}, {40, 20}, {60, 30}, {80, 40}}));
  EXPECT_EQ(reader_.points, rpm.points);

  // A constant-temperature profile takes the plain branch.
  WriteProfile("temp/const", Fixture("profile_standard.xml"));
  FcFanCurve constant;
  // Fan, file content and calibration data are as in the first load, so only the profile name can
  // have turned the dual-mode branch off. The backslash in the name leads into the temp folder
  // below Profiles.
  ASSERT_TRUE(constant.LoadProfile(reader_, &info, "temp\\const", 0, false));
  EXPECT_EQ(constant.points, (Points{{30, 60}, {50, 120}, {70, 200}, {85, 255}}));
}

TEST_F(ProfileFile, ProcessReaderKnowsTheServiceWeights) {
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  FcFanXmlHelper& reader = FcFanXmlHelper::GetInstance();
  EXPECT_EQ(reader.thermalWeightCount, 4);
  EXPECT_TRUE(reader.withWeights);
  FcFanCurve curve;
  EXPECT_TRUE(curve.LoadProfile(kStandard, 0, true));  // no fan manager: no calibration data
  EXPECT_EQ(curve.weights, (std::vector<weightPair>{{1, 3}, {3, 8}, {-1, 0}}));
}

// Fan 3's entry weighs sensor 4; the service gives fan 0 two weights and fan 3 six. Each fan's
// weights are bounded by its own count, not by fan 0's.
TEST_F(ProfileFile, WeightsAreBoundedByTheirOwnFansCount) {
  WriteProfile(kStandard, Fixture("profile_standard.xml"));
  FcFanXmlHelper reader(2);
  // The callback wins over the constructor's count: with 2 for every fan, sensor 4 of fan 3 would
  // be refused.
  reader.weightCountOf = [](int fanIndex) { return fanIndex == 0 ? 2 : 6; };
  ASSERT_TRUE(reader.ReadProfile(kStandard, 3));
  EXPECT_EQ(reader.weights, (std::vector<weightPair>{{4, 9}, {-1, 0}, {-1, 0}}));
  ASSERT_TRUE(reader.ReadProfile(kStandard, 0));
  // Sensor 1 lies below fan 0's count of 2 and stays; sensor 3 does not, so its slot is left
  // empty.
  EXPECT_EQ(reader.weights, (std::vector<weightPair>{{1, 3}, {-1, 0}, {-1, 0}}));
}

struct PresetCase {
  const char* name;
  int fanIndex;
  int constraintType;
  const char* board;
  Points points;
};

TEST(Presets, BuiltInCurves) {
  // The constraint type and the board both shape the pump's curve. Standard for fan 1 starts at
  // 40/153 and reaches 255 at 60 with type 0, at 75 with type 1, and starts at 255 already with
  // type 1 on the low-duty board.
  const char* plain = "KV-Z790 STRATA PRO";
  const char* lowDuty = "KV-B650M STRATA ELITE";  // on the low-minimum-duty list
  // Fan 0's BIOS mode check holds (duty 20) and fan 1's fails (duty 60); fan 1 is the pump.
  const PresetCase cases[] = {
      {"Standard (KOVO)", 0, 0, plain, {{40, 51}, {60, 153}, {60, 153}, {60, 255}}},
      {"Standard (KOVO)", 1, 0, plain, {{40, 153}, {60, 204}, {60, 204}, {60, 255}}},
      {"Silent (KOVO)", 1, 0, plain, {{50, 153}, {70, 204}, {70, 204}, {70, 255}}},
      {"Turbo (KOVO)", 0, 0, plain, {{25, 51}, {45, 153}, {45, 153}, {45, 255}}},
      {"Turbo (KOVO)", 1, 0, lowDuty, {{25, 153}, {45, 204}, {45, 204}, {45, 255}}},
      {"Standard (KOVO)", 1, 1, plain, {{40, 153}, {75, 255}, {75, 255}, {75, 255}}},
      {"Turbo (KOVO)", 1, 1, lowDuty, {{25, 255}, {70, 255}, {70, 255}, {70, 255}}},
      {"Silent (KOVO)", 1, 1, lowDuty, {{50, 204}, {70, 255}, {70, 255}, {70, 255}}},
      {"Standard (KOVO)", 1, 1, lowDuty, {{40, 255}, {70, 255}, {70, 255}, {70, 255}}},
      // Other fans are normalised by the service, which keeps its curve's three points.
      {"Standard (KOVO)", 2, 1, plain, {{40, 153}, {60, 204}, {60, 204}}},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " fan " + std::to_string(c.fanIndex) + " constraint " +
                 std::to_string(c.constraintType) + " " + c.board);
    plat::testing::TempMachine machine(ThreeFans(c.constraintType, c.board));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Every row has its own machine, so answers cached from the previous row's board must go
    // before the service is asked again.
    ResetFanQueryCaches();
    fan_service_testing::RegisterFanService();
    FcFanCurve curve;
    // Nonzero start values let the zero sum below show that BuildPreset clears these four.
    curve.stepUpTime = curve.stepDownTime = curve.fanStopDelay = curve.tolerance = 9;
    curve.rpmMode = true;  // a preset leaves the rpm-mode flag as the service had it
    curve.BuildPreset(c.name, c.fanIndex);
    EXPECT_TRUE(curve.rpmMode);
    EXPECT_EQ(curve.points, c.points);
    EXPECT_EQ(curve.stepUpUnit, 15);
    EXPECT_EQ(curve.stepDownUnit, 15);
    EXPECT_EQ(curve.stepUpTime + curve.stepDownTime + curve.fanStopDelay + curve.tolerance, 0);
    CoUninitialize();
  }
  ResetFanQueryCaches();
}

TEST_F(ProfileFile, PresetThroughTheServiceIsNormalisedThere) {
  // Replaces the fixture's machine with one of constraint type 1. FanMachine has already started
  // COM on this thread, so only the service is registered anew.
  plat::testing::TempMachine machine(ThreeFans(1, "KV-Z790 STRATA PRO"));
  fan_service_testing::RegisterFanService();
  FcFanCurve curve;
  curve.BuildPreset("Silent (KOVO)", 0);
  EXPECT_EQ(curve.points, (Points{{50, 51}, {70, 153}, {70, 153}, {70, 255}}));
  std::vector<nlohmann::json> journal = fan_service_testing::ReadFanJournal();
  // Four points with a temperature and a speed each make eight writes, and the normalising call is
  // the ninth. It has to come last, as it works on the curve just written.
  ASSERT_EQ(journal.size(), 9u);
  EXPECT_EQ(journal[0]["member"], "Controls[0].Profiles[4].FanCurve[0].Temperature");
  EXPECT_EQ(journal[0]["args"], nlohmann::json::array({50}));
  EXPECT_EQ(journal[7]["member"], "Controls[0].Profiles[4].FanCurve[3].Speed");
  EXPECT_EQ(journal[8]["member"], "Controls[0].NormalizeFanCurve");
  EXPECT_EQ(journal[8]["args"], nlohmann::json::array({"Controls[0].Profiles[4].FanCurve"}));
}

TEST_F(ProfileFile, NameWithoutPresetChangesNothing) {
  FcFanCurve curve;
  // A fresh curve is the reference, so the check holds whatever points a new curve starts with.
  FcFanCurve untouched;
  EXPECT_FALSE(curve.LoadProfile(reader_, nullptr, "", 0, true));
  EXPECT_EQ(curve.points, untouched.points);
  // A preset would have set 15 here.
  EXPECT_EQ(curve.stepUpUnit, 0);
}

}  // namespace
