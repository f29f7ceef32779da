/*
 * Records how the platform's text functions behave, one labelled line per case, so that runs can
 * be compared. UTF-8 decoding is tried leniently and strictly on each sample, then come encoding,
 * ordering and bounded copies. The cases share no state except the thread's last error, which is
 * cleared before each strict decode.
 */
#include "probe_output.h"

#include <cstring>

namespace reference {

void TextCases() {
  // Most malformed samples sit between a and z, which shows where decoding picks up again. C0 AF
  // is an overlong slash, ED A0 80 encodes U+D800 and F4 90 80 80 encodes U+110000.
  const struct {
    const char* name;
    const char* bytes;
  } utf8[] = {
      {"ascii", "plain"},
      {"two-byte", "\xC3\xA9t\xC3\xA9"},
      {"bad-continuation", "a\xC3\x28z"},
      {"cut-three", "a\xE2\x82z"},
      {"cut-four", "a\xF0\x9F\x98z"},
      {"lone-ff", "a\xFFz"},
      {"overlong", "a\xC0\xAFz"},
      {"surrogate", "a\xED\xA0\x80z"},
      {"above-max", "a\xF4\x90\x80\x80z"},
      {"lone-continuations", "a\x80\x80z"},
  };
  for (const auto& c : utf8) {
    wchar_t out[32];
    int length =
        MultiByteToWideChar(CP_UTF8, 0, c.bytes, static_cast<int>(std::strlen(c.bytes)), out, 32);
    Line(std::string("text.utf8-to-wide.") + c.name, Number(length) + ":" + Units(out, length));
    // Without this reset a stale error could be reported for the strict call.
    SetLastError(0);
    length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes,
                                 static_cast<int>(std::strlen(c.bytes)), out, 32);
    Line(std::string("text.utf8-to-wide-strict.") + c.name,
         Number(length) + " error=" + Number(length == 0 ? GetLastError() : 0));
  }
  char narrow[16];
  // Length -1 includes the terminator: 2 bytes, 3 bytes and 1 make 6.
  int length = WideCharToMultiByte(CP_UTF8, 0, L"\u00e9\u20ac", -1, narrow, 16, nullptr, nullptr);
  Line("text.wide-to-utf8", Number(length) + ":" + EscapedBytes(narrow, length));
  Line("text.wide-to-utf8-size",
       Number(WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, nullptr, 0, nullptr, nullptr)));
  Line("text.wide-to-utf8-small",
       Number(WideCharToMultiByte(CP_UTF8, 0, L"abcdef", -1, narrow, 3, nullptr, nullptr)) +
           " error=" + Number(GetLastError()));

  const wchar_t* words[] = {L"a",   L"B",   L"ab",  L"a-b", L"a-c", L"co-op", L"coop",
                            L"abc", L"ABC", L"a'b", L"_a",  L"1",   L"10",    L"9"};
  for (const wchar_t* left : words) {
    std::string row;
    for (const wchar_t* right : words) {
      // Column i of a row compares this word with words[i].
      int order = lstrcmpW(left, right);
      row += order < 0 ? '<' : order > 0 ? '>' : '=';
    }
    Line("text.lstrcmp." + Escaped(std::wstring(left)), row);
    row.clear();
    for (const wchar_t* right : words) {
      int order = lstrcmpiW(left, right);
      row += order < 0 ? '<' : order > 0 ? '>' : '=';
    }
    Line("text.lstrcmpi." + Escaped(std::wstring(left)), row);
  }
  wchar_t copy[4];
  // A limit of 4 leaves room for abc and the terminator.
  LPWSTR copied = lstrcpynW(copy, L"abcdef", 4);
  Line("text.lstrcpyn", Number(copied == copy) + ":" + Units(copy, 4));
  Line("text.lstrlen-null", Number(lstrlenW(nullptr)));
}

}  // namespace reference
