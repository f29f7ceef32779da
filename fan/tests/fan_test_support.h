// A machine for one fan test: a TempMachine with COM on the test's thread, helpers that place
// files in FAN's data folders, and the machine's debugger output.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fan/CommonUtility.h"
#include "plat/machine.h"
#include "temp_machine.h"
#include "win32.h"

namespace fan_testing {

inline std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(FAN_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class FanMachine : public ::testing::Test {
 protected:
  explicit FanMachine(const nlohmann::json& description = nlohmann::json::object())
      : machine_(description) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ResetFanQueryCaches();
  }
  ~FanMachine() override {
    ResetFanQueryCaches();
    CoUninitialize();
  }

  // Relative to C:\ProgramData\KOVO\Trn\FanCorva.
  static constexpr char kFanFolder[] = "drive_c/ProgramData/KOVO/Trn/FanCorva/";
  void WriteCalibration(const std::string& content) {
    machine_.WriteFile(std::string(kFanFolder) + "FanCalibrationData.xml", content);
  }
  std::string ReadCalibration() {
    return machine_.ReadFile(std::string(kFanFolder) + "FanCalibrationData.xml");
  }
  void WriteProfile(const std::string& name, const std::string& content) {
    machine_.WriteFile(std::string(kFanFolder) + "Profiles/" + name + ".xml", content);
  }
  std::string DebugLog() {
    std::ifstream file(machine_.Path("debug.log"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  plat::testing::TempMachine machine_;
};

}  // namespace fan_testing
