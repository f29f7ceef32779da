// The user's region and languages from the machine description.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace {

std::wstring Iso2Of(GEOID id) {
  wchar_t buffer[100] = {};
  return GetGeoInfoW(id, GEO_ISO2, buffer, 100, 0) > 0 ? buffer : L"";
}

std::vector<std::wstring> Languages() {
  ULONG count = 0;
  ULONG size = 0;
  EXPECT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size));
  std::wstring list(size, L'#');
  EXPECT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &size));
  std::vector<std::wstring> languages;
  for (size_t at = 0; at < list.size() && list[at] != L'\0'; at = list.find(L'\0', at) + 1)
    languages.emplace_back(list.c_str() + at);
  EXPECT_EQ(count, languages.size());
  return languages;
}

TEST(Geography, TheMachineDescriptionGivesRegionAndLanguages) {
  struct Case {
    nlohmann::json host;
    GEOID id;
    std::wstring iso2;
    std::vector<std::wstring> languages;
  };
  const Case cases[] = {
      {{{"region", "CN"}, {"languages", {"zh-CN", "en-US"}}}, 45, L"CN", {L"zh-CN", L"en-US"}},
      {{{"region", "de"}, {"languages", nlohmann::json::array()}}, 94, L"DE", {}},
      {nlohmann::json::object(), 244, L"US", {L"en-US"}},
      {{{"region", ""}}, GEOID_NOT_AVAILABLE, L"", {L"en-US"}},
      {{{"region", "XX"}, {"languages", {"fr-FR", 3}}}, GEOID_NOT_AVAILABLE, L"", {L"fr-FR"}},
  };
  for (const Case& c : cases) {
    plat::testing::TempMachine machine(nlohmann::json{{"host", c.host}});
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), c.id) << c.host.dump();
    EXPECT_EQ(Iso2Of(GetUserGeoID(GEOCLASS_NATION)), c.iso2) << c.host.dump();
    EXPECT_EQ(Languages(), c.languages) << c.host.dump();
  }
}

TEST(Geography, SizesAndFailures) {
  plat::testing::TempMachine machine(nlohmann::json{{"host", {{"region", "CN"}}}});
  EXPECT_EQ(GetUserGeoID(GEOCLASS_REGION), GEOID_NOT_AVAILABLE);
  wchar_t small[2];
  EXPECT_EQ(GetGeoInfoW(45, GEO_ISO3, nullptr, 0, 0), 4);
  EXPECT_EQ(GetGeoInfoW(45, GEO_ISO3, small, 2, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetGeoInfoW(GEOID_NOT_AVAILABLE, GEO_ISO2, small, 2, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  wchar_t name[64];
  ASSERT_GT(GetGeoInfoW(45, GEO_FRIENDLYNAME, name, 64, 0), 0);
  EXPECT_STREQ(name, L"China");

  ULONG count = 0;
  ULONG size = 3;
  wchar_t list[3];
  EXPECT_FALSE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 7u);  // "en-US", its NUL and the list's
  EXPECT_FALSE(GetUserPreferredUILanguages(MUI_LANGUAGE_ID, &count, nullptr, &size));
}

}  // namespace
