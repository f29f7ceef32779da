// Threads, waits and synchronisation objects of kernel32. Named objects ("Global\Name",
// "Local\Name" or a plain name) are shared by every process of the machine; a named mutex whose
// owner died is handed to the next waiter with WAIT_ABANDONED.
#pragma once

#include <pthread.h>

#include "win32/handles.h"
#include "win32/types.h"

// A wait on several handles returns WAIT_OBJECT_0 or WAIT_ABANDONED_0 plus the index of the
// handle. With at most 64 handles these are 0 to 0x3F and 0x80 to 0xBF, so the two ranges never
// meet each other or WAIT_TIMEOUT (0x102).
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
// The exit code reported for a thread that still runs. A thread that itself returns 259 looks the
// same, so wait on the handle to learn whether it has ended.
#define STILL_ACTIVE 259

#define SYNCHRONIZE 0x00100000
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001
#define CREATE_SUSPENDED 0x00000004
#define CREATE_EVENT_MANUAL_RESET 0x00000001
#define CREATE_EVENT_INITIAL_SET 0x00000002

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

KOVO_EXPORT_C HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                  LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                  DWORD creationFlags, LPDWORD threadId);
// The C run-time's form; the handle is closed with CloseHandle.
KOVO_EXPORT_C uintptr_t _beginthreadex(void* security, unsigned stackSize,
                                       unsigned(WINAPI* start)(void*), void* argument,
                                       unsigned initFlag, unsigned* threadId);
KOVO_EXPORT_C DWORD ResumeThread(HANDLE thread);
KOVO_EXPORT_C BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
KOVO_EXPORT_C DWORD GetCurrentThreadId();
KOVO_EXPORT_C HANDLE GetCurrentThread();

KOVO_EXPORT_C DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
KOVO_EXPORT_C DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds);

KOVO_EXPORT_C HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset,
                                  BOOL initialState, LPCWSTR name);
KOVO_EXPORT_C HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset,
                                  BOOL initialState, LPCSTR name);
KOVO_EXPORT_C HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
KOVO_EXPORT_C BOOL SetEvent(HANDLE event);
KOVO_EXPORT_C BOOL ResetEvent(HANDLE event);

KOVO_EXPORT_C HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
KOVO_EXPORT_C HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
KOVO_EXPORT_C HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Only the owning thread can release a mutex, once for each wait that took it.
KOVO_EXPORT_C BOOL ReleaseMutex(HANDLE mutex);

// Recursive, as on Windows. Used before InitializeCriticalSection it is undefined, as there.
typedef struct _RTL_CRITICAL_SECTION {
  // Held by value: a copied or moved section is not a usable lock, so it must stay at one address
  // from initialisation to deletion.
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

// Each successful enter needs its own leave on the same thread, since the lock is recursive;
// delete only when no thread holds it.
KOVO_EXPORT_C void InitializeCriticalSection(LPCRITICAL_SECTION section);
KOVO_EXPORT_C BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section,
                                                         DWORD spinCount);
KOVO_EXPORT_C void EnterCriticalSection(LPCRITICAL_SECTION section);
KOVO_EXPORT_C BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
KOVO_EXPORT_C void LeaveCriticalSection(LPCRITICAL_SECTION section);
KOVO_EXPORT_C void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Gives the new value, unlike InterlockedExchange, which gives the old one.
inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value found before the call in both outcomes: on a mismatch the builtin writes the
// current value into `comparand`, and on a match `comparand` already equals it. With 5 in the
// target, comparand 5 and exchange 9 return 5 and store 9; comparand 4 returns 5 and stores
// nothing. The `false` asks for the strong form, which does not fail spuriously.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

KOVO_EXPORT_C void Sleep(DWORD milliseconds);
// Wraps to 0 after 2^32 ms, about 49.7 days; subtract two readings as DWORDs to get an interval
// across the wrap.
KOVO_EXPORT_C DWORD GetTickCount();
KOVO_EXPORT_C ULONGLONG GetTickCount64();
KOVO_EXPORT_C BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
KOVO_EXPORT_C BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
