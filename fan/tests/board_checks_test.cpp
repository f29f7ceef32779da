/*
 * Checks the board queries against a temporary machine whose fans, BIOS items and SMBIOS strings
 * come from JSON. The fixture's Describe lays out the machine and registers the services. Query
 * answers are cached, so a new description needs ResetFanQueryCaches to show. The board lists have
 * a store of their own in Resource.cpp, filled at first use and kept for the process.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "acpi_service_testing.h"
#include "fan/CommonUtility.h"
#include "fan/FanServiceObject.h"
#include "fan/Fancalibrationdatamanager.h"
#include "fan/Fanspeedsensor.h"
#include "fan/Fcfanxmlhelper.h"
#include "fan/Resource.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"
#include "temp_machine.h"

namespace {

using fan_testing::Fixture;
using nlohmann::json;

json Fans(std::initializer_list<const char*> names) {
  json fans = json::array();
  for (const char* name : names)
    fans.push_back({{"name", name}, {"curve", {{{"temperature", 30}, {"speed", 60}}}}});
  return fans;
}

json Item(uint32_t id, const char* name, uint32_t value) {
  return {{"id", id}, {"name", name}, {"value", value}};
}

// The BIOS of a board with three fan headers and a pump header: group 4 holds the fan modes and
// the headers' presence and detect items, group 6 the fan speeds.
json Bios(json fanItems, json speedItems) {
  return {{"groups",
           {{{"group", 4}, {"name", "Fan"}, {"items", std::move(fanItems)}},
            {{"group", 6}, {"name", "Speed"}, {"items", std::move(speedItems)}}}}};
}

class BoardChecks : public fan_testing::FanMachine {
 protected:
  // The caches are cleared after the new description is written, so the next query reads this
  // machine and not an earlier one.
  void Describe(const json& description) {
    machine_.WriteDescription(description);
    ResetFanQueryCaches();
    fan_service_testing::RegisterFanService();
    acpi_testing::RegisterAcpiService();
  }
};

TEST_F(BoardChecks, ServiceCapabilitiesAreReadOnce) {
  Describe(
      {{"fanService", {{"constraintType", 1}, {"rpmSmoothFreq", 7}, {"isSupportFanStop", false}}},
       {"fans", Fans({"CPU_FAN"})}});
  EXPECT_EQ(GetConstraintType(), 1);
  EXPECT_EQ(GetRpmSmoothFreq(), 7);
  EXPECT_FALSE(IsSupportFanStop());

  // Once the service fails, the cached answers stand and a fresh read raises.
  machine_.WriteDescription(
      {{"fanService",
        {{"constraintType", 1},
         {"faults", {{{"member", "ConstraintType"}, {"hresult", 0x80004005u}}}}}},
       {"fans", Fans({"CPU_FAN"})}});
  // The second description went in through machine_, because Describe would clear the caches this
  // line depends on.
  EXPECT_EQ(GetConstraintType(), 1);
  EXPECT_THROW(ReadConstraintType(), fan::FanServiceError);
}

TEST_F(BoardChecks, UnregisteredServiceRaises) {
  EXPECT_THROW(GetConstraintType(), fan::FanServiceError);
  EXPECT_THROW(GetPumpFanIndex(), fan::FanServiceError);
  // Nothing was cached by the failures.
  Describe({{"fanService", {{"constraintType", 2}}}, {"fans", Fans({"A", "B", "Pump"})}});
  EXPECT_EQ(GetConstraintType(), 2);
  // Index 2 needs all three controls: with only two, the answer would be -1 even if one is a pump.
  EXPECT_EQ(GetPumpFanIndex(), 2);
}

struct PumpCase {
  std::vector<const char*> controls;
  int pump;
};

TEST_F(BoardChecks, PumpFanWantsMoreThanTwoControls) {
  // In the second case W_PUMP+ sits at index 1, but two controls are too few, so -1. The fourth
  // has two pump names, at 2 and 3, and the first wins. The last shows that letter case does not
  // matter.
  const PumpCase cases[] = {
      {{"CPU_FAN", "W_PUMP+", "SYS_FAN1"}, 1},
      {{"CPU_FAN", "W_PUMP+"}, -1},
      {{"CPU_FAN", "SYS_FAN1", "CHA_FAN2"}, -1},
      {{"CPU_FAN", "CHA_FAN1", "AIO pump", "Water Pump"}, 2},
      {{"CPU_FAN", "w_pump+", "SYS_FAN1"}, 1},
  };
  for (const PumpCase& c : cases) {
    json fans = json::array();
    for (const char* name : c.controls)
      fans.push_back({{"name", name}});
    // A machine per case, with the caches cleared, or the first case's index would answer for the
    // rest.
    plat::testing::TempMachine machine(json{{"fans", fans}});
    ResetFanQueryCaches();
    fan_service_testing::RegisterFanService();
    EXPECT_EQ(GetPumpFanIndex(), c.pump) << c.controls.size() << " controls";
    EXPECT_EQ(HasPumpFan(), c.pump != -1);
  }
}

TEST(FanNames, PumpAndChassisRules) {
  struct Name {
    const wchar_t* name;
    bool pump;
    bool chassis;
  };
  // Chassis names follow no simple prefix: HAMP and CHA2 pass, while CHA_FAN5, CHA_FAN6 and
  // lower-case chassis fail. Pump names pass in either letter case.
  const Name names[] = {
      {L"Water Pump", true, false}, {L"W_PUMP+", true, false},   {L"w_pump+", true, false},
      {L"AIO pump", true, false},   {L"CPU_FAN", false, false},  {L"Chassis Fan", false, true},
      {L"CHA_FAN1", false, true},   {L"CHA_FAN5", false, false}, {L"CHA_FAN6", false, false},
      {L"CHA2", false, true},       {L"HAMP", false, true},      {L"", false, false},
      {L"chassis", false, false},
  };
  for (const Name& n : names) {
    EXPECT_EQ(IsPumpFanName(n.name), n.pump) << plat::ToUtf8(n.name);
    EXPECT_EQ(IsChassisFanName(n.name), n.chassis) << plat::ToUtf8(n.name);
  }
}

TEST_F(BoardChecks, BiosModeChecksWithoutTheBiosItems) {
  Describe({{"fans", Fans({"CPU_FAN", "W_PUMP+", "SYS_FAN1"})}});
  // Fan 0 passes because a missing mode item counts as 1. The pump at index 1 and the fan at 2
  // need a detect item that reads 2, and there is none.
  EXPECT_TRUE(CheckFanBiosMode(0));
  EXPECT_FALSE(CheckFanBiosMode(1));
  EXPECT_FALSE(CheckFanBiosMode(2));
  EXPECT_TRUE(GetDetectItems().empty());
}

TEST_F(BoardChecks, BiosModeChecksWithAPumpHeader) {
  Describe(
      {{"fans", Fans({"CPU_FAN", "W_PUMP+", "SYS_FAN1"})},
       {"bios", Bios({Item(0x04060018, "CPU Fan Mode", 0), Item(0x04070010, "Header 1", 1),
                      Item(0x04070018, "Header 1 Detect", 2), Item(0x04070070, "Header 2", 1),
                      Item(0x04070078, "Header 2 Detect", 2), Item(0x04070008, "Pump Detect", 2)},
                     json::array())}});
  // The pump's item 0x04070008 is left out of this list. Other fans look up their entry by fan
  // index, so fan 2 finds nothing in a list of two.
  EXPECT_EQ(GetDetectItems(), (std::vector<uint32_t>{0x04070018, 0x04070078}));
  EXPECT_FALSE(CheckFanBiosMode(0));  // the item reads 0
  EXPECT_TRUE(CheckFanBiosMode(1));   // the pump: 0x04070008 reads 2
  EXPECT_FALSE(CheckFanBiosMode(2));  // beyond the two detect items: no item, value 1
}

TEST_F(BoardChecks, BiosModeChecksWithoutAPumpFan) {
  Describe({{"fans", Fans({"CPU_FAN", "CHA_FAN1"})},
            {"bios", Bios({Item(0x04070010, "Header 1", 1), Item(0x04070018, "Header 1 Detect", 1),
                           Item(0x04070070, "Header 2", 1), Item(0x04070078, "Header 2 Detect", 2),
                           Item(0x04070008, "Pump Detect", 2)},
                          json::array())}});
  // With no pump fan, fan 1 goes by the detect list although a pump item exists. Header 1's detect
  // item reads 1, so taking entry 0 by mistake would fail the last check.
  EXPECT_FALSE(HasPumpFan());
  EXPECT_TRUE(CheckFanBiosMode(0));  // no item 0x04060018: the default 1
  EXPECT_TRUE(CheckFanBiosMode(1));  // its detect item 0x04070078 reads 2
}

TEST_F(BoardChecks, UnlistedChassisFans) {
  Describe({{"fans", Fans({"CHA_FAN0", "CPU_FAN", "CHA_FAN1"})},
            {"bios", Bios(json::array(), {Item(0x06040001, "CPU_FAN Speed", 1200),
                                          Item(0x06040002, "CHA_FAN1 Speed", 900),
                                          Item(0x06040003, "CHA_FAN2 Speed", 800),
                                          Item(0x06050004, "CHA_FAN3 Temp", 30)})}});
  // The BIOS names CHA_FAN1 and CHA_FAN2, two against one listed. Counting CHA_FAN0 at control 0
  // as well would make two against two and turn the answer to false.
  EXPECT_TRUE(HasUnlistedChassisFan());  // one listed from control 1 on, two in the BIOS
  // Group 6 holds four items, but the temperature item 0x06050004 is not taken as a speed.
  EXPECT_EQ(FanSpeedSensor::GetInstance()->GetSpeedItems().size(), 3u);
}

TEST_F(BoardChecks, ChassisFansAllListed) {
  Describe({{"fans", Fans({"CPU_FAN", "CHA_FAN1", "CHA_FAN2"})},
            {"bios", Bios(json::array(), {Item(0x06040001, "CPU_FAN Speed", 1200),
                                          Item(0x06040002, "CHA_FAN1 Speed", 900)})}});
  EXPECT_FALSE(HasUnlistedChassisFan());
}

TEST_F(BoardChecks, BoardIdentity) {
  Describe({{"smbios", {{"boardProduct", "KV-A520M S2H/AC"}, {"biosVersion", "F12 beta"}}}});
  // Spaces become underscores and the slash a hyphen, which gives the spelling used in the board
  // lists, so the EcFanStop entry matches.
  EXPECT_EQ(GetBoardName(), "KV-A520M_S2H-AC");
  EXPECT_EQ(GetBiosVersionText(), "F12_beta");
  EXPECT_TRUE(IsEcFanStopBoard());
  EXPECT_FALSE(IsLowMinimumDutyBoard());
  FcFanInfo info;
  info.SetDefaultDutyLimits(1);
  EXPECT_EQ(info.maxDutyToKeepStill, 60);

  // Replaces both lists: the board moves to the first, the low minimum duty one, and the second is
  // left empty. Its duty limit for fan 1 then falls from 60 to 40.
  SetBoardLists({{"KV-A520M_S2H-AC"}, {}});
  ResetFanQueryCaches();
  EXPECT_TRUE(IsLowMinimumDutyBoard());
  info.SetDefaultDutyLimits(1);
  EXPECT_EQ(info.maxDutyToKeepStill, 40);
}

// The lists come from the data folder's configuration file: a board it lists gets the rules,
// one of the shipped lists that it leaves out does not, and a list it does not give stays as
// shipped.
TEST_F(BoardChecks, BoardListsComeFromTheConfigurationFile) {
  Describe({{"smbios", {{"boardProduct", "KV-Z790 STRATA PRO"}}}});
  // The file must be in place before the first query that uses the lists, because they are read
  // once per process. Blanks around each name are trimmed. There is no EcFanStop section, so that
  // list falls back to the built-in one.
  machine_.WriteFile("drive_c/ProgramData/KOVO/Trn/FanBoardLists.ini",
                     "[LowMinimumDuty]\r\nBoards= KV-Z790_STRATA_PRO , KV-B760M_DS3H\r\n");
  EXPECT_TRUE(IsLowMinimumDutyBoard());
  const FcBoardLists lists = GetBoardLists();
  EXPECT_EQ(lists.lowMinimumDuty,
            (std::vector<std::string>{"KV-Z790_STRATA_PRO", "KV-B760M_DS3H"}));
  EXPECT_EQ(lists.ecFanStop, (std::vector<std::string>{"KV-B550M_DS3H", "KV-A520M_S2H-AC"}));
  EXPECT_FALSE(IsEcFanStopBoard());
}

// The shipped file holds the built-in lists.
TEST(BoardListsFile, TheShippedFileHoldsTheBuiltInLists) {
  plat::testing::TempMachine machine;
  std::ifstream shipped(FAN_BOARD_LISTS_FILE, std::ios::binary);
  std::stringstream text;
  text << shipped.rdbuf();
  machine.WriteFile("drive_c/ProgramData/KOVO/Trn/FanBoardLists.ini", text.str());
  const FcBoardLists lists = GetBoardLists();
  // The lists are compared with literals, so an entry changed in the shipped file has to change
  // here too.
  EXPECT_EQ(lists.lowMinimumDuty,
            (std::vector<std::string>{"KV-B650M_STRATA_ELITE", "KV-X870E_STRATA_MASTER"}));
  EXPECT_EQ(lists.ecFanStop, (std::vector<std::string>{"KV-B550M_DS3H", "KV-A520M_S2H-AC"}));
}

TEST_F(BoardChecks, NoSmbiosNoBoardName) {
  EXPECT_EQ(GetBoardName(), "");
  EXPECT_EQ(GetBiosVersionText(), "");
  EXPECT_FALSE(IsLowMinimumDutyBoard());
}

TEST_F(BoardChecks, DataFoldersAreCreatedLevelByLevel) {
  EXPECT_EQ(GetDataFolder(), "C:\\ProgramData\\KOVO\\Trn");
  // With true the folder comes back bare; with false the calibration file's name is appended.
  EXPECT_EQ(GetCalibrationFolder(true), "C:\\ProgramData\\KOVO\\Trn\\FanCorva");
  EXPECT_EQ(GetCalibrationFilePath(),
            "C:\\ProgramData\\KOVO\\Trn\\FanCorva\\FanCalibrationData.xml");
  EXPECT_EQ(GetProfilesFolder(), "C:\\ProgramData\\KOVO\\Trn\\FanCorva\\Profiles\\");
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Path(std::string(kFanFolder) + "Profiles")));
}

TEST(DataFolders, CalibrationFolderInAnyLetterCase) {
  for (const char* folder :
       {"drive_c/ProgramData/KOVO/Trn/FanCorva", "drive_c/programdata/kovo/trn/fancorva",
        "drive_c/PROGRAMDATA/Kovo/TRN/FANCORVA"}) {
    SCOPED_TRACE(folder);
    plat::testing::TempMachine machine;
    // Removed so that the folder exists in one spelling only; remove takes a directory only when
    // it is empty.
    std::filesystem::remove(machine.Path("drive_c/ProgramData"));
    machine.WriteFile(std::string(folder) + "/fancalibrationdata.XML", Fixture("calibration.xml"));
    machine.WriteFile(std::string(folder) + "/PROFILES/Standard (KOVO).xml",
                      Fixture("profile_standard.xml"));
    EXPECT_TRUE(ReadHasTune());
    EXPECT_TRUE(IsDualModeEnabledInCalibration());
    FcFanInfo info;
    info.Reset();
    EXPECT_TRUE(info.ReadCalibration(0));
    FcFanXmlHelper reader(4);
    EXPECT_TRUE(reader.ReadProfile("Standard (KOVO)", 0));
    // No second set of folders appears beside the existing ones.
    size_t folders = 0;
    // A lookup that minded letter case would create a second ProgramData tree, and the count would
    // be 3.
    for (const auto& entry : std::filesystem::directory_iterator(machine.Path("drive_c")))
      folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 2u);  // Windows and the data folder
  }
}

}  // namespace
