// The mutex kernel object: a robust, recursive pthread mutex. A named mutex keeps it in a file
// mapping under the machine's run/ folder, so every process of the machine takes the same one;
// when its owner dies the next taker is told so (WAIT_ABANDONED) and owns it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "handle_table.h"

namespace plat::sync {

// Prepares `mutex` as robust and recursive; process-shared when `shared`. False on failure.
bool InitRobustMutex(pthread_mutex_t* mutex, bool shared);

class MutexObject final : public Waitable {
 public:
  // `mutex` lives in `storage`, which the object keeps alive.
  MutexObject(std::shared_ptr<void> storage, pthread_mutex_t* mutex);
  ~MutexObject() override;
  MutexObject(const MutexObject&) = delete;
  MutexObject& operator=(const MutexObject&) = delete;

  WaitOutcome TryAcquire() override;
  void UndoAcquire() override;
  // A thread or process that dies holding the mutex frees it without waking anyone.
  bool NeedsPolling() const override { return true; }

  // Waits on the mutex itself: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD Wait(DWORD milliseconds);
  // False when the calling thread does not own the mutex.
  bool Release();

 private:
  WaitOutcome Taken(int lockResult);

  std::shared_ptr<void> storage_;
  pthread_mutex_t* mutex_;
  // Acquisitions by threads of this process not yet released.
  std::atomic<long> held_{0};
};

}  // namespace plat::sync
