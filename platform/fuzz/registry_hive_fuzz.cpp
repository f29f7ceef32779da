// A hive file of any bytes as the machine's HKLM: open, enumerate and read it, then change it.
#include "fuzz_machine.h"
#include "win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::WriteMachineFile("registry/HKLM.json", data, size);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return 0;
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
  RegCloseKey(key);
  return 0;
}
