// A deliverable that keeps files and converts text through the C runtime's Windows calls, as the
// system's modules do, for a program that links nothing but this module.
#include <cerrno>
#include <cstdio>
#include <string>

#include "win32.h"

// 0, or the errno value of the failed call.
KOVO_EXPORT_C int CrtCallerWrite(const char* path, const char* text) {
  FILE* file = nullptr;
  if (const errno_t failed = fopen_s(&file, path, "wt"))
    return failed;
  const bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written ? 0 : EIO;
}

// The bytes read into `buffer` (terminated), or minus the errno value.
KOVO_EXPORT_C int CrtCallerRead(const char* path, char* buffer, int size) {
  FILE* file = nullptr;
  if (const errno_t failed = fopen_s(&file, path, "rb"))
    return -failed;
  const size_t read = std::fread(buffer, 1, static_cast<size_t>(size - 1), file);
  buffer[read] = '\0';
  std::fclose(file);
  return static_cast<int>(read);
}

// 0, or the errno value.
KOVO_EXPORT_C int CrtCallerRemove(const char* path) {
  try {
    return _wremove(plat::FromUtf8(path).c_str()) == 0 ? 0 : errno;
  } catch (...) {
    return ENOMEM;
  }
}

// mbstowcs_s and wcstombs_s under the process's locale: 0 or their errno value.
KOVO_EXPORT_C int CrtCallerToWide(const char* text, wchar_t* wide, size_t count) {
  size_t converted = 0;
  return mbstowcs_s(&converted, wide, count, text, _TRUNCATE);
}
KOVO_EXPORT_C int CrtCallerToNarrow(const wchar_t* text, char* narrow, size_t size) {
  size_t converted = 0;
  return wcstombs_s(&converted, narrow, size, text, _TRUNCATE);
}
