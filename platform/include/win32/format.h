// The printf family with Windows rules (see plat/format.h): swprintf_s, _snwprintf_s, wsprintfW,
// sprintf_s and friends. glibc's wide printf reads "%s" as narrow text, so it must never see a
// format of the system; these are the calls to use.
#pragma once

#include <cstdarg>

#include "plat/format.h"
#include "win32/strings.h"

// Return the number of characters written without the terminator, or -1 when the text does not
// fit (the buffer then holds an empty string).
KOVO_EXPORT_C int swprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, ...);
KOVO_EXPORT_C int vswprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
KOVO_EXPORT_C int sprintf_s(char* buffer, size_t count, const char* format, ...);
KOVO_EXPORT_C int vsprintf_s(char* buffer, size_t count, const char* format, va_list args);

// With _TRUNCATE as maxCount the text is cut to fit and the call returns -1.
KOVO_EXPORT_C int _snwprintf_s(wchar_t* buffer, size_t count, size_t maxCount,
                               const wchar_t* format, ...);
KOVO_EXPORT_C int _vsnwprintf_s(wchar_t* buffer, size_t count, size_t maxCount,
                                const wchar_t* format, va_list args);
KOVO_EXPORT_C int _snprintf_s(char* buffer, size_t count, size_t maxCount, const char* format, ...);
KOVO_EXPORT_C int _vsnprintf_s(char* buffer, size_t count, size_t maxCount, const char* format,
                               va_list args);

// The old forms: write at most count characters and add no terminator when the text fills them.
KOVO_EXPORT_C int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
KOVO_EXPORT_C int _snprintf(char* buffer, size_t count, const char* format, ...);

// user32's forms: at most 1024 characters, the rest is cut.
KOVO_EXPORT_C int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
KOVO_EXPORT_C int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
KOVO_EXPORT_C int wsprintfA(LPSTR buffer, LPCSTR format, ...);

// strsafe's forms: the text is cut to fit and the result says so.
KOVO_EXPORT_C HRESULT StringCchPrintfW(LPWSTR buffer, size_t count, LPCWSTR format, ...);
KOVO_EXPORT_C HRESULT StringCchPrintfA(LPSTR buffer, size_t count, LPCSTR format, ...);
KOVO_EXPORT_C HRESULT StringCchCopyW(LPWSTR dst, size_t count, LPCWSTR src);
KOVO_EXPORT_C HRESULT StringCchCatW(LPWSTR dst, size_t count, LPCWSTR src);

template <size_t N>
int swprintf_s(wchar_t (&buffer)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
