// An INI file of any bytes, with or without a byte-order mark: the section list, a section's key
// list, a value, and a write that rewrites the file.
#include "fuzz_machine.h"
#include "win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::WriteMachineFile("drive_c/Fuzz/t.ini", data, size);
  const wchar_t* ini = L"C:\\Fuzz\\t.ini";
  wchar_t buffer[512];
  GetPrivateProfileStringW(nullptr, nullptr, L"", buffer, 512, ini);
  if (buffer[0] != L'\0') {
    wchar_t keys[512];
    GetPrivateProfileStringW(buffer, nullptr, L"", keys, 512, ini);
    if (keys[0] != L'\0')
      GetPrivateProfileStringW(buffer, keys, L"d", keys, 7, ini);
    GetPrivateProfileIntW(buffer, L"k", 3, ini);
    WritePrivateProfileStringW(buffer, L"fuzz", L"value", ini);
  }
  return 0;
}
