/*
 * Checks the Win32 synchronization calls of the layer: mutexes, events, waits on several handles,
 * threads and critical sections. Tests that use named objects run on a temporary machine of their
 * own, whose run folder shows which of those objects exist. A second thread stands in for a rival
 * owner or a waiter, and a child process does so where an object has to reach across processes.
 * Most checks use a zero time-out to read an object's state, and such a probe also takes a mutex
 * or an auto-reset event when it succeeds, so the order of the checks matters.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../helpers/sync/child_process.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::ChildProcess;

constexpr DWORD kGenerous = 30'000;  // ms; a deadline for what must happen, never waited out

class SyncTest : public ::testing::Test {
 protected:
  // A name no other test uses, so leftovers of one test never meet another.
  std::wstring UniqueName(const std::wstring& base) {
    // In process 4321 the base "Event" gives "Event4321_1" on the first call and "Event4321_2" on
    // the next. A test that needs the same object twice must therefore keep the returned name.
    return base + std::to_wstring(getpid()) + L"_" + std::to_wstring(++counter_);
  }
  // Names of the files in the machine's run folder, without the .lock file. The tests expect one
  // file for each living named object and none once the last handles are closed. The order is
  // whatever the directory gives.
  std::vector<std::string> RunFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.Path("run"))) {
      if (entry.path().filename() != ".lock")
        names.push_back(entry.path().filename().string());
    }
    return names;
  }

  plat::testing::TempMachine machine_;
  int counter_ = 0;
};

// Runs `body` on another thread and returns its result.
template <typename Body>
auto OnOtherThread(Body body) {
  // The result is made before the thread runs, so the body must return a default-constructible
  // value. The join comes before the read, so no lock is needed. The thread is gone on return: a
  // mutex that the body took and kept would be left abandoned.
  decltype(body()) result{};
  std::thread([&] { result = body(); }).join();
  return result;
}

// --- Mutexes -----------------------------------------------------------------------------------

class MutexOwnershipTest : public SyncTest, public ::testing::WithParamInterface<bool> {};

// The ownership count is 1 from the creation and 2 after the wait. The first release leaves 1,
// which still shuts other threads out; the second leaves 0, and a third fails with
// ERROR_NOT_OWNER. The parameter chooses a named or an unnamed mutex.
TEST_P(MutexOwnershipTest, IsRecursiveAndReleasedOnlyByItsOwner) {
  const std::wstring name = UniqueName(L"Global\\Owned");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, GetParam() ? name.c_str() : nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // taken a second time

  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  // The same refusal through the wait-all call, with a short real time-out instead of a plain
  // probe.
  EXPECT_EQ(OnOtherThread([&] {
              HANDLE list[] = {mutex};
              return WaitForMultipleObjects(1, list, TRUE, 20);
            }),
            WAIT_TIMEOUT);
  // The last error belongs to the thread that failed, so it is read there and carried back with
  // the result.
  EXPECT_EQ(OnOtherThread([&] {
              BOOL released = ReleaseMutex(mutex);
              return std::make_pair(released, GetLastError());
            }),
            std::make_pair(FALSE, static_cast<DWORD>(ERROR_NOT_OWNER)));

  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  // The other thread releases before it ends; otherwise the mutex would end up abandoned instead
  // of free.
  EXPECT_EQ(OnOtherThread([&] {
              DWORD result = WaitForSingleObject(mutex, 0);
              ReleaseMutex(mutex);
              return result;
            }),
            WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(mutex));
}

INSTANTIATE_TEST_SUITE_P(NamedAndUnnamed, MutexOwnershipTest, ::testing::Bool());

TEST_F(SyncTest, ThreadThatEndsHoldingAMutexAbandonsIt) {
  // The cast gives both list elements one type, which the braced list needs. The null name makes
  // an unnamed mutex.
  for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Local\\LeftBehind"}) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(mutex, nullptr);
    // The thread takes the mutex and returns without a release, which is what abandons it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(mutex, kGenerous), WAIT_ABANDONED);
    // The abandoned mutex now belongs to this thread, recursively as any other.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Two grants, the abandoned one and the recursive one, need two releases; the third has
    // nothing left to release.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    CloseHandle(mutex);
  }
}

TEST_F(SyncTest, NamedMutexIsOneObjectPerNameAndEndsWithItsLastHandle) {
  const std::wstring base = UniqueName(L"Single");
  HANDLE first = CreateMutexW(nullptr, TRUE, (L"Global\\" + base).c_str());
  ASSERT_NE(first, nullptr);
  // Creation succeeds for a new and for an existing object alike, and only the last error tells
  // them apart, so it is read before any other call can change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // Global\, Local\ and the plain name are the same object; its creator's ownership stays.
  HANDLE second = CreateMutexW(nullptr, TRUE, (L"Local\\" + base).c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, base.c_str());
  ASSERT_NE(opened, nullptr);
  // Asked from another thread, because this thread owns the mutex and its own wait would succeed
  // recursively.
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(opened, 0); }), WAIT_TIMEOUT);
  // The TRUE passed for the second handle added no ownership, so the count is still 1 from the
  // first creation. One release through any handle ends it, and the next one fails.
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_FALSE(ReleaseMutex(opened));

  // Its file is private to the user and holds nothing of the name that a path could misuse.
  ASSERT_EQ(RunFiles().size(), 1u);
  struct stat status {};
  ASSERT_EQ(stat(machine_.Path("run/" + RunFiles()[0]).c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Events and mutexes share one set of names, so a name held by a mutex cannot be made an event.
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, base.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  // With the last of the three handles the object and its file go, so the name can no longer be
  // opened, and creating it again reports a new object.
  EXPECT_TRUE(RunFiles().empty());
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, base.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE again = CreateMutexW(nullptr, FALSE, base.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(again);
}

TEST_F(SyncTest, ObjectNamesAreCheckedAndKeptInsideTheRunFolder) {
  struct Case {
    std::wstring name;
    DWORD error;
  };
  // Only the backslash is special in an object name; slashes and dots are ordinary characters, so
  // the first two names are valid. A name of MAX_PATH characters is accepted and one more is
  // refused. The third name takes two bytes a character in UTF-8, so its 260 characters come to
  // 520 bytes.
  const Case cases[] = {
      {L"../../escape", ERROR_SUCCESS},
      {L"/etc/passwd", ERROR_SUCCESS},
      {std::wstring(MAX_PATH, L'\u00e9'), ERROR_SUCCESS},  // long enough to be hashed
      {L"Folder\\Name", ERROR_PATH_NOT_FOUND},
      {L"Global\\", ERROR_INVALID_NAME},
      {std::wstring(MAX_PATH + 1, L'x'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, c.name.c_str());
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(event, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(event, nullptr);
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, c.name.c_str());
    ASSERT_NE(opened, nullptr);
    // A set through one handle seen through the other shows that both calls turned the name into
    // the same object.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    // Only these characters may appear in a file name, so no slash or dot of the object's name
    // gets through to the path.
    for (const std::string& file : RunFiles()) {
      EXPECT_EQ(file.find_first_not_of("0123456789abcdefhn"), std::string::npos) << file;
    }
    CloseHandle(opened);
    CloseHandle(event);
  }
  // Refused names must leave no file behind either, and the accepted ones are gone with their
  // handles.
  EXPECT_TRUE(RunFiles().empty());
}

// The helper process takes the mutex and is killed while it holds it.
class CrossProcessMutexTest : public SyncTest, public ::testing::WithParamInterface<bool> {};

// The parameter runs the same steps through WaitForSingleObject or WaitForMultipleObjects. Reading
// "held" first makes sure that the helper owns the mutex before this process asks for it.
TEST_P(CrossProcessMutexTest, ExcludesOtherProcessesAndIsAbandonedByAKilledOwner) {
  const bool waitForMany = GetParam();
  const std::wstring name = UniqueName(L"Global\\DBMutex");
  ChildProcess helper({"hold-mutex", plat::ToUtf8(name)});
  ASSERT_TRUE(helper.started());
  ASSERT_EQ(helper.ReadLine(), "held");

  // Ownership is requested but not given, since the mutex exists already; the two time-outs below
  // confirm it.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Never set, and placed ahead of the mutex, so a wait on both must report the mutex as index 1.
  // A result that ignored the position would be seen.
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {other, mutex};
  auto wait = [&](DWORD milliseconds) {
    return waitForMany ? WaitForMultipleObjects(2, both, FALSE, milliseconds)
                       : WaitForSingleObject(mutex, milliseconds);
  };
  const DWORD index = waitForMany ? 1 : 0;

  EXPECT_EQ(wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(wait(50), WAIT_TIMEOUT);

  helper.Kill();
  // WAIT_ABANDONED_0 plus the index: WAIT_ABANDONED_0 for the single wait and WAIT_ABANDONED_0 + 1
  // for the wait on both.
  EXPECT_EQ(wait(kGenerous), WAIT_ABANDONED_0 + index);
  // Owned now: another thread is kept out until it is released.
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The abandonment is reported once. After a proper release the next wait gets the plain success
  // code.
  EXPECT_EQ(wait(0), WAIT_OBJECT_0 + index);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(other);
  CloseHandle(mutex);
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultipleWait, CrossProcessMutexTest, ::testing::Bool());

// --- Events ------------------------------------------------------------------------------------

struct EventCase {
  const char* label;
  bool manualReset;
  bool initialState;
  bool named;
};

// Test names show the case's label, not its bytes.
void PrintTo(const EventCase& c, std::ostream* out) {
  *out << c.label;
}

class SyncEventTest : public SyncTest, public ::testing::WithParamInterface<EventCase> {};

// Takes an event through its whole life with zero or short waits. A successful wait clears an
// auto-reset event and leaves a manual-reset one set, so what the second of two waits returns
// depends on the kind alone.
TEST_P(SyncEventTest, ResetsAsItsKindSays) {
  const EventCase& c = GetParam();
  const std::wstring name = UniqueName(L"Event");
  HANDLE event =
      CreateEventW(nullptr, c.manualReset, c.initialState, c.named ? name.c_str() : nullptr);
  ASSERT_NE(event, nullptr);
  // What a wait gives right after another wait has succeeded: still signaled for manual reset, a
  // time-out for auto reset.
  const DWORD afterSet = c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT;

  if (c.initialState) {
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), afterSet);
  } else {
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  }
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));  // setting twice is still one set
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 10), afterSet);
  // Needed for the manual-reset cases, which are still set here; for auto reset it changes
  // nothing.
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  // A waiter on another thread is woken by the set.
  std::atomic<DWORD> result{WAIT_FAILED};
  // The set may come before or after this thread begins to wait. Both orders end in WAIT_OBJECT_0,
  // because the event stays set until a wait takes it.
  std::thread waiter([&] { result = WaitForSingleObject(event, kGenerous); });
  EXPECT_TRUE(SetEvent(event));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(event));
}

// The labels become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, SyncEventTest,
                         ::testing::Values(EventCase{"AutoUnset", false, false, false},
                                           EventCase{"AutoSet", false, true, false},
                                           EventCase{"ManualUnset", true, false, false},
                                           EventCase{"ManualSet", true, true, false},
                                           EventCase{"NamedAutoSet", false, true, true},
                                           EventCase{"NamedManualSet", true, true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SyncTest, NamedEventKeepsItsCreatorsKindAndIsMissingUntilMade) {
  const std::wstring name = UniqueName(L"Global\\Kind");
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE created = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
  ASSERT_NE(created, nullptr);
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, name.c_str());  // kind and state ignored
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // This wait takes the initial set through the second handle, so the first handle finds the event
  // cleared. Had the second call changed the kind to manual reset, the next wait would succeed
  // too.
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_TIMEOUT);  // auto reset, as created

  EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A valid handle of the wrong kind is refused as an invalid handle, not as a mutex owned by
  // someone else.
  EXPECT_FALSE(ReleaseMutex(created));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(created);
  CloseHandle(again);
}

TEST_F(SyncTest, NamedEventSetByAnotherProcessWakesTheWaiter) {
  const std::wstring name = UniqueName(L"Global\\Ready");
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event, kGenerous); });
  ChildProcess helper({"set-event", plat::ToUtf8(name)});
  ASSERT_TRUE(helper.started());
  // The helper has exited by now. The event lives on through this process's handle, so the set is
  // not lost even if the waiter was slow to start.
  EXPECT_EQ(helper.Wait(), 0);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the waiter took the one set
  CloseHandle(event);
}

// --- WaitForMultipleObjects --------------------------------------------------------------------

struct MultiWaitCase {
  const char* label;
  // Also fixes the number of events in the case; setAfter must have the same length.
  std::vector<bool> initiallySet;  // auto-reset events, in handle order
  bool waitAll;
  DWORD result;
  // Which events are still set once the wait has returned, which shows what the wait consumed.
  std::vector<bool> setAfter;
};

void PrintTo(const MultiWaitCase& c, std::ostream* out) {
  *out << c.label;
}

class MultiWaitTest : public SyncTest, public ::testing::WithParamInterface<MultiWaitCase> {};

TEST_P(MultiWaitTest, TakesTheFirstSignaledOrAllOrNothing) {
  const MultiWaitCase& c = GetParam();
  std::vector<HANDLE> events;
  for (bool set : c.initiallySet)
    events.push_back(CreateEventW(nullptr, FALSE, set, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), c.waitAll, 0),
            c.result);
  for (size_t i = 0; i < events.size(); ++i) {
    // The probe clears an auto-reset event that is set, so each event is asked just once.
    EXPECT_EQ(WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0, c.setAfter[i]) << i;
    CloseHandle(events[i]);
  }
}

// In the first case events 1 and 2 are set: the wait returns index 1, clears that event and leaves
// event 2 set. In the last case event 1 is missing, so the wait-all times out and events 0 and 2
// must still be set.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiWaitTest,
    ::testing::Values(
        MultiWaitCase{"AnyTakesOnlyTheFirst",
                      {false, true, true},
                      false,
                      WAIT_OBJECT_0 + 1,
                      {false, false, true}},
        MultiWaitCase{"AnyNoneSet", {false, false}, false, WAIT_TIMEOUT, {false, false}},
        MultiWaitCase{"AllSet", {true, true, true}, true, WAIT_OBJECT_0, {false, false, false}},
        MultiWaitCase{"AllButOneGivesEveryoneBack",
                      {true, false, true},
                      true,
                      WAIT_TIMEOUT,
                      {true, false, true}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SyncTest, WaitAllCompletesWhenTheLastObjectIsSetElsewhere) {
  // The first event is auto-reset and the second manual-reset, so the finished wait-all must clear
  // the first and leave the second set, as the two probes at the end check.
  HANDLE events[] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                     CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, events, TRUE, kGenerous); });
  SetEvent(events[1]);
  SetEvent(events[0]);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
  for (HANDLE event : events)
    CloseHandle(event);
}

TEST_F(SyncTest, WaitsRefuseBadArguments) {
  // Manual reset and already set, so a wait whose arguments are accepted returns at once and never
  // uses the event up.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
  HANDLE twice[] = {event, event};
  // A value that no call here returned as a handle.
  HANDLE unknown = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777700));
  HANDLE withUnknown[] = {event, unknown};
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
    DWORD error;
  };
  // In order: no handles at all, one more than the limit, the same handle twice in a wait-all, and
  // an unknown handle. The last is refused although the event before it is set and could have
  // satisfied the wait.
  const Case cases[] = {
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {2, withUnknown, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The limit itself is allowed, and since all the entries are the same set event, the lowest
  // index is reported.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // fine for wait-any
  EXPECT_EQ(WaitForSingleObject(unknown, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// --- Threads -----------------------------------------------------------------------------------

struct Gate {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Written by the thread itself, so it can be compared with the id the creating call returned.
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> ran{false};
  ~Gate() { CloseHandle(release); }
};

DWORD WINAPI WaitAtGate(LPVOID raw) {
  auto* gate = static_cast<Gate*>(raw);
  gate->threadId = GetCurrentThreadId();
  gate->ran = true;
  WaitForSingleObject(gate->release, INFINITE);
  return 42;
}

// Returns 43 where WaitAtGate returns 42, so the exit code also tells which routine the thread
// ran.
unsigned WINAPI WaitAtGateCrt(void* raw) {
  return WaitAtGate(raw) + 1;
}

TEST_F(SyncTest, ThreadKeepsItsExitCodeAndIsSignaledWhenItReturns) {
  for (bool crt : {false, true}) {
    SCOPED_TRACE(crt ? "_beginthreadex" : "CreateThread");
    Gate gate;
    DWORD id = 0;
    HANDLE thread;
    if (crt) {
      unsigned crtId = 0;
      thread =
          reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitAtGateCrt, &gate, 0, &crtId));
      id = crtId;
    } else {
      thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, &id);
    }
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, GetCurrentThreadId());

    // The gate is still closed, so the thread cannot have ended: its code reads STILL_ACTIVE and
    // its handle is not signaled.
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(gate.release);
    EXPECT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signaled
    // Compared only after the thread has ended; earlier it might not have stored its id yet.
    EXPECT_EQ(gate.threadId.load(), id);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, crt ? 43u : 42u);
    EXPECT_TRUE(CloseHandle(thread));
  }
}

TEST_F(SyncTest, SuspendedThreadRunsOnlyAfterResume) {
  Gate gate;
  // The gate is opened in advance, so a thread that ran would soon finish. The time-out below is
  // then due to the suspension and not to the gate.
  SetEvent(gate.release);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(gate.ran.load());
  // ResumeThread returns the suspend count from before the call: 1 for the suspended thread, and 0
  // below, where nothing was suspended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  EXPECT_TRUE(gate.ran.load());
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
  EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SyncTest, ThreadObjectOutlivesAnEarlyClosedHandle) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  HANDLE copy = nullptr;
  // A second handle to the same thread object. Closing the first neither ends the thread nor keeps
  // the copy from being signaled with its end.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(gate.release);
  // Also keeps the gate alive until the thread is done with it.
  EXPECT_EQ(WaitForSingleObject(copy, kGenerous), WAIT_OBJECT_0);
  CloseHandle(copy);
}

// --- Critical sections -------------------------------------------------------------------------

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  EXPECT_FALSE(OnOtherThread([&] { return TryEnterCriticalSection(&section); }));
  LeaveCriticalSection(&section);
  EXPECT_FALSE(OnOtherThread([&] { return TryEnterCriticalSection(&section); }));
  LeaveCriticalSection(&section);
  EXPECT_TRUE(OnOtherThread([&] {
    BOOL entered = TryEnterCriticalSection(&section);
    if (entered)
      LeaveCriticalSection(&section);
    return entered;
  }));
  DeleteCriticalSection(&section);
}

}  // namespace
