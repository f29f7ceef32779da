/*
 * Wraps a Windows critical section that is entered and left only while the flag set by the
 * constructor is non-zero; a thread that locks must also unlock.
 */
#include "frame/critical_section_lock.h"

CriticalSectionLock::CriticalSectionLock() : m_initialised(1) {
  InitializeCriticalSection(&m_section);
}

CriticalSectionLock::~CriticalSectionLock() {
  if (m_initialised)
    DeleteCriticalSection(&m_section);
  m_initialised = 0;
}

void CriticalSectionLock::Lock() {
  if (m_initialised)
    EnterCriticalSection(&m_section);
}

void CriticalSectionLock::Unlock() {
  if (m_initialised)
    LeaveCriticalSection(&m_section);
}
