#include <gtest/gtest.h>

#include "win32.h"

namespace {

TEST(Text, Utf16KeepsSurrogatePairsAndReplacesBrokenOnes) {
  const std::wstring text = L"A\u00e9\U0001F600";
  EXPECT_EQ(plat::Utf16Length(text), 4u);
  const std::string bytes = plat::ToUtf16LE(text);
  EXPECT_EQ(bytes, std::string("A\0\xe9\0\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(plat::FromUtf16LE(bytes.data(), bytes.size()), text);

  // An odd last byte is dropped; a lone high surrogate becomes U+FFFD.
  const char odd[] = {'B', 0, 0x3d, static_cast<char>(0xd8), 'x'};
  EXPECT_EQ(plat::FromUtf16LE(odd, sizeof(odd)), L"B\uFFFD");
}

TEST(Text, Utf8RoundTripsAndReplacesInvalidSequences) {
  const std::wstring text = L"K\u00f6v\u20ac\U00010348";
  EXPECT_EQ(plat::FromUtf8(plat::ToUtf8(text)), text);
  struct Case {
    std::string bytes;
    std::wstring expected;
  };
  const Case cases[] = {
      {"\xff", L"\uFFFD"},        // never a lead byte
      {"\xc3", L"\uFFFD"},        // cut short at the end
      {"\xe2\x82x", L"\uFFFDx"},  // cut short by a plain byte
      // A lead that no valid sequence has, then a lone continuation: one each.
      {"\xc0\xaf", L"\uFFFD\uFFFD"},
      // A second byte that cannot follow the lead ends the sequence there.
      {"\xed\xa0\x80", L"\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::FromUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(Guid, ParsesAndFormatsTheBracedForm) {
  GUID guid;
  ASSERT_TRUE(plat::ParseGuid(L"{0a1b2c3d-4E5F-6071-8293-A4B5C6D7E8F9}", &guid));
  EXPECT_EQ(guid.Data1, 0x0A1B2C3Du);
  EXPECT_EQ(guid.Data2, 0x4E5F);
  EXPECT_EQ(guid.Data4[0], 0x82);
  EXPECT_EQ(guid.Data4[7], 0xF9);
  EXPECT_EQ(plat::FormatGuid(guid), L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

  for (const wchar_t* bad :
       {L"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",
        L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}", L"{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}"})
    EXPECT_FALSE(plat::ParseGuid(bad, &guid)) << bad;

  wchar_t small[38];
  EXPECT_EQ(StringFromGUID2(guid, small, 38), 0);
}

}  // namespace
