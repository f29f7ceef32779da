#include <gtest/gtest.h>

#include <atomic>

#include "frame/joined_thread.h"
#include "plat/clock.h"
#include "win32/handles.h"
#include "win32/owners.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace {

// A routine held at its start until the test lets it go, so that the test knows the thread is
// still running at any point before that.
struct HeldRoutine {
  ScopedKernelHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> finished{false};
  std::atomic<DWORD> ranOn{0};

  static DWORD WINAPI Run(LPVOID parameter) {
    auto* held = static_cast<HeldRoutine*>(parameter);
    held->ranOn = GetCurrentThreadId();
    WaitForSingleObject(held->release.Get(), INFINITE);
    held->finished = true;
    return 0;
  }
};

}  // namespace

TEST(JoinedThread, TheOwnerGoingWaitsForTheRoutineToReturn) {
  HeldRoutine held;
  {
    JoinedThread thread;
    ASSERT_TRUE(thread.Start(HeldRoutine::Run, &held));
    SetEvent(held.release.Get());
  }
  EXPECT_TRUE(held.finished) << "the owner went while its thread still ran";
}

TEST(JoinedThread, RunsUntilJoinedAndJoinsOnlyOnce) {
  HeldRoutine held;
  JoinedThread thread;
  EXPECT_FALSE(thread.Joinable());
  thread.Join();  // nothing held: nothing to wait for
  DWORD threadId = 0;
  ASSERT_TRUE(thread.Start(HeldRoutine::Run, &held, &threadId));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_TRUE(thread.Running());
  SetEvent(held.release.Get());
  thread.Join();
  EXPECT_TRUE(held.finished);
  EXPECT_FALSE(thread.Running());
  EXPECT_FALSE(thread.Joinable());
  EXPECT_NE(threadId, 0u);
  EXPECT_EQ(threadId, held.ranOn.load());
  thread.Join();
}

// The owner of a thread whose routine has ended can start another: the way a plug-in restarts a
// worker that stopped on its own.
TEST(JoinedThread, StartsAgainOnceItsRoutineHasEnded) {
  HeldRoutine first;
  JoinedThread thread;
  ASSERT_TRUE(thread.Start(HeldRoutine::Run, &first));
  SetEvent(first.release.Get());
  std::atomic<bool> secondRan{false};
  DWORD secondId = 0;
  ASSERT_TRUE(thread.Start(
      [&] {
        secondRan = true;
        return DWORD{0};
      },
      &secondId));
  thread.Join();
  EXPECT_TRUE(first.finished);
  EXPECT_TRUE(secondRan);
  EXPECT_NE(secondId, first.ranOn.load());
}

TEST(JoinedThread, ARoutineThatCannotStartIsReportedAndNothingIsHeld) {
  JoinedThread thread;
  SetLastError(0);
  EXPECT_FALSE(thread.Start(static_cast<LPTHREAD_START_ROUTINE>(nullptr), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(thread.Joinable());
}

// An owner that says it still waits: each bounded join ends at its time while the routine runs,
// the thread stays held, and the join once it has returned lets it go.
TEST(JoinedThread, ABoundedJoinEndsAtItsTimeAndKeepsTheThread) {
  HeldRoutine held;
  JoinedThread thread;
  EXPECT_TRUE(thread.JoinWithin(0)) << "nothing held: nothing to wait for";
  ASSERT_TRUE(thread.Start(HeldRoutine::Run, &held));
  std::atomic<int> answer{-1};
  JoinedThread joiner;
  ASSERT_TRUE(joiner.Start([&] {
    answer = thread.JoinWithin(5'000) ? 1 : 0;
    return DWORD{0};
  }));
  ASSERT_TRUE(plat::WaitForTimedWaits(1, 10'000));
  plat::AdvanceMachineClock(5'000);
  joiner.Join();
  EXPECT_EQ(answer.load(), 0) << "the bounded join did not end at its time";
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(held.finished);
  SetEvent(held.release.Get());
  EXPECT_TRUE(thread.JoinWithin(INFINITE));
  EXPECT_TRUE(held.finished);
  EXPECT_FALSE(thread.Joinable());
}

// The routine drops the last reference to the object that holds its own owner: the owner goes on
// the held thread, which lets itself go instead of waiting for itself for ever.
TEST(JoinedThread, AnOwnerThatGoesOnItsOwnThreadLetsItGo) {
  struct Holder {
    JoinedThread thread;
  };
  auto* holder = new Holder;
  ScopedKernelHandle started{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ScopedKernelHandle gone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ASSERT_TRUE(holder->thread.Start([&] {
    WaitForSingleObject(started.Get(), INFINITE);  // until Start has filled the owner in
    delete holder;
    SetEvent(gone.Get());
    return DWORD{0};
  }));
  SetEvent(started.Get());
  EXPECT_EQ(WaitForSingleObject(gone.Get(), 30'000), WAIT_OBJECT_0)
      << "the owner waited for its own thread";
}
