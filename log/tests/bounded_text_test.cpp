#include "kvlog/bounded_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

struct NarrowCut {
  const char* what;
  const char* text;
  size_t capacity;
  const char* kept;
};

// The buffer is larger than the capacity given, filled with a mark, so that a byte written past
// the capacity shows.
constexpr char kMark = '#';

}  // namespace

TEST(BoundedText, NarrowTextIsCutBetweenCharactersAndNeverPastTheBuffer) {
  const NarrowCut cuts[] = {
      {"ascii that fits", "abc", 4, "abc"},
      {"ascii cut", "abcdef", 4, "abc"},
      {"2-byte sequence at the edge", "ab\xC3\xA9", 4, "ab"},
      {"2-byte sequence that just fits", "ab\xC3\xA9", 5, "ab\xC3\xA9"},
      {"3-byte sequence at the edge", "a\xE2\x82\xAC", 4, "a"},
      {"3-byte sequence after its first byte", "ab\xE2\x82\xAC", 4, "ab"},
      {"4-byte sequence at the edge", "\xF0\x9F\x98\x80z", 4, ""},
      {"4-byte sequence that just fits", "\xF0\x9F\x98\x80z", 5, "\xF0\x9F\x98\x80"},
      {"size 1 holds only the terminator", "abc", 1, ""},
  };
  for (const NarrowCut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    std::array<char, 16> buffer;
    buffer.fill(kMark);
    const size_t written = kvlog::CopyBounded(buffer.data(), cut.capacity, cut.text);
    EXPECT_EQ(std::string(buffer.data(), strnlen(buffer.data(), cut.capacity)), cut.kept);
    EXPECT_EQ(written, std::strlen(cut.kept));
    EXPECT_EQ(buffer[written], '\0');
    for (size_t i = cut.capacity; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], kMark) << "written past the buffer at " << i;
  }
}

TEST(BoundedText, AnEmptyOrMissingBufferIsLeftAlone) {
  char buffer[4] = {kMark, kMark, kMark, kMark};
  EXPECT_EQ(kvlog::CopyBounded(buffer, 0, "abc"), 0u);
  EXPECT_EQ(buffer[0], kMark);
  EXPECT_EQ(kvlog::CopyBounded(static_cast<char*>(nullptr), 4, "abc"), 0u);
  wchar_t wide[2] = {L'#', L'#'};
  EXPECT_EQ(kvlog::CopyBounded(wide, 0, L"abc"), 0u);
  EXPECT_EQ(wide[0], L'#');
}

TEST(BoundedText, WideTextIsCutAtTheBufferAndTerminated) {
  std::array<wchar_t, 8> buffer;
  buffer.fill(L'#');
  EXPECT_EQ(kvlog::CopyBounded(buffer.data(), 4, L"abcdef"), 3u);
  EXPECT_EQ(std::wstring(buffer.data()), L"abc");
  EXPECT_EQ(buffer[4], L'#');
  EXPECT_EQ(kvlog::CopyBounded(buffer.data(), 8, L"ab"), 2u);
  EXPECT_EQ(std::wstring(buffer.data()), L"ab");
}
