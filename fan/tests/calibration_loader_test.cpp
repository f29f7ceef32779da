/*
 * Checks how the library path follows from the module's path, and that a loader calls the library
 * it finds there or quietly does nothing. The path table is plain string work; the other tests
 * each set up a temporary machine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fan/Loadfandll.h"
#include "fan_service_testing.h"
#include "temp_machine.h"

namespace {

TEST(CalibrationLoader, LibraryPath) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\Tools\\Fan\\FAN.dll", L"C:\\Tools\\Fan\\trn4\\TRN4FanCalibration.dll"},
      {L"C:\\Tools\\KVPOWERBAR\\FAN.dll", L"C:\\Tools\\trn4\\TRN4FanCalibration.dll"},
      {L"C:\\Tools\\kvPowerBar\\FAN.dll", L"C:\\Tools\\trn4\\TRN4FanCalibration.dll"},
      {L"C:\\XKVPOWERBAR\\FAN.dll", L"C:\\XKVPOWERBAR\\trn4\\TRN4FanCalibration.dll"},
      {L"KVPOWERBAR\\FAN.dll", L"KVPOWERBAR\\trn4\\TRN4FanCalibration.dll"},  // 11 characters
      {L"FAN.dll", L"trn4\\TRN4FanCalibration.dll"},
  };
  for (const auto& [module, library] : cases)
    EXPECT_EQ(CLoadFanDll::LibraryPathFor(module), library) << plat::ToUtf8(module);
}

TEST(CalibrationLoader, CallsTheLibraryOfItsFolder) {
  plat::testing::TempMachine machine;
  // Only the path of FAN.dll matters to the loader, so an empty file will do. The library goes one
  // level up, into Tools\trn4, since KVPOWERBAR is dropped.
  machine.WriteFile("drive_c/Tools/KVPOWERBAR/FAN.dll", "");
  std::filesystem::create_directories(machine.Path("drive_c/Tools/trn4"));
  std::filesystem::copy_file(TRN4_MODULE_PATH,
                             machine.Path("drive_c/Tools/trn4/TRN4FanCalibration.dll"));
  CLoadFanDll loader(L"C:\\Tools\\KVPOWERBAR\\FAN.dll");
  ASSERT_TRUE(loader.IsLoaded());
  loader.OptimizeFanForSwitchDualMode(2, true);
  std::vector<nlohmann::json> journal = fan_service_testing::ReadFanJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["member"], "TRN4FanCalibration.OptimizeFanForSwitchDualMode");
  EXPECT_EQ(journal[0]["args"], nlohmann::json::array({2, true}));
}

TEST(CalibrationLoader, MissingLibraryIsNotCalled) {
  plat::testing::TempMachine machine;
  CLoadFanDll loader(L"C:\\Tools\\Fan\\FAN.dll");
  EXPECT_FALSE(loader.IsLoaded());
  loader.OptimizeFanForSwitchDualMode(0, false);  // does nothing, reports nothing
  EXPECT_TRUE(fan_service_testing::ReadFanJournal().empty());
}

TEST(CalibrationLoader, ProcessLoaderUsesTheModuleOfFan) {
  plat::testing::TempMachine machine;
  EXPECT_FALSE(FanModuleFileName().empty());
  // A non-null loader says nothing about whether the library was found; IsLoaded tells that.
  EXPECT_NE(CLoadFanDll::GetInstance(), nullptr);
  EXPECT_EQ(CLoadFanDll::GetInstance(), CLoadFanDll::GetInstance());
}

}  // namespace
