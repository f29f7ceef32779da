#include <gtest/gtest.h>

#include "QvXml.h"
#include "fan/Fancalibrationdatamanager.h"
#include "fan/Resource.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"

namespace {

using fan_testing::Fixture;

class CalibrationFile : public fan_testing::FanMachine {
 protected:
  // The BIOS mode checks ask the service which fan is the pump.
  CalibrationFile() { fan_service_testing::RegisterFanService(); }

  FcFanInfo Fresh() {
    FcFanInfo info;
    info.Reset();
    return info;
  }
  // The value of an element of a fan's entry, as the file now holds it.
  int Value(int fanIndex, const char* element) {
    qv::QvConfigFile file;
    EXPECT_TRUE(file.Open(GetCalibrationFilePath().c_str(), false));
    int value = -999;
    file.GetRoot()
        .FindChild("fan", std::to_string(fanIndex).c_str())
        .GetChildInt(element, nullptr, &value);
    return value;
  }
};

TEST_F(CalibrationFile, GoldenFileIsReadWhole) {
  WriteCalibration(Fixture("calibration.xml"));
  FcFanInfo info = Fresh();
  ASSERT_TRUE(info.ReadCalibration(0));
  EXPECT_TRUE(info.HasTables());
  EXPECT_EQ(info.rpmLimitation, 1000u);
  EXPECT_EQ(info.effectiveDuty, 30u);
  EXPECT_EQ(info.maxDutyToKeepStill, 25);
  EXPECT_EQ(info.minDutyToKeepRuning, 15);
  EXPECT_EQ(info.rpmOfMaxDutyToKeepStill, 300);
  EXPECT_EQ(info.rpmOfMinDutyToKeepRuning, 200);
  EXPECT_EQ(info.stdDeviationOfMaxRpm, 12.0);
  EXPECT_EQ(info.position, 2);
  EXPECT_TRUE(info.isSupportedDualMode);
  EXPECT_TRUE(info.dualModeEnable);
  EXPECT_EQ(info.rpmTable[10], 2550u);
  EXPECT_EQ(info.pwmRpmTable[3], 600u);
  EXPECT_EQ(info.dcRpmTable[10], 1000u);
  EXPECT_TRUE(IsDualModeEnabledInCalibration());
  EXPECT_TRUE(ReadHasTune());
}

TEST_F(CalibrationFile, MissingFileEntryOrTable) {
  FcFanInfo info = Fresh();
  EXPECT_FALSE(info.ReadCalibration(0));
  EXPECT_FALSE(IsDualModeEnabledInCalibration());
  EXPECT_FALSE(ReadHasTune());

  WriteCalibration(Fixture("calibration.xml"));
  EXPECT_FALSE(info.ReadCalibration(7));  // no entry

  // Fan 2 has no "rpmtable": what came before it is read all the same.
  EXPECT_FALSE(info.ReadCalibration(2));
  EXPECT_FALSE(info.HasTables());
  EXPECT_EQ(info.maxDutyToKeepStill, 50);
  EXPECT_EQ(info.rpmLimitation, 0xFFFFFFFFu);
  EXPECT_EQ(info.position, -1);

  // Fan 1 lacks the PWM and DC tables: they keep their zeros.
  FcFanInfo second = Fresh();
  EXPECT_TRUE(second.ReadCalibration(1));
  EXPECT_EQ(second.rpmTable[10], 3000u);
  EXPECT_EQ(second.pwmRpmTable, FcRpmTable(11, 0));
  EXPECT_EQ(second.dcRpmTable, FcRpmTable(11, 0));
}

TEST_F(CalibrationFile, DutyPercentsOutOfRangeAreRefused) {
  WriteCalibration(Fixture("calibration.xml"));
  FcFanInfo info = Fresh();
  ASSERT_TRUE(info.ReadCalibration(1));
  EXPECT_EQ(info.effectiveDuty, 0u);       // 140 refused: as when missing
  EXPECT_EQ(info.maxDutyToKeepStill, -1);  // -5 refused: unchanged
  std::string log = DebugLog();
  EXPECT_NE(log.find("fan 1: EffectiveDuty 140 is no duty percent, refused"), std::string::npos)
      << log;
  EXPECT_NE(log.find("fan 1: MaxDutyToKeepStill -5 is no duty percent, refused"),
            std::string::npos);
}

// The tables are read all the same: only the entries the file lacks (or holds no rpm in) are
// open, and take the value between their neighbours; the file's duty limits stay.
TEST_F(CalibrationFile, RpmTableEntryMissingOrNegative) {
  std::string text = Fixture("calibration.xml");
  text.replace(text.find("<rpm_4>1200</rpm_4>"), 19, "<rpm_4>-1200</rpm_4>");
  text.replace(text.find("<rpm_7>2100</rpm_7>"), 19, "");
  text.replace(text.find("<rpm_8>2400</rpm_8>"), 19, "");
  text.replace(text.find("<rpm_10>3000</rpm_10>"), 21, "");
  text.replace(text.find("<maxdutytokeepstill>-5</maxdutytokeepstill>"), 43,
               "<maxdutytokeepstill>35</maxdutytokeepstill>");
  WriteCalibration(text);
  FcFanInfo info = Fresh();
  EXPECT_TRUE(info.ReadCalibration(1));
  EXPECT_TRUE(info.HasTables());
  EXPECT_EQ(info.rpmTable[3], 900u);
  EXPECT_EQ(info.rpmTable[4], 1200u);  // between 900 and 1500
  EXPECT_EQ(info.rpmTable[7], 2100u);  // two open entries between 1800 and 2700
  EXPECT_EQ(info.rpmTable[8], 2400u);
  EXPECT_EQ(info.rpmTable[10], 2700u);  // the last one takes its only neighbour
  EXPECT_EQ(info.maxDutyToKeepStill, 35);
  EXPECT_EQ(info.DutyToRpm(255), 2700u);
}

TEST_F(CalibrationFile, Conversions) {
  FcFanInfo info = Fresh();
  info.rpmTable[10] = 2550;
  info.pwmRpmTable[10] = 2000;
  EXPECT_EQ(info.DutyToRpm(128), 1280u);
  EXPECT_EQ(info.RpmToDuty(1000), 127);
  info.pwmRpmTable[10] = 0;
  EXPECT_EQ(info.RpmToDuty(1000), 0);
}

TEST_F(CalibrationFile, DualPointConversionsOnTheGoldenTables) {
  WriteCalibration(Fixture("calibration.xml"));
  FcFanInfo info = Fresh();
  ASSERT_TRUE(info.ReadCalibration(0));
  FcFanInfo::DualDuty high = info.DutyToDualPoint(128);  // 1280 rpm: above the limit of 1000
  EXPECT_TRUE(high.fromMain);
  EXPECT_EQ(high.duty, 163);
  EXPECT_EQ(info.DualDutyToDuty(163, true), 163);
  FcFanInfo::DualDuty low = info.DutyToDualPoint(64);  // 640 rpm: on the DC side
  EXPECT_FALSE(low.fromMain);
  EXPECT_EQ(low.duty, 163);

  // rpm = duty x 10: 600, 1240, 2000, 2550; the limit 1000 lies in the first segment, whose
  // slope is 20 / 640 degrees per rpm: (30 - 18.75) + 31.25, each cut to an integer.
  EXPECT_EQ(info.GetLimitTemperature({{30, 60}, {50, 124}, {70, 200}, {85, 255}}), 42);
  EXPECT_EQ(info.GetLimitTemperature({{30, 200}, {50, 210}, {70, 220}, {85, 255}}), 30);
}

TEST_F(CalibrationFile, BiosModeDecidesDualModeSupportAndDutyLimits) {
  WriteCalibration(Fixture("calibration.xml"));
  FcFanInfo first = Fresh(), second = Fresh();
  ASSERT_TRUE(first.ReadCalibration(0));
  ASSERT_TRUE(second.ReadCalibration(1));
  // Without the BIOS items, fan 0's check holds and every other fan's fails.
  EXPECT_TRUE(first.IsSupportedDualMode(0));
  EXPECT_TRUE(second.isSupportedDualMode);
  EXPECT_FALSE(second.IsSupportedDualMode(1));
  first.SetDefaultDutyLimits(0);
  second.SetDefaultDutyLimits(1);
  EXPECT_EQ(first.maxDutyToKeepStill, 20);
  EXPECT_EQ(second.minDutyToKeepRuning, 60);
}

TEST_F(CalibrationFile, WriteDualModeEnableChangesOnlyThatValue) {
  WriteCalibration(Fixture("calibration.xml"));
  FcFanInfo info = Fresh();
  ASSERT_TRUE(info.ReadCalibration(0));
  info.dualModeEnable = false;
  EXPECT_TRUE(info.WriteDualModeEnable(0));
  EXPECT_EQ(Value(0, "DualModeEnable"), 0);
  EXPECT_EQ(Value(0, "RpmLimitation"), 1000);
  EXPECT_TRUE(info.ReadCalibration(0));
  EXPECT_TRUE(info.HasTables());

  // A fan without an entry: nothing changes on disk.
  std::string before = ReadCalibration();
  EXPECT_FALSE(info.WriteDualModeEnable(5));
  EXPECT_EQ(ReadCalibration(), before);
}

TEST_F(CalibrationFile, WriteDualModeEnableCreatesAMissingFileOnly) {
  FcFanInfo info = Fresh();
  EXPECT_FALSE(info.WriteDualModeEnable(0));  // created, but without the fan's entry
  qv::QvConfigFile file;
  ASSERT_TRUE(file.Open(GetCalibrationFilePath().c_str(), false));
  EXPECT_TRUE(file.GetRoot().FirstChildElement().IsNull());
}

TEST_F(CalibrationFile, MalformedFileIsLeftUntouched) {
  const std::string cut = Fixture("calibration.xml").substr(0, 700);
  for (const std::string& content :
       {cut, std::string("<root><fan key=\"0\">"), std::string("<!-- no declaration --><root/>")}) {
    WriteCalibration(content);
    FcFanInfo info = Fresh();
    EXPECT_FALSE(info.ReadCalibration(0));
    info.dualModeEnable = true;
    EXPECT_FALSE(info.WriteDualModeEnable(0));
    EXPECT_FALSE(info.WriteNewCriticalTempEnable(1, 1));
    EXPECT_EQ(ReadCalibration(), content);
  }
}

TEST_F(CalibrationFile, NewCriticalTempEnableIsNeverWrittenForFanZero) {
  WriteCalibration(Fixture("calibration.xml"));
  std::string before = ReadCalibration();
  FcFanInfo info = Fresh();
  EXPECT_FALSE(info.WriteNewCriticalTempEnable(0, 1));
  EXPECT_EQ(ReadCalibration(), before);
  EXPECT_TRUE(info.WriteNewCriticalTempEnable(1, 1));
  EXPECT_EQ(Value(1, "NewCriticalTempEnable"), 1);
}

}  // namespace
