// One hold of "Global\DBMutex": waits on construction, releases on destruction only what it
// obtained. An abandoned mutex (its holder died) is handed over and counts as obtained, so a
// killed writer never blocks the next one.
#pragma once

#include "win32.h"

class DatabaseMutexHold {
 public:
  DatabaseMutexHold(HANDLE mutex, DWORD timeoutMs)
      : m_mutex(mutex),
        m_wait(mutex != nullptr ? WaitForSingleObject(mutex, timeoutMs) : WAIT_FAILED) {}
  ~DatabaseMutexHold() {
    if (Obtained())
      ReleaseMutex(m_mutex);
  }
  DatabaseMutexHold(const DatabaseMutexHold&) = delete;
  DatabaseMutexHold& operator=(const DatabaseMutexHold&) = delete;

  bool Obtained() const { return m_wait == WAIT_OBJECT_0 || m_wait == WAIT_ABANDONED; }
  DWORD WaitResult() const { return m_wait; }

 private:
  HANDLE m_mutex;
  DWORD m_wait;
};
