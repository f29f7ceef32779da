// Joining paths with the shell's calls: "." and ".." parts are resolved wherever they stand.
#include <gtest/gtest.h>

#include <string>

#include "win32.h"

namespace {

TEST(PathParts, DotAndDotDotAtTheEndAreResolvedWhenJoining) {
  const struct {
    const wchar_t* folder;
    const wchar_t* more;
    const wchar_t* joined;
  } cases[] = {
      {L"C:\\a", L".", L"C:\\a"},
      {L"C:\\a\\b", L"..", L"C:\\a"},
      {L"C:\\a", L".\\", L"C:\\a\\"},
      {L"C:\\a\\b", L"..\\", L"C:\\a\\"},
      {L"C:\\a", L"b\\.", L"C:\\a\\b"},
      {L"C:\\a", L"b\\..", L"C:\\a"},
      {L"C:\\a\\.", L"b", L"C:\\a\\b"},
      {L"C:\\a\\b\\..", L"c", L"C:\\a\\c"},
      {L"C:\\a", L"..", L"C:\\"},
      {L"C:\\", L".", L"C:\\"},
      {L"C:\\", L"..", L"C:\\"},
      {L"\\\\server\\share", L"..", L"\\\\server"},
      // Only "." and ".." are parts to resolve; other names made of dots stay.
      {L"C:\\a", L"...", L"C:\\a\\..."},
      {L"C:\\a", L"b.", L"C:\\a\\b."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder << " + " << c.more);
    wchar_t combined[MAX_PATH] = L"unchanged";
    ASSERT_EQ(PathCombineW(combined, c.folder, c.more), combined);
    EXPECT_STREQ(combined, c.joined);
    wchar_t appended[MAX_PATH];
    lstrcpynW(appended, c.folder, MAX_PATH);
    ASSERT_TRUE(PathAppendW(appended, c.more));
    EXPECT_STREQ(appended, c.joined);
  }
}

}  // namespace
