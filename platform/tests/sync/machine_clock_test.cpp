#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../helpers/sync/child_process.h"
#include "plat/clock.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::ChildProcess;

constexpr DWORD kHour = 3'600'000;
constexpr uint64_t kTicksPerMs = 10'000;
// A real-time bound for what must happen at once; never waited out when the layer is right.
constexpr auto kGenerous = std::chrono::seconds(30);

uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

class MachineClockTest : public ::testing::Test {
 protected:
  std::wstring UniqueName(const std::wstring& base) {
    return base + std::to_wstring(getpid()) + L"_" + std::to_wstring(++counter_);
  }

  plat::testing::TempMachine machine_;
  int counter_ = 0;
};

TEST_F(MachineClockTest, AdvanceMovesEveryClockOfTheMachineForward) {
  const uint64_t wallBefore = Now();
  const ULONGLONG tickBefore = GetTickCount64();
  LARGE_INTEGER counterBefore{};
  QueryPerformanceCounter(&counterBefore);
  const __time64_t secondsBefore = _time64(nullptr);

  plat::AdvanceMachineClock(7 * 24 * kHour);

  EXPECT_GE(Now() - wallBefore, 7 * 24 * kHour * kTicksPerMs);
  EXPECT_GE(GetTickCount64() - tickBefore, 7ull * 24 * kHour);
  LARGE_INTEGER counterAfter{};
  QueryPerformanceCounter(&counterAfter);
  EXPECT_GE(counterAfter.QuadPart - counterBefore.QuadPart, 7ll * 24 * kHour * 1'000'000);
  __time64_t secondsAfter = 0;
  const __time64_t returned = _time64(&secondsAfter);
  EXPECT_EQ(returned, secondsAfter);
  EXPECT_GE(secondsAfter - secondsBefore, 7 * 24 * 3600);
  EXPECT_EQ(plat::MachineClockAdvance(), 7ull * 24 * kHour);

  // Another machine has a clock of its own.
  plat::testing::TempMachine other;
  EXPECT_EQ(plat::MachineClockAdvance(), 0u);
  EXPECT_LT(Now(), wallBefore + 24 * kHour * kTicksPerMs);
}

TEST_F(MachineClockTest, SettingTheWallClockLeavesTicksAndWaitsAlone) {
  const ULONGLONG tickBefore = GetTickCount64();
  ASSERT_TRUE(plat::SetMachineLocalTime(SYSTEMTIME{2031, 3, 1, 3, 9, 30, 0, 0}));
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(local.wYear, 2031);
  EXPECT_EQ(local.wMonth, 3);
  EXPECT_EQ(local.wDay, 3);
  EXPECT_EQ(local.wHour, 9);
  EXPECT_LT(GetTickCount64() - tickBefore, 60'000u);
  EXPECT_EQ(plat::MachineClockAdvance(), 0u);
  EXPECT_FALSE(plat::SetMachineLocalTime(SYSTEMTIME{2031, 2, 0, 30, 0, 0, 0, 0}));
}

TEST_F(MachineClockTest, FixedClockFollowsTheMachinesAdvances) {
  const SYSTEMTIME fixed{2024, 5, 1, 6, 7, 8, 9, 0};
  plat::FixLocalTime(fixed);
  plat::AdvanceMachineClock(90 * 60'000);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 8);
  EXPECT_EQ(local.wMinute, 38);
  EXPECT_EQ(local.wSecond, 9);
  plat::ReleaseClock();
}

TEST_F(MachineClockTest, TwoProcessesSeeOneClockMove) {
  const uint64_t wallBefore = Now();
  const ULONGLONG tickBefore = GetTickCount64();
  plat::AdvanceMachineClock(24 * kHour);
  ChildProcess child({"clock"});
  ASSERT_TRUE(child.started());
  unsigned long long childWall = 0;
  unsigned long long childTick = 0;
  ASSERT_EQ(std::sscanf(child.ReadLine().c_str(), "%llu %llu", &childWall, &childTick), 2);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_GE(childWall - wallBefore, 24 * kHour * kTicksPerMs);
  EXPECT_LT(childWall - wallBefore, 25 * kHour * kTicksPerMs);
  EXPECT_GE(childTick - tickBefore, 24ull * kHour);
}

// The waiting process is already asleep when this one moves the clock.
TEST_F(MachineClockTest, AnHourLongWaitEndsAtOnceAfterAnHourAdvanceAndNotBefore) {
  const std::wstring name = UniqueName(L"Global\\ClockWait");
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  ChildProcess child({"timed-wait", plat::ToUtf8(name), std::to_string(kHour)});
  ASSERT_TRUE(child.started());

  // Not before: after 59 minutes the wait is still on, and a set of its event ends it.
  ASSERT_EQ(child.ReadLine(), "waiting");
  plat::AdvanceMachineClock(59 * 60'000);
  ASSERT_TRUE(SetEvent(event));
  unsigned long long elapsed = 0;
  char result[16] = {};
  ASSERT_EQ(std::sscanf(child.ReadLine().c_str(), "%15s %llu", result, &elapsed), 2);
  EXPECT_STREQ(result, "signaled");
  EXPECT_GE(elapsed, 59ull * 60'000);
  EXPECT_LT(elapsed, kHour);

  // At once after the hour: the line comes long before a real hour could pass.
  ASSERT_EQ(child.ReadLine(), "waiting");
  plat::AdvanceMachineClock(kHour);
  ASSERT_EQ(std::sscanf(child.ReadLine().c_str(), "%15s %llu", result, &elapsed), 2);
  EXPECT_STREQ(result, "timeout");
  EXPECT_GE(elapsed, kHour);
  CloseHandle(event);
}

struct TimedWait {
  const char* what;
  // Waits `milliseconds` for something that never comes; the wait's result.
  std::function<DWORD(DWORD milliseconds)> wait;
};

// Every kind of timed wait of the layer ends at the clock's move, in this process too.
TEST_F(MachineClockTest, EveryKindOfTimedWaitEndsOnAnAdvance) {
  HANDLE unnamedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE namedEvent = CreateEventW(nullptr, TRUE, FALSE, UniqueName(L"Local\\Never").c_str());
  HANDLE mutex = CreateMutexW(nullptr, TRUE, UniqueName(L"Local\\Held").c_str());
  ASSERT_NE(unnamedEvent, nullptr);
  ASSERT_NE(namedEvent, nullptr);
  ASSERT_NE(mutex, nullptr);
  const TimedWait waits[] = {
      {"unnamed event", [&](DWORD ms) { return WaitForSingleObject(unnamedEvent, ms); }},
      {"named event", [&](DWORD ms) { return WaitForSingleObject(namedEvent, ms); }},
      {"mutex of another thread", [&](DWORD ms) { return WaitForSingleObject(mutex, ms); }},
      {"all of several",
       [&](DWORD ms) {
         HANDLE list[] = {unnamedEvent, namedEvent};
         return WaitForMultipleObjects(2, list, TRUE, ms);
       }},
      {"Sleep",
       [](DWORD ms) {
         Sleep(ms);
         return static_cast<DWORD>(WAIT_TIMEOUT);
       }},
  };
  for (const TimedWait& timed : waits) {
    SCOPED_TRACE(timed.what);
    auto done = std::async(std::launch::async, [&] {
      const ULONGLONG start = GetTickCount64();
      const DWORD result = timed.wait(kHour);
      return std::make_pair(result, GetTickCount64() - start);
    });
    ASSERT_TRUE(plat::WaitForTimedWaits(1, 30'000));
    plat::AdvanceMachineClock(kHour);
    ASSERT_EQ(done.wait_for(kGenerous), std::future_status::ready);
    const auto [result, elapsed] = done.get();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(elapsed, kHour);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  CloseHandle(namedEvent);
  CloseHandle(unnamedEvent);
}

// Before a move, a tool waits until no thread is between reading the clock and starting its wait,
// and until whatever the last move woke has done its work.
TEST_F(MachineClockTest, ThreadsAreIdleOnlyWhileTheyWaitWithNothingLeftToDo) {
  struct Shared {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> released{false};
    std::atomic<int> timeouts{0};
  } shared;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        auto* s = static_cast<Shared*>(parameter);
        WaitForSingleObject(s->go, INFINITE);
        // Work that no wait of the layer sees.
        while (!s->released.load()) {
        }
        while (WaitForSingleObject(s->stop, kHour) == WAIT_TIMEOUT)
          ++s->timeouts;
        return 0;
      },
      &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(plat::WaitForIdleThreads(30'000));

  // Signalled, the waiter is at work from that moment on, before it has even run.
  SetEvent(shared.go);
  EXPECT_FALSE(plat::WaitForIdleThreads(0));
  shared.released = true;
  ASSERT_TRUE(plat::WaitForIdleThreads(30'000));

  // The hour's time-out has been handled, and the next hour begun, once idle again.
  plat::AdvanceMachineClock(kHour);
  ASSERT_TRUE(plat::WaitForIdleThreads(30'000));
  EXPECT_EQ(shared.timeouts.load(), 1);

  SetEvent(shared.stop);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Counted until its routine has returned, which is a moment after its handle is signalled.
  EXPECT_TRUE(plat::WaitForIdleThreads(30'000));
  CloseHandle(thread);
  CloseHandle(shared.go);
  CloseHandle(shared.stop);
}

TEST(DurationTest, ParsesUnitsLargestFirst) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t milliseconds;
  };
  const Case cases[] = {
      {"10m", true, 600'000},
      {"7d1h", true, 7 * 86'400'000ull + 3'600'000},
      {"1h30m15s250ms", true, 5'415'250},
      {"0s", true, 0},
      {"250ms", true, 250},
      {"", false, 0},
      {"10", false, 0},  // a bare number: no unit to mean
      {"1m1h", false, 0},
      {"1h1h", false, 0},
      {"1x", false, 0},
      {"-1h", false, 0},
      {"1h ", false, 0},
      {"99999999999999999999ms", false, 0},
      {"9999999999999999d", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t milliseconds = 12345;
    EXPECT_EQ(plat::ParseDuration(c.text, &milliseconds), c.valid);
    EXPECT_EQ(milliseconds, c.valid ? c.milliseconds : 12345u);
  }
}

}  // namespace
