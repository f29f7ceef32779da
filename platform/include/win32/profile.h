// INI profile files, read and written as Windows does: names compared without regard to case,
// blanks around names and values dropped, one pair of enclosing quotes dropped on read, a file
// that starts with a UTF-16LE byte order mark read and written as UTF-16LE, any other file as
// ANSI (UTF-8 here). A file name without a folder is looked for in the Windows folder.
#pragma once

#include "win32/types.h"

// With a NULL section: every section name, each NUL-terminated, the list ended by one more NUL;
// with a NULL key: every key of the section, the same way. Returns the characters copied without
// the last terminator (size - 1, or size - 2 for a list, when the buffer is too small).
KOVO_EXPORT_C DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                                             LPWSTR returned, DWORD size, LPCWSTR fileName);
KOVO_EXPORT_C UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue,
                                         LPCWSTR fileName);
// A NULL value removes the key, a NULL key the whole section. The file is replaced atomically.
KOVO_EXPORT_C BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value,
                                              LPCWSTR fileName);
KOVO_EXPORT_C DWORD GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName);

KOVO_EXPORT_C DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                             LPSTR returned, DWORD size, LPCSTR fileName);
KOVO_EXPORT_C BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                              LPCSTR fileName);
