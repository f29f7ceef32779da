// Wall-clock time and its conversions, on the machine clock (plat/clock.h).
#pragma once

#include <time.h>

#include "win32/types.h"

KOVO_EXPORT_C void GetLocalTime(LPSYSTEMTIME time);
KOVO_EXPORT_C void GetSystemTime(LPSYSTEMTIME time);
KOVO_EXPORT_C void GetSystemTimeAsFileTime(LPFILETIME time);
KOVO_EXPORT_C BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
KOVO_EXPORT_C BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
KOVO_EXPORT_C BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
KOVO_EXPORT_C BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
KOVO_EXPORT_C LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// The C run-time's 64-bit time; glibc keeps its own name of this type to itself on 64-bit hosts.
typedef long long __time64_t;

// The C run-time's seconds since 1970-01-01 UTC, on the machine clock.
KOVO_EXPORT_C __time64_t _time64(__time64_t* destination);
