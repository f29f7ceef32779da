// Threads as kernel objects: each routine runs on its own detached pthread; the object keeps the
// exit code and becomes signaled when the routine returns.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "handle_table.h"
#include "machine_clock.h"
#include "win32/sync.h"

namespace plat::sync {
namespace {

// The pseudo handle of GetCurrentThread.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

class ThreadObject final : public Waitable {
 public:
  explicit ThreadObject(bool suspended) : suspendCount_(suspended ? 1 : 0) {}

  // With the wait lock held, as exited_ and exitCode_ are guarded by it.
  WaitOutcome TryAcquire() override {
    return exited_ ? WaitOutcome::kSignaled : WaitOutcome::kNotSignaled;
  }

  DWORD ExitCode() {
    LockWaits();
    DWORD code = exited_ ? exitCode_ : STILL_ACTIVE;
    UnlockWaits();
    return code;
  }

  // Called on the new thread: publishes its id, then holds it while it is suspended.
  void Started() {
    std::unique_lock lock(startMutex_);
    threadId_ = static_cast<DWORD>(gettid());
    idKnown_ = true;
    startChanged_.notify_all();
    if (suspendCount_ == 0)
      return;
    // A suspended thread waits for a ResumeThread of another thread, as idle as any wait.
    clock::IdleWait idle(nullptr, &resumes_);
    while (suspendCount_ != 0) {
      idle.Looked();
      startChanged_.wait(lock);
    }
  }

  void Exited(DWORD code) {
    LockWaits();
    exitCode_ = code;
    exited_ = true;
    WakeWaiters();
    UnlockWaits();
  }

  DWORD WaitForId() {
    std::unique_lock lock(startMutex_);
    startChanged_.wait(lock, [this] { return idKnown_; });
    return threadId_;
  }

  // The suspend count before the call.
  DWORD Resume() {
    std::lock_guard lock(startMutex_);
    DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) {
      ++resumes_;
      startChanged_.notify_all();
    }
    return previous;
  }

 private:
  std::mutex startMutex_;
  std::condition_variable startChanged_;
  DWORD suspendCount_;
  std::atomic<uint64_t> resumes_{0};
  DWORD threadId_ = 0;
  bool idKnown_ = false;
  bool exited_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

struct ThreadStart {
  std::shared_ptr<ThreadObject> object;
  std::function<DWORD()> routine;
};

void* RunThread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  clock::MarkLayerThread();
  start->object->Started();
  DWORD code = start->routine();
  start->object->Exited(code);
  clock::CountLayerThread(-1);
  return nullptr;
}

// The stack is never smaller than the host's default, as Windows' reserve never is either.
bool StartThread(ThreadStart* start, SIZE_T stackSize) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return false;
  bool ok = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  size_t defaultSize = 0;
  if (ok && stackSize != 0 && pthread_attr_getstacksize(&attributes, &defaultSize) == 0 &&
      stackSize > defaultSize) {
    ok = pthread_attr_setstacksize(&attributes, stackSize) == 0;
  }
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attributes, RunThread, start) == 0;
  pthread_attr_destroy(&attributes);
  return ok;
}

HANDLE CreateThreadObject(SIZE_T stackSize, std::function<DWORD()> routine, DWORD flags,
                          DWORD* threadId) {
  auto object = std::make_shared<ThreadObject>((flags & CREATE_SUSPENDED) != 0);
  auto start = std::make_unique<ThreadStart>(ThreadStart{object, std::move(routine)});
  HANDLE handle = AddHandle(object);
  // Counted before the thread runs, so that nobody takes the process for idle before it waits.
  clock::CountLayerThread(1);
  if (!StartThread(start.get(), stackSize)) {
    clock::CountLayerThread(-1);
    RemoveHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  start.release();  // the thread owns it now
  DWORD id = object->WaitForId();
  if (threadId != nullptr)
    *threadId = id;
  return handle;
}

}  // namespace
}  // namespace plat::sync

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    return plat::sync::CreateThreadObject(
        stackSize, [start, parameter] { return start(parameter); }, creationFlags, threadId);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(WINAPI* start)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId) {
  if (start == nullptr) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    DWORD id = 0;
    HANDLE handle = plat::sync::CreateThreadObject(
        stackSize, [start, argument] { return static_cast<DWORD>(start(argument)); }, initFlag,
        &id);
    if (handle == nullptr)
      errno = EAGAIN;
    if (threadId != nullptr)
      *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
  } catch (...) {
    errno = ENOMEM;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

DWORD ResumeThread(HANDLE thread) {
  auto object = plat::LookupHandleAs<plat::sync::ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return object->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (thread == plat::sync::kCurrentThread) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = plat::LookupHandleAs<plat::sync::ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

// Not cached: a forked child's thread has an id of its own.
DWORD GetCurrentThreadId() {
  return static_cast<DWORD>(gettid());
}

HANDLE GetCurrentThread() {
  return plat::sync::kCurrentThread;
}
