/*
 * Runs the Microsoft printf family over fixed arguments and prints each returned length with the
 * text produced. Three local macros wrap the wide, narrow and wsprintfW calls; they write into two
 * shared buffers and print at once, before the next case overwrites the text. The last two cases
 * use a four-unit buffer to show truncation.
 */
#include "probe_output.h"

namespace reference {

void FormatCases() {
  wchar_t wide[128];
  char narrow[128];
  struct {
    const char* name;
    int length;
  } results[32];
  int n = 0;
// A negative length is printed through the unsigned cast, so -1 reads 18446744073709551615, and
// the text is left empty because the buffer then holds no valid result.
#define WIDE_CASE(name, ...)                                               \
  do {                                                                     \
    int length = swprintf_s(wide, 128, __VA_ARGS__);                       \
    Line(std::string("format.swprintf_s.") + name,                         \
         Number(static_cast<unsigned long long>(length)) + ":" +           \
             (length >= 0 ? Escaped(std::wstring(wide)) : std::string())); \
  } while (0)
// Prints exactly the returned number of bytes, where the wide macro stops at the first NUL.
#define NARROW_CASE(name, ...)                                              \
  do {                                                                      \
    int length = sprintf_s(narrow, 128, __VA_ARGS__);                       \
    Line(std::string("format.sprintf_s.") + name,                           \
         Number(static_cast<unsigned long long>(length)) + ":" +            \
             (length >= 0 ? EscapedBytes(narrow, length) : std::string())); \
  } while (0)
// wsprintfW is not told the size of the buffer, so a new case must fit 128 units with its
// terminator.
#define WSPRINTF_CASE(name, ...)                                                               \
  do {                                                                                         \
    int length = wsprintfW(wide, __VA_ARGS__);                                                 \
    Line(std::string("format.wsprintfW.") + name,                                              \
         Number(static_cast<unsigned long long>(length)) + ":" + Escaped(std::wstring(wide))); \
  } while (0)
  (void)results;
  (void)n;
  WIDE_CASE("s", L"[%s]", L"wide");
  // In the wide functions %s takes wide text and %S narrow text; in the narrow functions it is the
  // other way round, hence the swapped arguments further down.
  WIDE_CASE("S", L"[%S]", "narrow");
  WIDE_CASE("ls-hs", L"[%ls|%hs]", L"w", "n");
  // The widths give "   42", "42   " and "00042", and the plus flag "+42".
  WIDE_CASE("d", L"[%d|%5d|%-5d|%05d|%+d]", -42, 42, 42, 42, 42);
  WIDE_CASE("u-x", L"[%u|%x|%X|%08X|%#x]", 4000000000u, 0xbeefu, 0xbeefu, 0xbeefu, 0x1fu);
  WIDE_CASE("l", L"[%ld|%lu|%lx]", static_cast<long>(-5), 7ul, 0xfful);
  WIDE_CASE("I64", L"[%I64d|%I64u|%I64x]", -1234567890123ll, 1234567890123ull, 0xabcdef012ull);
  WIDE_CASE("ll", L"[%lld|%llu]", -9ll, 9ull);
  // 2.005 has no exact binary form and is stored slightly below, so two decimals give 2.00, not
  // 2.01.
  WIDE_CASE("f", L"[%f|%.2f|%8.3f|%e|%g|%g]", 3.14159, 2.005, -1.5, 12345.678, 0.0001, 1e20);
  WIDE_CASE("c", L"[%c|%C|%lc]", L'w', 'n', L'x');
  WIDE_CASE("percent", L"[100%%]");
  WIDE_CASE("null-s", L"[%s]", static_cast<const wchar_t*>(nullptr));
  WIDE_CASE("precision-s", L"[%.2s|%5s|%-5s]", L"abcdef", L"ab", L"ab");
  // Each star takes its number from the arguments: width 6 for 42, one decimal for 2.25. As 2.25
  // is exact in binary, the result shows how a tie is rounded.
  WIDE_CASE("star", L"[%*d|%.*f]", 6, 42, 1, 2.25);
  NARROW_CASE("s", "[%s]", "narrow");
  NARROW_CASE("S", "[%S]", L"wide");
  NARROW_CASE("ls", "[%ls]", L"wide");
  NARROW_CASE("d-u-x", "[%d|%u|%x|%08lX]", -1, 1u, 255u, 0xabcul);
  NARROW_CASE("I64", "[%I64d]", -5ll);
  NARROW_CASE("f", "[%.1f|%f]", 0.05, 1.0);
  NARROW_CASE("null-s", "[%s]", static_cast<const char*>(nullptr));
  WSPRINTF_CASE("s-d", L"[%s|%d|%u|%x|%X|%lu]", L"w", -3, 3u, 0xabu, 0xabu, 5ul);
  WSPRINTF_CASE("S", L"[%S|%hs|%ls]", "n", "h", L"l");
  WSPRINTF_CASE("f", L"[%f]", 1.5);
  WSPRINTF_CASE("pad", L"[%5d|%-5s|%05u]", 7, L"ab", 9u);
  WSPRINTF_CASE("c", L"[%c]", L'z');
  WSPRINTF_CASE("I64", L"[%I64d]", -7ll);
  wchar_t small[4];
  // Four units hold "abc" and the terminator; _TRUNCATE makes the cut a return of -1 instead of an
  // invalid-parameter error.
  int cut = _snwprintf_s(small, 4, _TRUNCATE, L"%s", L"abcdef");
  Line("format.snwprintf_s-truncate",
       Number(static_cast<unsigned long long>(cut)) + ":" + Escaped(std::wstring(small)));
  HRESULT hr = StringCchPrintfW(small, 4, L"%s", L"abcdef");
  // HRESULT is signed; going through DWORD keeps 0x8007007A at 2147942522 instead of extending its
  // sign to 64 bits.
  Line("format.StringCchPrintfW-truncate",
       Number(static_cast<unsigned long long>(static_cast<DWORD>(hr))) + ":" +
           Escaped(std::wstring(small)));
#undef WIDE_CASE
#undef NARROW_CASE
#undef WSPRINTF_CASE
}

}  // namespace reference
