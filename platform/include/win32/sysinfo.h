// The processors of the machine and thread affinity. A 32-bit process (plat::SetProcessIs32Bit)
// sees at most 32 processors in GetSystemInfo and can name only those in an affinity mask;
// GetNativeSystemInfo reports the whole machine.
#pragma once

#include "win32/types.h"

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define ALL_PROCESSOR_GROUPS 0xFFFF

#define THREAD_TERMINATE 0x0001
#define THREAD_SUSPEND_RESUME 0x0002
#define THREAD_GET_CONTEXT 0x0008
#define THREAD_SET_CONTEXT 0x0010
#define THREAD_SET_INFORMATION 0x0020
#define THREAD_QUERY_INFORMATION 0x0040
#define THREAD_SET_LIMITED_INFORMATION 0x0400
#define THREAD_QUERY_LIMITED_INFORMATION 0x0800
#define THREAD_ALL_ACCESS 0x1FFFFF

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

KOVO_EXPORT_C void GetSystemInfo(LPSYSTEM_INFO info);
KOVO_EXPORT_C void GetNativeSystemInfo(LPSYSTEM_INFO info);
KOVO_EXPORT_C DWORD GetActiveProcessorCount(WORD groupNumber);

// Returns the previous mask; 0 with ERROR_INVALID_PARAMETER for an empty mask or one that names
// a processor the process cannot use, ERROR_INVALID_HANDLE for a handle that is neither
// GetCurrentThread() nor one from OpenThread.
KOVO_EXPORT_C DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask);
// A thread of any process of the host by its id (GetCurrentThreadId in that process); NULL with
// ERROR_INVALID_PARAMETER when there is no such thread.
KOVO_EXPORT_C HANDLE OpenThread(DWORD desiredAccess, BOOL inheritHandle, DWORD threadId);

// Logical drives and memory status, answered from the machine description's "drives" and
// "memory" sections (machines/README.md).
#ifndef ERROR_INVALID_DRIVE
#define ERROR_INVALID_DRIVE 15L
#endif
#ifndef ERROR_NOT_READY
#define ERROR_NOT_READY 21L
#endif

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

KOVO_EXPORT_C DWORD GetLogicalDrives();
// "C:\<NUL>D:\<NUL><NUL>" in letter order; the result is the length without the final NUL, or,
// when the buffer (counted in characters) cannot take it all, the length it needs with that NUL,
// and the buffer is left as it was.
KOVO_EXPORT_C DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
// DRIVE_NO_ROOT_DIR for a drive the machine lacks and for a path that is not a drive's root.
KOVO_EXPORT_C UINT GetDriveTypeW(LPCWSTR rootPathName);
// Any path on the drive; null for the current drive. ERROR_PATH_NOT_FOUND for a drive the
// machine lacks, ERROR_NOT_READY for one without media. Each out argument may be null.
KOVO_EXPORT_C BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName,
                                       PULARGE_INTEGER freeBytesAvailableToCaller,
                                       PULARGE_INTEGER totalNumberOfBytes,
                                       PULARGE_INTEGER totalNumberOfFreeBytes);

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

// FALSE with ERROR_INVALID_PARAMETER unless dwLength is sizeof(MEMORYSTATUSEX).
KOVO_EXPORT_C BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer);
