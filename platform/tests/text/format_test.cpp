/*
 * Checks the platform layer's printf-style formatting, first as finished text and then as writes
 * into buffers of a fixed size. The text tests build tables whose results are computed while the
 * table is initialised, so the loops after them only compare. Most buffer tests instead store each
 * call as a function and run it on a GuardedBuffer, which keeps marker characters behind the space
 * the call is told about. Such a case passes only if the return value, the text up to the
 * terminator and the markers all agree.
 */
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32.h"

namespace {

using plat::FormatA;
using plat::FormatW;

// `format` is only the label printed on a mismatch and may differ from the string really
// formatted. `actual` is already computed when the table is built, so a crash in a row happens
// before the loop and names no case.
struct WideCase {
  const wchar_t* format;
  std::wstring actual;
  std::wstring expected;
};

TEST(FormatWide, FollowsWindowsRules) {
  // Above INT_MAX on purpose: read as a signed 32-bit value it would print as -294967296.
  const DWORD dword = 4000000000u;
  const UINT64 uint64Max = UINT64_MAX;
  void* pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF12u));
  // A wide format takes wide arguments for %s and %c and narrow ones for %S and %C. Short
  // modifiers cut the value: 0x12345 as %hd keeps 0x2345, which is 9029, and 0x1FF as %hhu keeps
  // 0xFF, which is 255. Precision on %S counts bytes of the narrow source, so 2 yields one
  // two-byte character. A negative `*` width means left alignment, so -5 pads 42 on the right.
  // SIZE_MAX and %p expect a 64-bit build.
  const std::vector<WideCase> cases = {
      {L"%s", FormatW(L"[%s]", L"wide"), L"[wide]"},
      {L"%S", FormatW(L"[%S]", "narrow"), L"[narrow]"},
      {L"%S utf-8", FormatW(L"%S", "gr\xC3\xBC\xC3\x9F"), L"gr\u00FC\u00DF"},
      {L"%ls %ws %hs", FormatW(L"%ls %ws %hs", L"a", L"b", "c"), L"a b c"},
      {L"%lu", FormatW(L"%lu", dword), L"4000000000"},
      {L"%I64d", FormatW(L"%I64d", static_cast<INT64>(-1234567890123LL)), L"-1234567890123"},
      {L"%04d", FormatW(L"%04d", 42), L"0042"},
      {L"%-6s|", FormatW(L"%-6s|", L"ab"), L"ab    |"},
      {L"%08X", FormatW(L"%08X", 0xBEEFu), L"0000BEEF"},
      {L"%lx", FormatW(L"%lx", 0xFFFFFFFFu), L"ffffffff"},
      // "l" reads 32 bits: the 64-bit value after it must still be read whole.
      {L"%lx %I64x", FormatW(L"%lx %I64x", 1u, 0x100000000ULL), L"1 100000000"},
      {L"%hd %hhu", FormatW(L"%hd %hhu", 0x12345, 0x1FF), L"9029 255"},
      {L"%I64u", FormatW(L"%I64u", uint64Max), L"18446744073709551615"},
      {L"%llu", FormatW(L"%llu", uint64Max), L"18446744073709551615"},
      {L"%zu %Iu", FormatW(L"%zu %Iu", size_t{123}, SIZE_MAX), L"123 18446744073709551615"},
      {L"%p", FormatW(L"%p", pointer), L"00000000ABCDEF12"},
      {L"%c%C", FormatW(L"%c%C", L'\u00E9', 'x'), L"\u00E9x"},
      {L"%%", FormatW(L"100%%"), L"100%"},
      {L"%.2f", FormatW(L"%.2f", 3.14159), L"3.14"},
      {L"%Lf", FormatW(L"%.1Lf", 2.75), L"2.8"},
      {L"%5.3s", FormatW(L"[%5.3s]", L"abcdef"), L"[  abc]"},
      {L"%.2S keeps whole characters", FormatW(L"%.2S", "\xC3\xBC\xC3\x9F"), L"\u00FC"},
      {L"%*d", FormatW(L"[%*d]", 5, 42), L"[   42]"},
      {L"%*d negative", FormatW(L"[%*d]", -5, 42), L"[42   ]"},
      {L"%.*s", FormatW(L"[%.*s]", 2, L"xyz"), L"[xy]"},
      {L"%05s", FormatW(L"%05s", L"ab"), L"000ab"},
      {L"%+d % d", FormatW(L"%+d % d", 5, 5), L"+5  5"},
      {L"%#x %o", FormatW(L"%#x %o", 255u, 8u), L"0xff 10"},
      {L"(null)", FormatW(L"%s|%S", static_cast<wchar_t*>(nullptr), static_cast<char*>(nullptr)),
       L"(null)|(null)"},
  };
  for (const WideCase& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.format;
}

// Wraps the variable arguments in a va_list for plat::FormatWide and hands back its bool, which
// the tables above cannot see because FormatW gives them only the text.
bool FormatWideArgs(std::wstring* out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = plat::FormatWide(out, format, args);
  va_end(args);
  return ok;
}

TEST(FormatWide, RefusesWhatTheRunTimeRefuses) {
  int written = 0;
  // Each format begins with plain `ab` and then breaks: a %n, a lone % at the end, an unknown
  // conversion. The call reports failure but leaves the text produced before the bad directive in
  // `out`.
  for (const wchar_t* format : {L"ab%n", L"ab%", L"ab%y"}) {
    std::wstring out;
    EXPECT_FALSE(FormatWideArgs(&out, format, &written)) << format;
    EXPECT_EQ(out, L"ab") << format;
  }
  // Every call above received this pointer, so a %n that was carried out would have stored 2 here.
  EXPECT_EQ(written, 0);
  std::wstring out;
  EXPECT_TRUE(FormatWideArgs(&out, L"%d", 1));
  // Starts non-empty so that the empty string afterwards proves the failed call cleared it. Unlike
  // FormatWide, swprintf_s does not keep the `x` that precedes the bad directive.
  wchar_t buffer[16] = L"junk";
  EXPECT_EQ(swprintf_s(buffer, L"x%n", &written), -1);
  EXPECT_STREQ(buffer, L"");
}

struct NarrowCase {
  const char* format;
  std::string actual;
  std::string expected;
};

TEST(FormatNarrow, MirrorsTheWideRules) {
  // The roles are swapped here: %s is narrow and %S is wide. Width counts output bytes, so %-4S
  // with a two-byte character adds only two spaces. Precision counts wide source characters, so
  // %.1S still writes both bytes of the first one.
  const std::vector<NarrowCase> cases = {
      {"%s", FormatA("[%s]", "narrow"), "[narrow]"},
      {"%S", FormatA("[%S]", L"wide"), "[wide]"},
      {"%S non-ASCII", FormatA("%S", L"gr\u00FC\u20AC\U0001F600"),
       "gr\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"%ls %hs %ws", FormatA("%ls %hs %ws", L"a", "b", L"c"), "a b c"},
      {"%c%C", FormatA("%c%C", 'x', L'\u00E9'), "x\xC3\xA9"},
      {"%lu", FormatA("%lu", DWORD{4000000000u}), "4000000000"},
      {"%I64d", FormatA("%I64d", INT64_MIN), "-9223372036854775808"},
      {"%-4S|", FormatA("%-4S|", L"\u00FC"), "\xC3\xBC  |"},
      {"%.1S", FormatA("%.1S", L"\u00FCx"), "\xC3\xBC"},
      {"%p", FormatA("%p", static_cast<void*>(nullptr)), "0000000000000000"},
      {"(null)", FormatA("%s %S", static_cast<char*>(nullptr), static_cast<wchar_t*>(nullptr)),
       "(null) (null)"},
      {"%e", FormatA("%.3e", 12345.678), "1.235e+04"},
  };
  for (const NarrowCase& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.format;
  int written = 0;
  char buffer[8] = "junk";
  EXPECT_EQ(sprintf_s(buffer, "%n", &written), -1);
  EXPECT_STREQ(buffer, "");
}

// A buffer of `count` characters followed by canaries that no call may touch.
template <typename CharT>
class GuardedBuffer {
 public:
  // With a count of 4 the storage has 12 characters, and indexes 4 to 11 are the guard. Everything
  // starts as '#', so the usable part also shows whether a call wrote to it.
  explicit GuardedBuffer(size_t count) : count_(count), storage_(count + kGuard, CharT('#')) {}
  CharT* data() { return storage_.data(); }
  size_t count() const { return count_; }
  // Up to the first terminator anywhere in the storage, canaries included.
  std::basic_string<CharT> text() const {
    size_t end = 0;
    // The bound is the whole storage, not `count_`, so a missing terminator shows up as trailing
    // '#' characters instead of a read past the end.
    while (end < storage_.size() && storage_[end] != CharT(0))
      ++end;
    return {storage_.data(), end};
  }
  // Reads exactly `n` characters without looking for a terminator; `n` may be at most the count
  // plus the guard.
  std::basic_string<CharT> raw(size_t n) const { return {storage_.data(), n}; }
  // Test text must not contain '#', or a stray write of it into the guard would look untouched.
  bool GuardIntact() const {
    for (size_t i = count_; i < storage_.size(); ++i)
      if (storage_[i] != CharT('#'))
        return false;
    return true;
  }

 private:
  static constexpr size_t kGuard = 8;
  size_t count_;
  std::vector<CharT> storage_;
};

// `result` is a character count or -1 for the printf forms and an HRESULT for the StringCch forms.
struct WideBufferCase {
  const char* name;
  size_t count;
  std::function<int(wchar_t*, size_t)> call;
  int result;
  std::wstring content;  // what the buffer holds up to its terminator
};

TEST(FormatBuffers, WideFormsKeepToTheirCount) {
  // 12345 needs six places with its terminator, so a count of 5 gives -1 and an empty string.
  // _TRUNCATE keeps what fits but still returns -1 when it cuts. An explicit maximum of 2 cuts to
  // `ab`, while 6 in a buffer of 4 is an error that empties it. The StringCch forms keep the cut
  // text alongside their error code, and with a count of zero they write nothing, so the eight
  // guard characters read back.
  const std::vector<WideBufferCase> cases = {
      {"swprintf_s fits", 6, [](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%d", 12345); }, 5,
       L"12345"},
      {"swprintf_s one short", 5,
       [](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%d", 12345); }, -1, L""},
      {"_snwprintf_s truncate", 4,
       [](wchar_t* b, size_t n) { return _snwprintf_s(b, n, _TRUNCATE, L"%s", L"abcdef"); }, -1,
       L"abc"},
      {"_snwprintf_s truncate fits", 7,
       [](wchar_t* b, size_t n) { return _snwprintf_s(b, n, _TRUNCATE, L"%s", L"abcdef"); }, 6,
       L"abcdef"},
      {"_snwprintf_s maxCount cuts", 8,
       [](wchar_t* b, size_t n) { return _snwprintf_s(b, n, 2, L"%s", L"abcdef"); }, -1, L"ab"},
      {"_snwprintf_s maxCount over count", 4,
       [](wchar_t* b, size_t n) { return _snwprintf_s(b, n, 6, L"%s", L"abcdef"); }, -1, L""},
      {"_snwprintf short", 8, [](wchar_t* b, size_t n) { return _snwprintf(b, n, L"%s", L"ab"); },
       2, L"ab"},
      {"StringCchPrintfW", 8,
       [](wchar_t* b, size_t n) { return StringCchPrintfW(b, n, L"%s=%u", L"k", 7u); }, S_OK,
       L"k=7"},
      {"StringCchPrintfW cut", 4,
       [](wchar_t* b, size_t n) { return StringCchPrintfW(b, n, L"%s", L"abcdef"); },
       STRSAFE_E_INSUFFICIENT_BUFFER, L"abc"},
      {"StringCchPrintfW zero count", 0,
       [](wchar_t* b, size_t n) { return StringCchPrintfW(b, n, L"x"); }, E_INVALIDARG,
       L"########"},
      {"StringCchCopyW cut", 3, [](wchar_t* b, size_t n) { return StringCchCopyW(b, n, L"abc"); },
       STRSAFE_E_INSUFFICIENT_BUFFER, L"ab"},
      {"StringCchCatW", 6,
       [](wchar_t* b, size_t n) {
         // The buffer arrives full of '#', so it needs a terminated string before anything can be
         // appended.
         StringCchCopyW(b, n, L"ab");
         return StringCchCatW(b, n, L"cd");
       },
       S_OK, L"abcd"},
      {"StringCchCatW cut", 4,
       [](wchar_t* b, size_t n) {
         // `ab` leaves one free place before the terminator, so only `c` is appended.
         StringCchCopyW(b, n, L"ab");
         return StringCchCatW(b, n, L"cd");
       },
       STRSAFE_E_INSUFFICIENT_BUFFER, L"abc"},
  };
  for (const WideBufferCase& c : cases) {
    GuardedBuffer<wchar_t> buffer(c.count);
    EXPECT_EQ(c.call(buffer.data(), buffer.count()), c.result) << c.name;
    EXPECT_EQ(buffer.text(), c.content) << c.name;
    EXPECT_TRUE(buffer.GuardIntact()) << c.name;
  }
}

TEST(FormatBuffers, OldFormsFillWithoutTerminator) {
  GuardedBuffer<wchar_t> exact(3);
  // The three characters fill the buffer and leave no room for a terminator, yet this still counts
  // as success. The check uses raw() because text() would run on into the guard.
  EXPECT_EQ(_snwprintf(exact.data(), exact.count(), L"%s", L"abc"), 3);
  EXPECT_EQ(exact.raw(3), L"abc");
  EXPECT_TRUE(exact.GuardIntact());

  GuardedBuffer<char> cut(3);
  // One character too many turns the result into -1, but the buffer is filled all the same.
  EXPECT_EQ(_snprintf(cut.data(), cut.count(), "%s", "abcdef"), -1);
  EXPECT_EQ(cut.raw(3), "abc");
  EXPECT_TRUE(cut.GuardIntact());

  // Without a buffer the call only measures: five digits, terminator not counted.
  EXPECT_EQ(_snprintf(nullptr, 0, "%d", 12345), 5);
}

struct NarrowBufferCase {
  const char* name;
  size_t count;
  std::function<int(char*, size_t)> call;
  int result;
  std::string content;
};

TEST(FormatBuffers, NarrowFormsKeepToTheirCount) {
  // Counts and results are in bytes: the single character of the first row returns 2 and needs 3
  // places with its terminator.
  const std::vector<NarrowBufferCase> cases = {
      {"sprintf_s fits", 4, [](char* b, size_t n) { return sprintf_s(b, n, "%S", L"\u00FC"); }, 2,
       "\xC3\xBC"},
      {"sprintf_s too long", 3, [](char* b, size_t n) { return sprintf_s(b, n, "%s", "abc"); }, -1,
       ""},
      {"_snprintf_s truncate", 3,
       [](char* b, size_t n) { return _snprintf_s(b, n, _TRUNCATE, "%s", "abc"); }, -1, "ab"},
      {"StringCchPrintfA cut", 3,
       [](char* b, size_t n) { return StringCchPrintfA(b, n, "%d", 1234); },
       STRSAFE_E_INSUFFICIENT_BUFFER, "12"},
  };
  for (const NarrowBufferCase& c : cases) {
    GuardedBuffer<char> buffer(c.count);
    EXPECT_EQ(c.call(buffer.data(), buffer.count()), c.result) << c.name;
    EXPECT_EQ(buffer.text(), c.content) << c.name;
    EXPECT_TRUE(buffer.GuardIntact()) << c.name;
  }
}

TEST(FormatBuffers, User32FormsCutAt1024) {
  std::wstring longText(2000, L'x');
  // wsprintfW is given no size, so the buffer must be larger than its limit of 1024 for the
  // markers behind that limit to be readable.
  std::vector<wchar_t> wide(1100, L'#');
  // The result counts 1023 characters; the terminator at index 1023 completes the 1024.
  EXPECT_EQ(wsprintfW(wide.data(), L"%s", longText.c_str()), 1023);
  EXPECT_EQ(wide[1023], L'\0');
  EXPECT_EQ(wide[1024], L'#');
  EXPECT_EQ(std::wstring(wide.data()), longText.substr(0, 1023));

  std::string narrowText(1500, 'y');
  std::vector<char> narrow(1100, '#');
  EXPECT_EQ(wsprintfA(narrow.data(), "%s", narrowText.c_str()), 1023);
  EXPECT_EQ(narrow[1024], '#');

  wchar_t small[16];
  EXPECT_EQ(wsprintfW(small, L"%lu-%s", DWORD{7}, L"ok"), 4);
  EXPECT_STREQ(small, L"7-ok");
}

}  // namespace
