// Debugger output: each call appends one line to <root>/debug.log, which tests and people read
// as a debugger would show it.
#pragma once

#include "win32/types.h"

KOVO_EXPORT_C void OutputDebugStringW(LPCWSTR text);
KOVO_EXPORT_C void OutputDebugStringA(LPCSTR text);
KOVO_EXPORT_C BOOL IsDebuggerPresent();
