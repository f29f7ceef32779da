// FormatMessageW: system texts, inserts and escapes, buffers, and the local heap block it hands
// out.
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "win32.h"

namespace {

// FormatMessageW of a string with a va_list of the given arguments.
std::wstring FromString(DWORD flags, const wchar_t* message, ...) {
  va_list args;
  va_start(args, message);
  wchar_t buffer[256] = {};
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_STRING | flags, message, 0, 0, buffer, 256, &args);
  va_end(args);
  return length == 0 ? L"<failed " + std::to_wstring(GetLastError()) + L">"
                     : std::wstring(buffer, length);
}

TEST(FormatMessageW, SystemTextsEndInALineBreakAndComeInAHeapBlock) {
  LPWSTR text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, length), L"The system cannot find the file specified.\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);

  // The HTTP client's module shares the table; an insert stays when inserts are ignored.
  wchar_t buffer[128];
  HMODULE http = GetModuleHandleW(L"winhttp.dll");
  ASSERT_NE(http, nullptr);
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, http, 12002, 1033, buffer, 128, nullptr),
            0u);
  EXPECT_STREQ(buffer, L"The operation timed out\r\n");
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, ERROR_BAD_EXE_FORMAT, 0, buffer, 128, nullptr),
            0u);
  EXPECT_STREQ(buffer, L"%1 is not a valid Win32 application.");
}

TEST(FormatMessageW, FailuresSetTheSystemsErrors) {
  wchar_t buffer[8];
  struct Case {
    DWORD flags;
    DWORD id;
    DWORD language;
    DWORD size;
    DWORD error;
  };
  const Case cases[] = {
      {FORMAT_MESSAGE_FROM_SYSTEM, 0x7FFF0001, 0, 8, ERROR_MR_MID_NOT_FOUND},
      {FORMAT_MESSAGE_FROM_SYSTEM, ERROR_FILE_NOT_FOUND, MAKELANGID(0x07, 0x01), 8,
       ERROR_RESOURCE_LANG_NOT_FOUND},
      {FORMAT_MESSAGE_FROM_SYSTEM, ERROR_FILE_NOT_FOUND, 0, 8, ERROR_INSUFFICIENT_BUFFER},
      {0, ERROR_FILE_NOT_FOUND, 0, 8, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(c.flags | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.id, c.language,
                             buffer, c.size, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), c.error) << c.id;
  }
  // A module of the system's own has no message table.
  HMODULE executable = GetModuleHandleW(nullptr);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, executable, ERROR_FILE_NOT_FOUND, 0, buffer,
                           8, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(FormatMessageW, InsertsAndEscapes) {
  EXPECT_EQ(FromString(0, L"%1 and %2!d! of %3!04X!%n100%% %.%!", L"text", 42, 0xABu),
            L"text and 42 of 00AB\r\n100% .!");
  EXPECT_EQ(FromString(0, L"%2 before %1%0 gone", L"first", L"second"), L"second before first");
  EXPECT_EQ(FromString(0, L"%1!hs!", "narrow"), L"narrow");
  EXPECT_EQ(FromString(FORMAT_MESSAGE_IGNORE_INSERTS, L"kept %1 and %2%n"), L"kept %1 and %2\r\n");
  EXPECT_EQ(FromString(FORMAT_MESSAGE_MAX_WIDTH_MASK, L"one\r\ntwo%nthree"), L"one two\r\nthree");
  EXPECT_EQ(FromString(10, L"aaaa bbbb cccc dddd"), L"aaaa bbbb\r\ncccc dddd");
  EXPECT_EQ(FromString(0, L"%1!d"), L"<failed 87>");

  DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>(L"x"), 7};
  wchar_t buffer[32];
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%1=%2!u!",
                           0, 0, buffer, 32, reinterpret_cast<va_list*>(array)),
            0u);
  EXPECT_STREQ(buffer, L"x=7");
}

TEST(LocalAlloc, ZeroFilledBlocksAndBadFlags) {
  auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(block[i], 0);
  EXPECT_EQ(LocalFree(block), nullptr);
  HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
  EXPECT_EQ(LocalAlloc(0x8000, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
