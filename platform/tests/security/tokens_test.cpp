/*
 * Checks that a restart is refused until the shutdown privilege is enabled on the process token,
 * and that the token calls enforce their access rights and names. The fixture first disables the
 * privileges and counts the journal lines already there, so a test reads back only the lines its
 * own calls add. EnableShutdown does the enabling, and its last error, not its return value, tells
 * whether the privilege was held.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace {

class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Enabled privileges belong to the process; every test starts with none enabled.
    HANDLE token = Token(TOKEN_ADJUST_PRIVILEGES);
    AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
    CloseHandle(token);
    setUpLines_ = Journal().size();
  }

  // The caller closes the handle. EXPECT is used because ASSERT needs a function that returns
  // void.
  static HANDLE Token(DWORD access) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
    return token;
  }

  // The steps a program takes to restart the machine.
  static bool EnableShutdown(DWORD* error) {
    HANDLE token = Token(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    *error = GetLastError();
    // The last error is copied before this call, which could replace it.
    CloseHandle(token);
    return adjusted;
  }

  std::vector<nlohmann::json> Journal() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(machine_.Path("system/shutdown.jsonl"));
    size_t seen = 0;
    for (std::string line; std::getline(in, line);) {
      // While SetUp counts, setUpLines_ is still 0 and nothing is skipped. With a count of 1, the
      // line at index 0 is dropped and the test's first line becomes entry 0.
      if (seen++ >= setUpLines_)
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }

  plat::testing::TempMachine machine_;
  size_t setUpLines_ = 0;
};

TEST_F(TokensTest, ARestartWithTheEnabledPrivilegeIsJournaledNotDone) {
  const UINT flags = EWX_REBOOT | EWX_FORCE;
  const DWORD reason =
      SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_OPERATINGSYSTEM | SHTDN_REASON_MINOR_UPGRADE;
  EXPECT_FALSE(ExitWindowsEx(flags, reason));  // held, but not enabled yet
  EXPECT_EQ(static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD), GetLastError());

  // Starts at 1 so that ERROR_SUCCESS, which is 0, must have come from the call.
  DWORD error = 1;
  ASSERT_TRUE(EnableShutdown(&error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error);
  EXPECT_TRUE(ExitWindowsEx(flags, reason));

  const std::vector<nlohmann::json> journal = Journal();
  // The refused restart, the adjustment and the accepted restart, in call order.
  ASSERT_EQ(3u, journal.size());
  EXPECT_EQ("ExitWindowsEx", journal[0]["call"]);
  EXPECT_EQ(false, journal[0]["accepted"]);
  EXPECT_EQ("AdjustTokenPrivileges", journal[1]["call"]);
  EXPECT_EQ("SeShutdownPrivilege", journal[1]["privilege"]);
  EXPECT_EQ(true, journal[1]["held"]);
  EXPECT_EQ(true, journal[2]["accepted"]);
  EXPECT_EQ(flags, journal[2]["flags"]);
  // 0x80000000 for planned, 0x00020000 for operating system and 0x3 for upgrade, joined by OR.
  EXPECT_EQ(0x80020003u, journal[2]["reason"]);
}

TEST_F(TokensTest, AMachineThatWithholdsThePrivilegeRefusesTheRestart) {
  machine_.WriteDescription({{"security", {{"privileges", {"SeChangeNotifyPrivilege"}}}}});
  DWORD error = 0;
  // As on Windows the adjustment itself succeeds and says in the last error what it could not do.
  EXPECT_TRUE(EnableShutdown(&error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), error);
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD), GetLastError());
  EXPECT_EQ(false, Journal().back()["accepted"]);
}

TEST_F(TokensTest, TokenCallsCheckTheirRightsAndNames) {
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE), GetLastError());
  // The lookup ignores case, and the reverse lookup below gives back the standard spelling.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"seshutdownprivilege", &luid));
  EXPECT_EQ(19u, luid.LowPart);
  wchar_t name[64];
  DWORD size = 64;
  ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name, &size));
  EXPECT_STREQ(L"SeShutdownPrivilege", name);

  // A token opened only for querying cannot adjust.
  HANDLE token = Token(TOKEN_QUERY);
  TOKEN_PRIVILEGES privileges{1, {{luid, SE_PRIVILEGE_ENABLED}}};
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  DWORD needed = 0;
  // A SID varies in length, so the first call only asks for the size. User.Sid points into the
  // buffer, which must outlive the conversion.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  LPWSTR text = nullptr;
  ASSERT_TRUE(
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  // Root is shown as LocalSystem, S-1-5-18, and another user as the Administrators group,
  // S-1-5-32-544.
  EXPECT_STREQ(geteuid() == 0 ? L"S-1-5-18" : L"S-1-5-32-544", text);
  LocalFree(text);
  CloseHandle(token);

  // A log-off needs no privilege.
  EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
}

}  // namespace
