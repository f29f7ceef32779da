// Wall-clock time and its conversions. The clock can be fixed for a test (plat/clock.h).
#pragma once

#include "win32/types.h"

KOVO_EXPORT_C void GetLocalTime(LPSYSTEMTIME time);
KOVO_EXPORT_C void GetSystemTime(LPSYSTEMTIME time);
KOVO_EXPORT_C void GetSystemTimeAsFileTime(LPFILETIME time);
KOVO_EXPORT_C BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
KOVO_EXPORT_C BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
KOVO_EXPORT_C BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
KOVO_EXPORT_C BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
KOVO_EXPORT_C LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
