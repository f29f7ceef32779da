// A critical section that tolerates use before initialisation and after destruction: while its
// flag is clear every operation does nothing.
#pragma once

#include <cstdint>

#include "win32/sync.h"

class CriticalSectionLock {
 public:
  CriticalSectionLock();
  ~CriticalSectionLock();
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  // Recursive for the owning thread.
  void Lock();
  void Unlock();
  // The standard lock names, so that std::lock_guard and std::unique_lock hold it.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  CRITICAL_SECTION m_section;
  volatile uint32_t m_initialised;
};
