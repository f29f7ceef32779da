#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32.h"

namespace {

struct ConversionCase {
  const char* name;
  std::function<int()> call;
  int result;
  DWORD error;  // checked when the result is 0
};

TEST(TextConversions, SizesAndErrors) {
  static wchar_t wide[8];
  static char narrow[8];
  const char* euro = "\xE2\x82\xAC";  // one character, three bytes
  const std::vector<ConversionCase> cases = {
      {"MB size with terminator",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, euro, -1, nullptr, 0); }, 2, 0},
      {"MB size counted", [&] { return MultiByteToWideChar(CP_ACP, 0, euro, 3, nullptr, 0); }, 1,
       0},
      {"MB converts", [&] { return MultiByteToWideChar(CP_ACP, 0, "a\xC3\xBC", -1, wide, 8); }, 3,
       0},
      {"MB too small", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3); }, 0,
       ERROR_INSUFFICIENT_BUFFER},
      {"MB invalid replaced",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, nullptr, 0); }, 2, 0},
      {"MB invalid refused",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0); },
       0, ERROR_NO_UNICODE_TRANSLATION},
      {"MB overlong refused",
       [&] {
         return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, nullptr, 0);
       },
       0, ERROR_NO_UNICODE_TRANSLATION},
      {"MB cut sequence refused",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, euro, 2, wide, 8); }, 0,
       ERROR_NO_UNICODE_TRANSLATION},
      {"MB zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }, 0,
       ERROR_INVALID_PARAMETER},
      {"MB Simplified Chinese",
       [&] { return MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "a\xD6\xD0", 3, wide, 8); }, 2,
       0},
      {"MB Simplified Chinese invalid replaced",
       [&] {
         return MultiByteToWideChar(936, 0,
                                    "\xFF"
                                    "a",
                                    2, nullptr, 0);
       },
       2, 0},
      {"MB Simplified Chinese invalid refused",
       [&] { return MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "\xFF", 1, wide, 8); }, 0,
       ERROR_NO_UNICODE_TRANSLATION},
      {"MB Simplified Chinese cut refused",
       [&] { return MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "a\xD6", 2, wide, 8); }, 0,
       ERROR_NO_UNICODE_TRANSLATION},
      {"MB other code page", [&] { return MultiByteToWideChar(1252, 0, "a", 1, wide, 8); }, 0,
       ERROR_INVALID_PARAMETER},
      {"WC size with terminator",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", -1, nullptr, 0, nullptr, nullptr); },
       4, 0},
      {"WC converts",
       [&] { return WideCharToMultiByte(CP_ACP, 0, L"a\u00FC", 2, narrow, 8, nullptr, nullptr); },
       3, 0},
      {"WC too small",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", -1, narrow, 3, nullptr, nullptr); },
       0, ERROR_INSUFFICIENT_BUFFER},
      {"WC default char with UTF-8",
       [&] {
         BOOL used = FALSE;
         return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 8, nullptr, &used);
       },
       0, ERROR_INVALID_PARAMETER},
  };
  for (const ConversionCase& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
  }

  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xBC", -1, wide, 8), 3);
  EXPECT_STREQ(wide, L"a\u00FC");
  ASSERT_EQ(MultiByteToWideChar(936, 0, "\xD6\xD0\xFF", 3, wide, 8), 2);
  EXPECT_EQ(std::wstring(wide, 2), L"\u4E2D\uFFFD");
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\U0001F600", -1, narrow, 8, nullptr, nullptr), 5);
  EXPECT_STREQ(narrow, "\xF0\x9F\x98\x80");
}

struct CopyCase {
  const char* name;
  std::function<errno_t(wchar_t*, size_t)> call;
  errno_t result;
  std::wstring content;
};

TEST(SecureCopies, NeverWritePastTheCount) {
  constexpr size_t kCount = 4;
  constexpr wchar_t kCanary = L'#';
  // Room is for three characters and a terminator. Failures empty the destination, except when it
  // is null and the `?` in the storage stays. For wcsncpy_s the last argument limits the source:
  // 10 is fine for `ab`, but 5 characters of `abcdef` do not fit and give ERANGE, where _TRUNCATE
  // keeps `abc` and returns STRUNCATE.
  const std::vector<CopyCase> cases = {
      {"wcscpy_s fits", [](wchar_t* d, size_t n) { return wcscpy_s(d, n, L"abc"); }, 0, L"abc"},
      {"wcscpy_s too long", [](wchar_t* d, size_t n) { return wcscpy_s(d, n, L"abcd"); }, ERANGE,
       L""},
      {"wcscpy_s null source", [](wchar_t* d, size_t n) { return wcscpy_s(d, n, nullptr); }, EINVAL,
       L""},
      {"wcscpy_s null destination", [](wchar_t*, size_t n) { return wcscpy_s(nullptr, n, L"a"); },
       EINVAL, L"?"},
      {"wcsncpy_s counted", [](wchar_t* d, size_t n) { return wcsncpy_s(d, n, L"abcdef", 2); }, 0,
       L"ab"},
      {"wcsncpy_s count too big",
       [](wchar_t* d, size_t n) { return wcsncpy_s(d, n, L"abcdef", 5); }, ERANGE, L""},
      {"wcsncpy_s short source", [](wchar_t* d, size_t n) { return wcsncpy_s(d, n, L"ab", 10); }, 0,
       L"ab"},
      {"wcsncpy_s truncate",
       [](wchar_t* d, size_t n) { return wcsncpy_s(d, n, L"abcdef", _TRUNCATE); }, STRUNCATE,
       L"abc"},
      {"wcscat_s fits",
       [](wchar_t* d, size_t n) {
         wcscpy_s(d, n, L"a");
         return wcscat_s(d, n, L"bc");
       },
       0, L"abc"},
      {"wcscat_s too long",
       [](wchar_t* d, size_t n) {
         // `ab` and `cd` need five places with the terminator, and the failed append also loses
         // the old `ab`.
         wcscpy_s(d, n, L"ab");
         return wcscat_s(d, n, L"cd");
       },
       ERANGE, L""},
  };
  for (const CopyCase& c : cases) {
    // The call is told of four of these eight characters. The starting string `?` lets an
    // untouched destination be told from an emptied one.
    std::vector<wchar_t> storage(kCount + 4, kCanary);
    storage[0] = L'?';
    storage[1] = L'\0';
    EXPECT_EQ(c.call(storage.data(), kCount), c.result) << c.name;
    EXPECT_EQ(std::wstring(storage.data()), c.content) << c.name;
    for (size_t i = kCount; i < storage.size(); ++i)
      EXPECT_EQ(storage[i], kCanary) << c.name;
  }

  // The narrow forms share the rules; one pass over their overflow paths.
  char narrow[4 + 2] = "?";
  narrow[4] = narrow[5] = '#';
  EXPECT_EQ(strcpy_s(narrow, 4, "abcd"), ERANGE);
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(strncpy_s(narrow, 4, "abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(narrow, "abc");
  // The truncated `abc` from the copy above already fills the four bytes, so one more character
  // overflows.
  EXPECT_EQ(strcat_s(narrow, 4, "d"), ERANGE);
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(strcpy_s(narrow, 4, "ab"), 0);
  EXPECT_EQ(strcat_s(narrow, 4, "c"), 0);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(narrow[4], '#');
  EXPECT_EQ(narrow[5], '#');
}

TEST(TextFunctions, CompareCopyAndParse) {
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);

  wchar_t copy[8] = L"zzzzzzz";
  // The count includes the terminator: 4 copies three characters, and 1 leaves just an empty
  // string.
  EXPECT_EQ(lstrcpynW(copy, L"abcdef", 4), copy);
  EXPECT_STREQ(copy, L"abc");
  EXPECT_EQ(lstrcpynW(copy, L"xy", 1), copy);
  EXPECT_STREQ(copy, L"");

  EXPECT_EQ(lstrcmpiW(L"Global\\DBMutex", L"global\\dbmutex"), 0);
  EXPECT_LT(lstrcmpiW(L"abc", L"ABD"), 0);
  // A comparison by character code would put `B` (0x42) before `a` (0x61) and fail here, as it
  // would in the next check.
  EXPECT_LT(lstrcmpW(L"a", L"B"), 0);  // words sort by letter before case
  EXPECT_LT(lstrcmpW(L"a", L"A"), 0);
  EXPECT_EQ(lstrcmpW(L"Same", L"Same"), 0);
  EXPECT_EQ(_wcsicmp(L"KOVO.dll", L"kovo.DLL"), 0);
  EXPECT_GT(_wcsicmp(L"b", L"A"), 0);
  // Three characters stop short of the differing x and y; four reach them.
  EXPECT_EQ(_wcsnicmp(L"ABCx", L"abcy", 3), 0);
  EXPECT_NE(_wcsnicmp(L"ABCx", L"abcy", 4), 0);
  EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
  EXPECT_LT(_strnicmp("abc", "ABD", 3), 0);
  EXPECT_EQ(_strnicmp("abc", "ABD", 2), 0);

  struct ParseCase {
    const wchar_t* text;
    long long value;
  };
  // Leading blanks and one sign are accepted, and parsing stops at the first character that is not
  // a digit. Text without a number gives 0, and a value that is too large stops at LLONG_MAX
  // instead of wrapping.
  for (const ParseCase& c : std::vector<ParseCase>{{L"  42abc", 42},
                                                   {L"\t-17", -17},
                                                   {L"+8", 8},
                                                   {L"x1", 0},
                                                   {L"", 0},
                                                   {L"99999999999999999999999", LLONG_MAX},
                                                   {L"-9223372036854775808", LLONG_MIN}}) {
    EXPECT_EQ(_wtoi64(c.text), c.value) << c.text;
  }
  EXPECT_EQ(_wtoi(L" -123 "), -123);
  EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_EQ(_atoi64("-5000000000"), -5000000000LL);
}

}  // namespace
