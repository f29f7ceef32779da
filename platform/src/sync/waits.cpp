// The waits of the process. One lock and one condition serve every wait: an object that changes
// state wakes all waiters and each looks again at the objects it waits for. Objects that another
// process can change are looked at again every few milliseconds as well. Time-outs run on the
// machine clock: a move of it wakes every timed wait to compare its deadline again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "handle_table.h"
#include "machine_clock.h"
#include "mutex_object.h"
#include "win32/sync.h"

namespace plat {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(2);
// The watcher wakes timed waits on every move of their clock; this only bounds the harm of a move
// it could not see (two machine roots waited on at once in one process).
constexpr auto kRecheckInterval = std::chrono::seconds(1);

struct WaitState {
  std::mutex mutex;
  std::condition_variable changed;
  // Bumped, under the mutex, by every wake of the waiters: a waiter that has not looked since may
  // have something to take.
  std::atomic<uint64_t> stirs{0};
};

// Never destroyed: detached threads may still signal their objects while the process exits.
WaitState& State() {
  static WaitState* state = new WaitState;
  return *state;
}

thread_local bool tHoldsWaitLock = false;

// Marks the calling thread as holding the wait lock while a wait looks at its objects, so that
// an object that wakes waiters from TryAcquire/UndoAcquire does not take the lock again.
class WaitLockMark {
 public:
  WaitLockMark() { tHoldsWaitLock = true; }
  ~WaitLockMark() { tHoldsWaitLock = false; }
  WaitLockMark(const WaitLockMark&) = delete;
  WaitLockMark& operator=(const WaitLockMark&) = delete;
};

// One look at every object: the wait's result, or nothing when it must go on waiting.
std::optional<DWORD> TryAcquireAll(const std::vector<std::shared_ptr<Waitable>>& objects,
                                   bool waitAll) {
  if (!waitAll) {
    for (size_t i = 0; i < objects.size(); ++i) {
      switch (objects[i]->TryAcquire()) {
        case WaitOutcome::kSignaled:
          return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        case WaitOutcome::kAbandoned:
          return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        case WaitOutcome::kNotSignaled:
          break;
      }
    }
    return std::nullopt;
  }
  std::optional<DWORD> firstAbandoned;
  for (size_t i = 0; i < objects.size(); ++i) {
    WaitOutcome outcome = objects[i]->TryAcquire();
    if (outcome == WaitOutcome::kNotSignaled) {
      while (i > 0)
        objects[--i]->UndoAcquire();
      return std::nullopt;
    }
    if (outcome == WaitOutcome::kAbandoned && !firstAbandoned) {
      firstAbandoned = static_cast<DWORD>(i);
    }
  }
  return firstAbandoned ? WAIT_ABANDONED_0 + *firstAbandoned : WAIT_OBJECT_0;
}

DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                     DWORD milliseconds) {
  const clock::Deadline deadline(milliseconds);
  const bool polling = std::any_of(objects.begin(), objects.end(),
                                   [](const auto& object) { return object->NeedsPolling(); });
  if (!deadline.forever())
    clock::WatchMoves(deadline.clock());

  // An object that another process changes stirs nothing here; its waiter is idle as far as this
  // process goes, and looks again every few milliseconds.
  clock::IdleWait idle(&deadline, &State().stirs);
  std::unique_lock lock(State().mutex);
  WaitLockMark mark;
  for (;;) {
    if (std::optional<DWORD> result = TryAcquireAll(objects, waitAll))
      return *result;
    if (deadline.Passed())
      return WAIT_TIMEOUT;
    idle.Looked();
    if (polling) {
      State().changed.wait_until(lock, deadline.RealEnd(kPollInterval));
    } else if (deadline.forever()) {
      State().changed.wait(lock);
    } else {
      State().changed.wait_until(lock, deadline.RealEnd(kRecheckInterval));
    }
  }
}

// The objects behind `handles`, or an error code.
DWORD LookupWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<Waitable>>* objects) {
  objects->reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<Waitable> object = LookupHandleAs<Waitable>(handles[i]);
    if (!object)
      return ERROR_INVALID_HANDLE;
    objects->push_back(std::move(object));
  }
  return ERROR_SUCCESS;
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

namespace clock {

void SleepUntil(const Deadline& deadline) {
  if (!deadline.forever())
    WatchMoves(deadline.clock());
  IdleWait idle(&deadline, &State().stirs);
  std::unique_lock lock(State().mutex);
  while (!deadline.Passed()) {
    idle.Looked();
    if (deadline.forever()) {
      State().changed.wait(lock);
    } else {
      State().changed.wait_until(lock, deadline.RealEnd(kRecheckInterval));
    }
  }
}

}  // namespace clock

void LockWaits() {
  State().mutex.lock();
  tHoldsWaitLock = true;
}

void UnlockWaits() {
  tHoldsWaitLock = false;
  State().mutex.unlock();
}

void WakeWaiters() {
  if (!tHoldsWaitLock) {
    // Passing through the lock orders the caller's change after any waiter's last look, so the
    // wake-up cannot fall between a waiter's look and its sleep.
    std::lock_guard pass(State().mutex);
    ++State().stirs;
  } else {
    ++State().stirs;
  }
  State().changed.notify_all();
}

}  // namespace plat

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  try {
    std::shared_ptr<plat::Waitable> object = plat::LookupHandleAs<plat::Waitable>(handle);
    if (!object)
      return plat::Fail(ERROR_INVALID_HANDLE);
    // A mutex alone is waited for on the mutex itself: it wakes at once when another process
    // releases it, without polling.
    if (auto* mutex = dynamic_cast<plat::sync::MutexObject*>(object.get())) {
      return mutex->Wait(milliseconds);
    }
    return plat::WaitForObjects({object}, false, milliseconds);
  } catch (...) {
    return plat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return plat::Fail(ERROR_INVALID_PARAMETER);
  }
  try {
    std::vector<std::shared_ptr<plat::Waitable>> objects;
    if (DWORD error = plat::LookupWaitables(count, handles, &objects))
      return plat::Fail(error);
    if (waitAll) {
      // Taking one object twice in a single all-or-nothing wait has no meaning.
      std::vector<plat::Waitable*> distinct;
      for (const auto& object : objects)
        distinct.push_back(object.get());
      std::sort(distinct.begin(), distinct.end());
      if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) {
        return plat::Fail(ERROR_INVALID_PARAMETER);
      }
    }
    return plat::WaitForObjects(objects, waitAll != FALSE, milliseconds);
  } catch (...) {
    return plat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
