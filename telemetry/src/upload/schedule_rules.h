// The small rules of the schedule and its rows, each a plain function.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The first quoted date-time of the text as one SQL text literal; "''" when there is none.
std::wstring ExtractQuotedDateTime(const std::wstring& text);
// Whole days from midnight of the recorded local date to midnight of today (negative when the
// recorded date lies ahead).
int32_t DaysBetweenDates(int year, int month, int day, time_t now);
// The launch report's JSON text.
std::string LaunchJson(const std::wstring& version, int32_t qyv, int32_t icon);
// The version in a line such as "Microsoft Windows [Version 10.0.19045.3803]".
std::wstring VersionOf(const std::wstring& output);
