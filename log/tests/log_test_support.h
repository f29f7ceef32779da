// A fresh machine with a fixed clock for each test, and the small readers that the tests of the
// logger share.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvlog/file_logger.h"
#include "kvlog/logger_settings.h"
#include "setup_inputs.h"
#include "temp_machine.h"
#include "win32.h"

namespace kvlog::testing {

// Fields that are not given, such as the milliseconds, stay 0. The values are cut to 16 bits
// without a range check.
inline SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return time;
}

// Members are built before the constructor's body runs and destroyed after the destructor's, so
// the machine exists for as long as the clock is fixed. A logger that belongs to a derived fixture
// or a test body is destroyed before the machine is.
class LoggerTest : public ::testing::Test {
 protected:
  // This time appears as "2024-05-06 07:08:09" in stamped lines and as 20240506070809 in the names
  // of rotated logs.
  LoggerTest() { plat::FixLocalTime(At(2024, 5, 6, 7, 8, 9)); }
  ~LoggerTest() override { plat::ReleaseClock(); }

  // The host path of "C:\ProgramData\KOVO\<sub>" ("\" in `sub` as "/").
  std::string LogFolder(const std::string& sub) const {
    return machine_.Path("drive_c/ProgramData/KOVO/" + sub);
  }

  // A folder that only its owner may change, created level by level as the set-up would.
  void MakePrivateFolder(const std::string& hostPath) const {
    std::filesystem::create_directories(hostPath);
    // Climbs from the folder to just below the machine's root. Comparing lengths is enough because
    // each step shortens the path, but `hostPath` must lie under the root, or folders elsewhere
    // would be changed.
    for (std::filesystem::path p = hostPath; p.string().size() > machine_.root().size();
         p = p.parent_path())
      chmod(p.c_str(), 0700);
  }

  void WriteLevelFile(const std::string& sub, const std::string& content) const {
    // Made private first, because the set-up writes no log into a folder that others may change.
    MakePrivateFolder(LogFolder(sub));
    machine_.WriteFile("drive_c/ProgramData/KOVO/" + sub + "/kovo.txt", content);
  }

  // Folders are listed too, by bare name. A missing folder gives an empty list through the error
  // code instead of an exception, and sorting makes up for the unspecified order of the directory.
  static std::vector<std::string> FilesIn(const std::string& hostFolder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder, error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A missing file reads as "", the same as an empty one. Binary mode keeps the CR LF pairs that
  // the tests compare.
  static std::string ReadHostFile(const std::string& hostPath) {
    std::string content;
    if (FILE* file = std::fopen(hostPath.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        content.append(buffer, n);
      std::fclose(file);
    }
    return content;
  }

  std::string DebugOutput() const { return machine_.ReadFile("debug.log"); }
  void ClearDebugOutput() const { std::filesystem::remove(machine_.Path("debug.log")); }

  // What the set-up would gather in a host program "zhfhost.exe" started with `arguments`.
  static detail::SetupInputs HostInputs(const std::wstring& arguments = L"") {
    detail::SetupInputs inputs;
    // The arguments follow the closing quote directly, so they have to begin with a blank, as in
    // L" -logAnthorFile Second".
    inputs.commandLine = L"\"C:\\Program Files\\Host\\zhfhost.exe\"" + arguments;
    inputs.allUsersFolder = L"C:\\ProgramData";
    inputs.exeBaseName = L"zhfhost";
    return inputs;
  }

  // The parameters set this apart from the framework's hook of the same name, which is hidden here
  // but still runs, empty, before the test. `kept` may be null when a test has no use for the
  // EnableLog value.
  void SetUp(FileLogger& logger, const LoggerSettings& settings,
             const detail::SetupInputs& inputs = HostInputs(), int32_t* kept = nullptr) const {
    detail::SetUpLogger(logger, settings, inputs, kept);
  }

  // Opens the key if it exists and creates it otherwise. A failed ASSERT_EQ leaves only this
  // function: the calling test is marked as failed but goes on.
  static void SetEnableLog(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\BRISVEL SKARN Diagnosis", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"EnableLog", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&value), sizeof(value)));
    RegCloseKey(key);
  }

  static void CreateDiagnosisKeyOnly() {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\BRISVEL SKARN Diagnosis", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    RegCloseKey(key);
  }

  plat::testing::TempMachine machine_;
};

}  // namespace kvlog::testing
