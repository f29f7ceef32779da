// What both registry fuzz targets do once the hive is in place: open SOFTWARE, enumerate its keys
// and values, and change it, so that every read and write path meets the fuzzed state.
#pragma once

#include "win32.h"

namespace kvfuzz {

inline void WalkAndChangeSoftwareKey(bool flush) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return;
  wchar_t name[256];
  for (DWORD i = 0; i < 64; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
  }
  for (DWORD i = 0; i < 64; ++i) {
    DWORD length = 256;
    BYTE value[256];
    DWORD valueSize = sizeof value;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, value, &valueSize) != ERROR_SUCCESS)
      break;
  }
  DWORD one = 1;
  RegSetValueExW(key, L"Fuzz", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  if (flush)
    RegFlushKey(key);
  RegCloseKey(key);
}

}  // namespace kvfuzz
