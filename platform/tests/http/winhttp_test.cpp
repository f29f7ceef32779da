#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

TEST(WinHttpCrackUrlTest, SplitsUrlsIntoTheirParts) {
  struct Case {
    const wchar_t* url;
    INTERNET_SCHEME scheme;
    const wchar_t* host;
    INTERNET_PORT port;
    const wchar_t* user;
    const wchar_t* path;
  };
  const Case cases[] = {
      {L"https://www.site.test/", INTERNET_SCHEME_HTTPS, L"www.site.test", 443, L"", L"/"},
      {L"http://127.0.0.1:1042/api/info?x=1", INTERNET_SCHEME_HTTP, L"127.0.0.1", 1042, L"",
       L"/api/info?x=1"},
      {L"HTTPS://me:secret@host.test:8443", INTERNET_SCHEME_HTTPS, L"host.test", 8443, L"me", L""},
      {L"https://[::1]:9/p", INTERNET_SCHEME_HTTPS, L"[::1]", 9, L"", L"/p"},
  };
  for (const Case& c : cases) {
    wchar_t host[64], user[64], path[64];
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 64;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 64;
    ASSERT_TRUE(WinHttpCrackUrl(c.url, 0, 0, &parts)) << c.url;
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(path, c.path);
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = 1;  // point into the URL
  const wchar_t* url = L"https://pointed.test/x";
  ASSERT_TRUE(WinHttpCrackUrl(url, 0, 0, &parts));
  EXPECT_EQ(parts.lpszHostName, url + 8);
  EXPECT_EQ(parts.dwHostNameLength, 12u);

  for (const wchar_t* bad :
       {L"ftp://x/", L"no scheme", L"https://:80/", L"https://h:99999/", L"https://h:8x/"}) {
    URL_COMPONENTS none{};
    none.dwStructSize = sizeof(none);
    EXPECT_FALSE(WinHttpCrackUrl(bad, 0, 0, &none)) << bad;
  }
}

TEST(WinHttpTest, CertificateChecksCannotBeTurnedOffAndInputIsChecked) {
  plat::testing::TempMachine machine;
  HINTERNET session = WinHttpOpen(L"agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(WinHttpConnect(session, L"host/with/slash", 443, 0), nullptr);
  EXPECT_EQ(WinHttpConnect(session, L"host\r\nInjected: 1", 443, 0), nullptr);
  HINTERNET connection = WinHttpConnect(session, L"host.test", 443, 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(WinHttpOpenRequest(connection, L"GET", L"/a b", nullptr, nullptr, nullptr, 0), nullptr);
  HINTERNET request =
      WinHttpOpenRequest(connection, L"GET", L"/", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
  ASSERT_NE(request, nullptr);
  DWORD ignoreAll = 0x3300;
  EXPECT_FALSE(WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &ignoreAll, sizeof(DWORD)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Nothing was sent yet: no status to read.
  DWORD status = 0, size = sizeof(status);
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   nullptr, &status, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  for (HINTERNET handle : {request, connection, session})
    EXPECT_TRUE(WinHttpCloseHandle(handle));
  EXPECT_FALSE(WinHttpCloseHandle(session));
}

TEST(WinHttpTest, ANameThatDoesNotResolveFailsTheSend) {
  plat::testing::TempMachine machine;
  HINTERNET session = WinHttpOpen(L"agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  HINTERNET connection = WinHttpConnect(session, L"nowhere.invalid", 443, 0);
  HINTERNET request =
      WinHttpOpenRequest(connection, L"GET", L"/", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
  EXPECT_FALSE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_NAME_NOT_RESOLVED));
  for (HINTERNET handle : {request, connection, session})
    WinHttpCloseHandle(handle);
}

TEST(InternetGetConnectedStateTest, FollowsTheDescribedAdapters) {
  struct Case {
    nlohmann::json network;
    BOOL connected;
    DWORD flags;
  };
  const Case cases[] = {
      {nlohmann::json::array(), FALSE, INTERNET_CONNECTION_OFFLINE},
      {{{{"name", "Wi-Fi"}, {"connected", false}}},
       FALSE,
       INTERNET_CONNECTION_CONFIGURED | INTERNET_CONNECTION_OFFLINE},
      {{{{"name", "Gone"}, {"connected", true}, {"present", false}}},
       FALSE,
       INTERNET_CONNECTION_OFFLINE},
      {{{{"name", "Wi-Fi"}, {"connected", false}}, {{"name", "LAN"}, {"connected", true}}},
       TRUE,
       INTERNET_CONNECTION_CONFIGURED | INTERNET_CONNECTION_LAN},
  };
  for (const Case& c : cases) {
    plat::testing::TempMachine machine(nlohmann::json{{"network", c.network}});
    DWORD flags = 0xFFFF;
    EXPECT_EQ(InternetGetConnectedState(&flags, 0), c.connected) << c.network.dump();
    EXPECT_EQ(flags, c.flags) << c.network.dump();
  }
}

}  // namespace
