#include "frame/ansi_text.h"

#include <gtest/gtest.h>

#include <string>

// The machine's ANSI code page is UTF-8.
TEST(AnsiText, WideTextBecomesTheCodePagesBytesWhole) {
  const struct {
    const char* what;
    std::wstring wide;
    std::string ansi;
  } cases[] = {
      {"empty", L"", ""},
      {"ascii", L"Fan Mode", "Fan Mode"},
      {"2-, 3- and 4-byte characters", L"\u00e9\u20ac\U0001F600",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a NUL inside is kept", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AnsiOfWide(c.wide), c.ansi);
  }
}
