// Text functions of kernel32 and the C run-time that the system calls, with Windows semantics.
// The secure forms (_s) never write past the count they are given: on overflow the destination
// becomes empty and the call reports the error, as with a non-fatal invalid-parameter handler.
#pragma once

#include <cerrno>

#include "win32/types.h"

typedef int errno_t;
#define _TRUNCATE (static_cast<size_t>(-1))
#define STRUNCATE 80

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define ERROR_NO_UNICODE_TRANSLATION 1113L

// The ANSI code page of this machine is UTF-8, so CP_ACP and CP_UTF8 convert alike.
// MultiByteToWideChar also reads code page 936 (Simplified Chinese); WideCharToMultiByte writes
// only the UTF-8 ones.
KOVO_EXPORT_C int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                                      LPWSTR wide, int cchWide);
KOVO_EXPORT_C int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide,
                                      LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                                      LPBOOL usedDefaultChar);

KOVO_EXPORT_C int lstrlenW(LPCWSTR s);
KOVO_EXPORT_C int lstrlenA(LPCSTR s);
KOVO_EXPORT_C LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int maxLength);
KOVO_EXPORT_C int lstrcmpiW(LPCWSTR a, LPCWSTR b);
KOVO_EXPORT_C int lstrcmpW(LPCWSTR a, LPCWSTR b);

KOVO_EXPORT_C int _wcsicmp(const wchar_t* a, const wchar_t* b);
KOVO_EXPORT_C int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
KOVO_EXPORT_C int _stricmp(const char* a, const char* b);
KOVO_EXPORT_C int _strnicmp(const char* a, const char* b, size_t count);

KOVO_EXPORT_C errno_t wcscpy_s(wchar_t* dst, size_t dstCount, const wchar_t* src);
KOVO_EXPORT_C errno_t wcsncpy_s(wchar_t* dst, size_t dstCount, const wchar_t* src, size_t count);
KOVO_EXPORT_C errno_t wcscat_s(wchar_t* dst, size_t dstCount, const wchar_t* src);
KOVO_EXPORT_C errno_t strcpy_s(char* dst, size_t dstCount, const char* src);
KOVO_EXPORT_C errno_t strncpy_s(char* dst, size_t dstCount, const char* src, size_t count);
KOVO_EXPORT_C errno_t strcat_s(char* dst, size_t dstCount, const char* src);

template <size_t N>
errno_t wcscpy_s(wchar_t (&dst)[N], const wchar_t* src) {
  return wcscpy_s(dst, N, src);
}
template <size_t N>
errno_t wcscat_s(wchar_t (&dst)[N], const wchar_t* src) {
  return wcscat_s(dst, N, src);
}
template <size_t N>
errno_t strcpy_s(char (&dst)[N], const char* src) {
  return strcpy_s(dst, N, src);
}
template <size_t N>
errno_t strcat_s(char (&dst)[N], const char* src) {
  return strcat_s(dst, N, src);
}

KOVO_EXPORT_C int _wtoi(const wchar_t* s);
KOVO_EXPORT_C long long _wtoi64(const wchar_t* s);
KOVO_EXPORT_C long long _atoi64(const char* s);
