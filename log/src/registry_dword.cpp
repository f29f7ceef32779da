#include "kvlog/registry_dword.h"

namespace kvlog {

int32_t readRegistryDword(FileLogger& logger, const wchar_t* subKey, const wchar_t* valueName) {
  ScopedRegKey key;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, key.GetAddressOf());
  if (opened == ERROR_FILE_NOT_FOUND)
    return -1;
  if (opened != ERROR_SUCCESS) {
    writeLogWithTime(logger, "RegOpenKeyEx error %ld", static_cast<LONG>(opened));
    return 0;
  }
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(value);
  LSTATUS queried = RegQueryValueExW(key.Get(), valueName, nullptr, &type,
                                     reinterpret_cast<BYTE*>(&value), &size);
  // Anything but a whole DWORD is not a switch value.
  if (queried == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value)))
    queried = ERROR_UNSUPPORTED_TYPE;
  key.Reset();
  if (queried != ERROR_SUCCESS) {
    writeLogWithTime(logger, "RegQueryValueEx error %ld", static_cast<LONG>(queried));
    return 0;
  }
  writeLogWithTime(logger, "dwUiResult=%lu", value);
  return static_cast<int32_t>(value);
}

}  // namespace kvlog
