// A fresh machine and a fixed clock per test; each export call loads PanelHwInfo.dll afresh, as
// BoardDesk does, and the test reads the log file of that call.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "PanelHwInfo.h"
#include "landing_test_support.h"
#include "plat/clock.h"
#include "temp_machine.h"

namespace panel_hw_info_testing {

using landing_testing::LoadedModule;

class PanelHwInfoTest : public ::testing::Test {
 protected:
  PanelHwInfoTest() {
    SYSTEMTIME time{};
    time.wYear = 2024;
    time.wMonth = 5;
    time.wDay = 6;
    time.wHour = 7;
    time.wMinute = 8;
    time.wSecond = 9;
    plat::FixLocalTime(time);
  }
  ~PanelHwInfoTest() override { plat::ReleaseClock(); }

  void Describe(const nlohmann::json& description) { machine_.WriteDescription(description); }

  static std::unique_ptr<LoadedModule> Load() {
    auto module = std::make_unique<LoadedModule>(PANEL_HW_INFO_MODULE);
    EXPECT_NE(nullptr, module->handle()) << GetLastError();
    return module;
  }

  // A text export into a zero-filled buffer of the caller's size, followed by bytes that must
  // stay as they are.
  struct TextResult {
    std::string text;
    int result = 0;
    bool guardIntact = true;
  };
  template <typename Function>
  static TextResult CallText(const char* name) {
    auto module = Load();
    auto function = module->Get<Function>(name);
    EXPECT_NE(nullptr, function) << name;
    TextResult out;
    if (function == nullptr)
      return out;
    char buffer[panel_hw_info::kCallerTextBufferSize + 32];
    std::memset(buffer, 0, panel_hw_info::kCallerTextBufferSize);
    std::memset(buffer + panel_hw_info::kCallerTextBufferSize, 0x5A, 32);
    if constexpr (std::is_same_v<Function, GetCountedTextFunction>)
      out.result = function(buffer);
    else
      function(buffer);
    for (size_t i = panel_hw_info::kCallerTextBufferSize; i < sizeof(buffer); ++i)
      out.guardIntact = out.guardIntact && buffer[i] == 0x5A;
    out.text.assign(buffer, strnlen(buffer, panel_hw_info::kCallerTextBufferSize));
    return out;
  }

  // The log file of the last load: the slot that the index file names.
  std::string LastLog() const {
    std::string folder = landing_testing::AllLogFolder();
    std::string base = landing_testing::LogBaseName();
    int slot = std::atoi(landing_testing::ReadHostFile(folder + "/" + base + ".idx").c_str());
    char name[64];
    std::snprintf(name, sizeof(name), "_%02d_20240506070809.log", slot);
    return landing_testing::ReadHostFile(folder + "/" + base + name);
  }

  plat::testing::TempMachine machine_;
};

}  // namespace panel_hw_info_testing
