#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "../helpers/sync/child_process.h"
#include "win32.h"

namespace {

uint64_t TicksOf(const FILETIME& time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

FILETIME FileTimeOf(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::string Text(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u %u", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return text;
}

constexpr int64_t kTicksPerHour = 36'000'000'000;

// A zone three hours east of UTC without daylight saving, so local times are known exactly.
class WallClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* zone = std::getenv("TZ"))
      previousZone_ = zone;
    setenv("TZ", "KVT-3", 1);
    tzset();
  }
  void TearDown() override {
    plat::ReleaseClock();
    if (previousZone_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", previousZone_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string previousZone_;
};

struct Instant {
  SYSTEMTIME time;
  uint64_t ticks;
};

TEST_F(WallClockTest, SystemTimeAndFileTimeConvertBothWays) {
  const Instant instants[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},  // the first instant; a Monday
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116'444'736'000'000'000},
      {{2000, 2, 2, 29, 23, 59, 59, 999}, 125'963'423'999'990'000},  // leap day of a 400th year
      {{2024, 2, 4, 29, 12, 34, 56, 789}, 133'536'836'967'890'000},
      {{9999, 12, 5, 31, 23, 59, 59, 999}, 2'650'467'743'999'990'000},
  };
  for (const Instant& instant : instants) {
    SCOPED_TRACE(Text(instant.time));
    FILETIME fileTime{};
    ASSERT_TRUE(SystemTimeToFileTime(&instant.time, &fileTime));
    EXPECT_EQ(TicksOf(fileTime), instant.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &back));
    EXPECT_EQ(Text(back), Text(instant.time));
  }
  // Sub-millisecond ticks are dropped, not rounded.
  FILETIME almost = FileTimeOf(116'444'736'000'009'999);
  SYSTEMTIME truncated{};
  ASSERT_TRUE(FileTimeToSystemTime(&almost, &truncated));
  EXPECT_EQ(truncated.wMilliseconds, 0);
  // The last FILETIME Windows converts.
  FILETIME last = FileTimeOf(0x7FFFFFFFFFFFFFFFull);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &truncated));
  EXPECT_EQ(Text(truncated).substr(0, 24), "30828-09-14 02:48:05.477");
  FILETIME beyond = FileTimeOf(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&beyond, &truncated));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(WallClockTest, InvalidSystemTimeIsRefused) {
  const SYSTEMTIME invalid[] = {
      {1600, 12, 0, 31, 23, 59, 59, 999}, {30828, 1, 0, 1, 0, 0, 0, 0},
      {2024, 0, 0, 1, 0, 0, 0, 0},        {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0, 0},        {2024, 4, 0, 31, 0, 0, 0, 0},
      {2023, 2, 0, 29, 0, 0, 0, 0},       {1900, 2, 0, 29, 0, 0, 0, 0},  // no leap day in 1900
      {2024, 1, 0, 1, 24, 0, 0, 0},       {2024, 1, 0, 1, 0, 60, 0, 0},
      {2024, 1, 0, 1, 0, 0, 60, 0},       {2024, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& time : invalid) {
    SCOPED_TRACE(Text(time));
    FILETIME fileTime{123, 456};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&time, &fileTime));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(TicksOf(fileTime), TicksOf(FILETIME{123, 456}));
  }
  // The day of the week is an output only.
  const SYSTEMTIME wrongWeekday{2024, 2, 6, 29, 0, 0, 0, 0};
  FILETIME fileTime{};
  EXPECT_TRUE(SystemTimeToFileTime(&wrongWeekday, &fileTime));
}

TEST_F(WallClockTest, FixedLocalTimeReadsBackExactly) {
  const SYSTEMTIME fixed{2024, 2, 4, 29, 23, 59, 58, 250};
  plat::FixLocalTime(fixed);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(Text(local), Text(fixed));

  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  EXPECT_EQ(Text(utc), "2024-02-29 20:59:58.250 4");
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  FILETIME expected{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &expected));
  EXPECT_EQ(TicksOf(now), TicksOf(expected));

  plat::ReleaseClock();
  GetSystemTimeAsFileTime(&now);
  const int64_t hostTicks =
      static_cast<int64_t>(std::time(nullptr)) * 10'000'000 + 116'444'736'000'000'000;
  EXPECT_LT(std::llabs(static_cast<long long>(TicksOf(now)) - hostTicks), 600'000'000LL);
}

TEST_F(WallClockTest, RunningFixedClockAdvancesFromTheFixedInstant) {
  const SYSTEMTIME fixed{2030, 6, 6, 1, 0, 0, 0, 0};
  plat::FixLocalTime(fixed, true);
  FILETIME start{};
  ASSERT_TRUE(SystemTimeToFileTime(&fixed, &start));
  const uint64_t fixedUtc = TicksOf(start) - 3 * kTicksPerHour;
  FILETIME now{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    GetSystemTimeAsFileTime(&now);
  } while (TicksOf(now) == fixedUtc && std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(TicksOf(now), fixedUtc);
  EXPECT_LT(TicksOf(now), fixedUtc + 600'000'000ull);  // within a minute of it
}

TEST_F(WallClockTest, FixedTimeFromTheEnvironmentReachesAChildProcess) {
  struct Case {
    const char* value;
    const char* expected;  // null: the clock runs as the host's
  };
  const Case cases[] = {
      {"2023-12-31 23:59:59", "2023-12-31 23:59:59.000 0"},
      {"2024-02-29 00:00:00", "2024-02-29 00:00:00.000 4"},
      {"2023-02-29 00:00:00", nullptr},
      {"2023-12-31T23:59:59", nullptr},
      {"1999-1-1 00:00:00x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    plat::testing::ChildProcess helper({"local-time"},
                                       {std::string("KOVO_FIXED_TIME=") + c.value, "TZ=KVT-3"});
    ASSERT_TRUE(helper.started());
    const std::string line = helper.ReadLine();
    EXPECT_EQ(helper.Wait(), 0);
    if (c.expected != nullptr) {
      EXPECT_EQ(line, c.expected);
    } else {
      ASSERT_GE(line.size(), 4u);
      EXPECT_GE(std::stoi(line.substr(0, 4)), 2024) << line;
    }
  }
}

TEST_F(WallClockTest, LocalFileTimeUsesTheHostZone) {
  const uint64_t utc = 133'536'836'967'890'000;
  FILETIME utcTime = FileTimeOf(utc);
  FILETIME local{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utcTime, &local));
  EXPECT_EQ(TicksOf(local), utc + 3 * kTicksPerHour);
  FILETIME back{};
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(TicksOf(back), utc);

  FILETIME first = FileTimeOf(0);
  EXPECT_FALSE(LocalFileTimeToFileTime(&first, &back));  // before 1601 in UTC
}

TEST_F(WallClockTest, CompareFileTimeOrdersBothHalves) {
  struct Case {
    uint64_t a, b;
    LONG result;
  };
  const Case cases[] = {{1, 2, -1},
                        {2, 1, 1},
                        {7, 7, 0},
                        {1ull << 32, 0xFFFFFFFFull, 1},
                        {0xFFFFFFFFull, 1ull << 32, -1}};
  for (const Case& c : cases) {
    FILETIME a = FileTimeOf(c.a);
    FILETIME b = FileTimeOf(c.b);
    EXPECT_EQ(CompareFileTime(&a, &b), c.result) << c.a << " " << c.b;
  }
}

TEST(TickCountTest, CountersAreMonotonicAndAgree) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
  LARGE_INTEGER before{};
  LARGE_INTEGER after{};
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  const ULONGLONG tick = GetTickCount64();
  Sleep(5);
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  EXPECT_GE(after.QuadPart - before.QuadPart, 5'000'000);
  EXPECT_GE(GetTickCount64(), tick + 5);
  // GetTickCount is the low 32 bits of GetTickCount64: read between two 64-bit reads, it lies
  // within them (counted modulo 2^32, so a wrap between the reads is no failure either).
  const ULONGLONG low = GetTickCount64();
  const DWORD truncated = GetTickCount();
  const ULONGLONG high = GetTickCount64();
  EXPECT_LE(static_cast<DWORD>(truncated - static_cast<DWORD>(low)), high - low);
}

}  // namespace
