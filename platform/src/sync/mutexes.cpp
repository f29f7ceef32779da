// Mutex kernel objects with Windows ownership: recursive per thread, released only by the owner,
// handed on with WAIT_ABANDONED when the owner dies.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "machine_clock.h"
#include "mutex_object.h"
#include "named_object.h"
#include "plat/text.h"
#include "posix_access.h"
#include "win32/sync.h"

namespace plat::sync {

bool InitRobustMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0)
    return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(
                &attributes, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

MutexObject::MutexObject(std::shared_ptr<void> storage, pthread_mutex_t* mutex)
    : storage_(std::move(storage)), mutex_(mutex) {}

namespace {

// Memory of mutexes whose last handle was closed while a thread still owned them. Such a mutex
// is linked into its owner's list of robust mutexes, so its memory must outlive that thread:
// it is kept for the rest of the process.
void KeepForever(std::shared_ptr<void> storage) {
  static std::mutex* guard = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(*guard);
  kept->push_back(std::move(storage));
}

}  // namespace

MutexObject::~MutexObject() {
  if (held_.load() != 0)
    KeepForever(std::move(storage_));
}

WaitOutcome MutexObject::Taken(int lockResult) {
  switch (lockResult) {
    case 0:
      ++held_;
      return WaitOutcome::kSignaled;
    case EOWNERDEAD:
      pthread_mutex_consistent(mutex_);
      ++held_;
      return WaitOutcome::kAbandoned;
    default:
      return WaitOutcome::kNotSignaled;
  }
}

WaitOutcome MutexObject::TryAcquire() {
  return Taken(pthread_mutex_trylock(mutex_));
}

void MutexObject::UndoAcquire() {
  Release();
}

DWORD MutexObject::Wait(DWORD milliseconds) {
  int result;
  if (milliseconds == 0) {
    result = pthread_mutex_trylock(mutex_);
  } else if (milliseconds == INFINITE) {
    result = pthread_mutex_lock(mutex_);
  } else {
    // A lock cannot be woken by a move of the machine clock: it is taken in short slices, each
    // followed by a look at the clock.
    const clock::Deadline deadline(milliseconds);
    for (;;) {
      const timespec sliceEnd = deadline.RealEndMonotonic(clock::kUnwakeableSlice);
      do {
        result = pthread_mutex_clocklock(mutex_, CLOCK_MONOTONIC, &sliceEnd);
      } while (result == EINTR);
      if (result != ETIMEDOUT || deadline.Passed())
        break;
    }
  }
  switch (Taken(result)) {
    case WaitOutcome::kSignaled:
      return WAIT_OBJECT_0;
    case WaitOutcome::kAbandoned:
      return WAIT_ABANDONED;
    case WaitOutcome::kNotSignaled:
      break;
  }
  if (result == EBUSY || result == ETIMEDOUT)
    return WAIT_TIMEOUT;
  SetLastError(result == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

bool MutexObject::Release() {
  if (pthread_mutex_unlock(mutex_) != 0)
    return false;
  --held_;
  // Waiters in WaitForMultipleObjects look again; those on the mutex alone are woken by it.
  WakeWaiters();
  return true;
}

namespace {

std::shared_ptr<MutexObject> MakeUnnamedMutex() {
  auto storage = std::shared_ptr<pthread_mutex_t>(new pthread_mutex_t, [](pthread_mutex_t* m) {
    pthread_mutex_destroy(m);
    delete m;
  });
  if (!InitRobustMutex(storage.get(), false))
    return nullptr;
  pthread_mutex_t* mutex = storage.get();
  return std::make_shared<MutexObject>(std::move(storage), mutex);
}

const NamedObjectType& NamedMutexType() {
  static const NamedObjectType type{
      ObjectKind::kMutex, sizeof(pthread_mutex_t),
      [](void* payload) { return InitRobustMutex(static_cast<pthread_mutex_t*>(payload), true); },
      [](std::shared_ptr<SharedBlock> block) -> std::shared_ptr<Waitable> {
        auto* mutex = static_cast<pthread_mutex_t*>(block->payload());
        return std::make_shared<MutexObject>(std::move(block), mutex);
      }};
  return type;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

HANDLE OpenOrCreateMutex(LPCWSTR name, bool create, BOOL initialOwner,
                         const SECURITY_ATTRIBUTES* security = nullptr) {
  std::wstring objectName;
  bool unnamed = false;
  if (DWORD error = ParseObjectName(name, &objectName, &unnamed))
    return Fail(error);
  std::shared_ptr<MutexObject> mutex;
  bool existed = false;
  if (unnamed) {
    if (!create)
      return Fail(ERROR_INVALID_PARAMETER);
    mutex = MakeUnnamedMutex();
    if (!mutex)
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    std::shared_ptr<Waitable> object;
    NamedObjectType type = NamedMutexType();
    if (DWORD error = security::KernelObjectMode(security, &type.accessMode))
      return Fail(error);
    if (DWORD error = OpenNamedObject(objectName, type, create, &object, &existed)) {
      return Fail(error);
    }
    mutex = std::static_pointer_cast<MutexObject>(object);
  }
  // As on Windows, only the creator of a mutex can own it from the start.
  if (create && initialOwner && !existed)
    mutex->TryAcquire();
  HANDLE handle = AddHandle(mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace plat::sync

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name) {
  try {
    return plat::sync::OpenOrCreateMutex(name, true, initialOwner, security);
  } catch (...) {
    return plat::sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
  try {
    if (name == nullptr)
      return CreateMutexW(security, initialOwner, nullptr);
    return CreateMutexW(security, initialOwner, plat::FromUtf8(name).c_str());
  } catch (...) {
    return plat::sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  try {
    HANDLE handle = plat::sync::OpenOrCreateMutex(name, false, FALSE);
    if (handle != nullptr)
      SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (...) {
    return plat::sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = plat::LookupHandleAs<plat::sync::MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
