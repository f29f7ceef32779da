// Kernel object handles: one table per process, closed with CloseHandle whatever they hold.
#pragma once

#include "win32/types.h"

KOVO_EXPORT_C BOOL CloseHandle(HANDLE handle);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
// Within this process only.
KOVO_EXPORT_C BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                   LPHANDLE target, DWORD access, BOOL inherit, DWORD options);
