// The schedule's small rules: the activation literal, the day difference, the launch JSON and the
// version text.
#include <gtest/gtest.h>

#include "schedule_rules.h"

// The result keeps its quotes so that it can stand in a statement as it is. The first quoted time
// wins, and text without one, or with single-digit fields, gives the empty literal.
TEST(UsageScheduleRules, TheActivationTimeIsAlwaysOneWholeLiteral) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"x '2024-01-02 03:04:05' y", L"'2024-01-02 03:04:05'"},
      {L"'2024-01-02 03:04:05'", L"'2024-01-02 03:04:05'"},
      {L"x '2024-01-02 03:04:05 y", L"'2024-01-02 03:04:05'"},  // the closing quote is added
      {L"2024-01-02 03:04:05", L"''"},
      {L"'2024-1-2 03:04:05'", L"''"},
      {L"", L"''"},
      {L"'2024-01-02 03:04:05' '2025-01-02 03:04:05'", L"'2024-01-02 03:04:05'"},
  };
  for (const auto& [text, literal] : cases)
    EXPECT_EQ(ExtractQuotedDateTime(text), literal) << text;
}

// Hours do not count: from the start of March 6 to noon on March 10 is four and a half days, and
// the result is 4. Later dates give negative numbers.
TEST(UsageScheduleRules, DaysCountFromMidnightToMidnight) {
  struct tm noon {};
  noon.tm_year = 2024 - 1900;
  noon.tm_mon = 2;
  noon.tm_mday = 10;
  noon.tm_hour = 12;
  // Lets mktime work out daylight saving, so the hour stays noon in any time zone.
  noon.tm_isdst = -1;
  const time_t now = mktime(&noon);
  EXPECT_EQ(DaysBetweenDates(2024, 3, 6, now), 4);
  EXPECT_EQ(DaysBetweenDates(2024, 3, 7, now), 3);
  EXPECT_EQ(DaysBetweenDates(2024, 3, 10, now), 0);
  EXPECT_EQ(DaysBetweenDates(2024, 3, 12, now), -2);
  // 2024 is a leap year: one day to February 29, then ten to March 10.
  EXPECT_EQ(DaysBetweenDates(2024, 2, 28, now), 11);
}

TEST(UsageScheduleRules, TheLaunchJsonIsExactAndEscaped) {
  EXPECT_EQ(LaunchJson(L"1.2.3", 2, 1),
            "{\"VX_APP_Launch\":[{\"brisvel_skarn_launch\":\"1.2.3\",\"launch_Count_QYVKey\":\"2\","
            "\"Launch_Count_Icon\":\"1\"}]}");
  EXPECT_EQ(LaunchJson(L"N/A", 0, 0),
            "{\"VX_APP_Launch\":[{\"brisvel_skarn_launch\":\"N/A\",\"launch_Count_QYVKey\":\"0\","
            "\"Launch_Count_Icon\":\"0\"}]}");
  // The fixed text before the value is 42 characters long, so the escaped value must start right
  // there.
  EXPECT_EQ(LaunchJson(L"1\"},{\"x", 1, 1).find("\"1\\\"},{\\\"x\""), 42u);
}

TEST(UsageScheduleRules, TheVersionIsTheTextBetweenTheBlankAfterTheBracketAndTheBracket) {
  // The line breaks around the text must not end up in the version.
  EXPECT_EQ(VersionOf(L"\r\nMicrosoft Windows [Version 10.0.19045.3803]\r\n"), L"10.0.19045.3803");
  EXPECT_EQ(VersionOf(L"Microsoft Windows [Version 10.0.22631.0]"), L"10.0.22631.0");
  EXPECT_EQ(VersionOf(L"no brackets"), L"");
  EXPECT_EQ(VersionOf(L""), L"");
}
