// Deletes a key of HKLM (32-bit view) with everything below it, using the caller's buffer as the
// path of the walk.
#include <cwchar>
#include <string>

#include "frame/registry_key_tree.h"
#include "win32/registry.h"

namespace {

constexpr DWORD kSubkeyNameCapacity = 260;

bool DeleteTree(wchar_t* keyPath);

bool DeleteSubkeys(HKEY key, wchar_t* keyPath, size_t base) {
  std::wstring previous;
  for (;;) {
    wchar_t name[kSubkeyNameCapacity];
    DWORD nameLength = kSubkeyNameCapacity;
    if (RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      return true;
    // A path cut to fit would name another key; refuse instead of deleting the wrong one.
    if (base + nameLength + 1 > kRegistryKeyTreePathCapacity)
      return false;
    // A subkey that survives its own deletion would be enumerated for ever.
    if (previous == std::wstring(name, nameLength))
      return false;
    previous.assign(name, nameLength);
    std::wmemcpy(keyPath + base, name, nameLength);
    keyPath[base + nameLength] = L'\0';
    const bool deleted = DeleteTree(keyPath);
    keyPath[base] = L'\0';
    if (!deleted)
      return false;
  }
}

bool DeleteTree(wchar_t* keyPath) {
  if (RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_WOW64_32KEY, 0) == ERROR_SUCCESS)
    return true;
  HKEY key = nullptr;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_32KEY, &key);
  if (opened == ERROR_FILE_NOT_FOUND)
    return true;
  if (opened != ERROR_SUCCESS)
    return false;

  const size_t length = std::wcslen(keyPath);
  size_t base = length;
  bool subkeysGone = false;
  if (length == 0 || keyPath[length - 1] != L'\\') {
    if (length + 2 <= kRegistryKeyTreePathCapacity) {
      keyPath[length] = L'\\';
      keyPath[length + 1] = L'\0';
      base = length + 1;
      subkeysGone = DeleteSubkeys(key, keyPath, base);
    }
  } else {
    subkeysGone = DeleteSubkeys(key, keyPath, base);
  }
  keyPath[length] = L'\0';
  RegCloseKey(key);
  return subkeysGone &&
         RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_WOW64_32KEY, 0) == ERROR_SUCCESS;
}

}  // namespace

int32_t DeleteRegistryKeyTree(HKEY, wchar_t* keyPath) {
  if (keyPath == nullptr)
    return 0;
  // The buffer must hold its terminator inside the capacity that the caller promised.
  if (wcsnlen(keyPath, kRegistryKeyTreePathCapacity) >= kRegistryKeyTreePathCapacity)
    return 0;
  return DeleteTree(keyPath) ? 1 : 0;
}
