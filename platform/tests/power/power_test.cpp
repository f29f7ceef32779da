// Power plans over the machine description and the user environment block of a new process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>

#include "plat/text.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

const nlohmann::json kPlans = {
    {"active", "{381B4222-F694-41F0-9685-FF5BB260DF2E}"},
    {"plans",
     {{{"guid", "{381B4222-F694-41F0-9685-FF5BB260DF2E}"}, {"name", "Balanced"}},
      {{"guid", "{a1841308-3541-4fab-bc81-f71556f20b4a}"}, {"name", "Power saver"}},
      {{"guid", "{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}"}, {"name", "High performance"}}}}};

std::wstring Active() {
  GUID* active = nullptr;
  const DWORD result = PowerGetActiveScheme(nullptr, &active);
  if (result != ERROR_SUCCESS) {
    EXPECT_EQ(active, nullptr);
    return L"error " + std::to_wstring(result);
  }
  const std::wstring text = plat::FormatGuid(*active);
  LocalFree(active);
  return text;
}

std::map<std::wstring, std::wstring> Entries(LPVOID block) {
  std::map<std::wstring, std::wstring> entries;
  for (auto* entry = static_cast<const wchar_t*>(block); *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const size_t equals = text.find(L'=');
    entries[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return entries;
}

TEST(PowerSchemesTest, SwitchesAmongTheDescribedPlansAndRefusesOthers) {
  TempMachine machine(nlohmann::json{{"powerPlans", kPlans}});
  EXPECT_EQ(Active(), L"{381B4222-F694-41F0-9685-FF5BB260DF2E}");

  EXPECT_EQ(PowerSetActiveScheme(nullptr, &GUID_MAX_POWER_SAVINGS), ERROR_SUCCESS);
  EXPECT_EQ(Active(), L"{A1841308-3541-4FAB-BC81-F71556F20B4A}");
  EXPECT_EQ(PowerSetActiveScheme(nullptr, &GUID_MIN_POWER_SAVINGS), ERROR_SUCCESS);
  EXPECT_EQ(Active(), L"{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}");

  const GUID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(PowerSetActiveScheme(nullptr, &unknown), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(PowerSetActiveScheme(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Active(), L"{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}");

  std::ifstream journal(machine.Path("power/journal.jsonl"));
  std::string line;
  int lines = 0;
  while (std::getline(journal, line)) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["call"], "PowerSetActiveScheme");
    ++lines;
    if (lines == 3) {
      EXPECT_EQ(entry["scheme"], "{12345678-0001-0002-0102-030405060708}");
      EXPECT_EQ(entry["result"], ERROR_FILE_NOT_FOUND);
    }
  }
  EXPECT_EQ(lines, 3);
  // A description that no longer has the stored plan falls back to its own active one.
  nlohmann::json fewer = kPlans;
  fewer["plans"].erase(2);
  machine.WriteDescription({{"powerPlans", fewer}});
  EXPECT_EQ(Active(), L"{381B4222-F694-41F0-9685-FF5BB260DF2E}");
}

TEST(PowerSchemesTest, AMachineWithoutPlansHasNoActiveOne) {
  for (const nlohmann::json& plans :
       {nlohmann::json(), nlohmann::json{{"plans", kPlans["plans"]}},
        nlohmann::json{{"active", "{381B4222-F694-41F0-9685-FF5BB260DF2E}"}}}) {
    SCOPED_TRACE(plans.dump());
    TempMachine machine(plans.is_null() ? nlohmann::json::object()
                                        : nlohmann::json{{"powerPlans", plans}});
    EXPECT_EQ(Active(), L"error 2");
    EXPECT_EQ(PowerGetActiveScheme(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(EnvironmentBlockTest, HoldsTheMachinesVariablesAndOursOnlyWhenInherited) {
  TempMachine machine(nlohmann::json{{"host", {{"userName", "Mira"}}}});
  setenv("KOVO_POWER_TEST_VARIABLE", "mine", 1);
  setenv("ProgramFiles", "D:\\Elsewhere", 1);
  const struct {
    HANDLE token;
    BOOL inherit;
    bool user;
  } kCases[] = {
      {nullptr, FALSE, false}, {nullptr, TRUE, false}, {reinterpret_cast<HANDLE>(1), FALSE, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.inherit) + (c.user ? " user" : " no user"));
    LPVOID block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, c.token, c.inherit));
    const auto entries = Entries(block);
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
    EXPECT_EQ(entries.at(L"SystemRoot"), L"C:\\Windows");
    EXPECT_EQ(entries.at(L"ProgramFiles"), L"C:\\Program Files");
    EXPECT_EQ(entries.at(L"ComSpec"), L"C:\\Windows\\system32\\cmd.exe");
    EXPECT_EQ(entries.count(L"KOVO_POWER_TEST_VARIABLE"), c.inherit ? 1u : 0u);
    EXPECT_EQ(entries.count(L"USERPROFILE"), c.user ? 1u : 0u);
    if (c.user) {
      EXPECT_EQ(entries.at(L"USERNAME"), L"Mira");
    }
  }
  unsetenv("KOVO_POWER_TEST_VARIABLE");
  unsetenv("ProgramFiles");
  EXPECT_FALSE(CreateEnvironmentBlock(nullptr, nullptr, FALSE));
  EXPECT_FALSE(DestroyEnvironmentBlock(nullptr));
}

}  // namespace
