// The process's table of kernel object handles. Every HANDLE that the layer gives out (files,
// events, mutexes, threads, processes, find and snapshot handles) is an entry here, so
// CloseHandle and the waits work on all of them alike.
#pragma once

#include <memory>

#include "win32/types.h"

namespace plat {

enum class WaitOutcome { kNotSignaled, kSignaled, kAbandoned };

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// An object that WaitForSingleObject and WaitForMultipleObjects can wait on. The waits call
// TryAcquire with the wait lock held (WaitLock below) and sleep on the wait condition between
// tries; every change that can make an object signaled calls WakeWaiters.
class Waitable : public KernelObject {
 public:
  // Takes the object when it is signaled: an auto-reset event is reset, a mutex becomes owned by
  // the calling thread.
  virtual WaitOutcome TryAcquire() = 0;
  // Gives back what TryAcquire took, for a wait-all that could not take every object.
  virtual void UndoAcquire() {}
  // True when another process can change the object's state, so a wait must look again now and
  // then instead of relying on WakeWaiters alone.
  virtual bool NeedsPolling() const { return false; }
};

// Adds an object to the table and returns its new handle (never NULL or INVALID_HANDLE_VALUE).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (with ERROR_INVALID_HANDLE set) for an unknown one.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the entry; false for an unknown handle. The object lives on while others hold it.
bool RemoveHandle(HANDLE handle);

// The lock and condition that all waits of the process share.
void LockWaits();
void UnlockWaits();
void WakeWaiters();

}  // namespace plat
