/*
 * Reads one number from an INI file and accepts it only when the whole text is a valid 32-bit
 * value.
 */
#include "InventorySettings.h"

#include <cerrno>
#include <cwchar>

#include "win32.h"

namespace inventory {

std::optional<uint32_t> FirmwareSignature(const std::wstring& settingsPath) {
  wchar_t text[64] = {};
  const DWORD length =
      GetPrivateProfileStringW(L"FirmwareWmi", L"Sig", L"", text, 64, settingsPath.c_str());
  // A return of 63 means the 64-character buffer may have cut the value. Signs are refused because
  // wcstoull would accept "-1" and wrap it around.
  if (length == 0 || length >= 63 || text[0] == L'-' || text[0] == L'+')
    return std::nullopt;
  const bool hex = length > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  wchar_t* end = nullptr;
  errno = 0;
  const unsigned long long value = std::wcstoull(hex ? text + 2 : text, &end, hex ? 16 : 10);
  // The end check refuses trailing text: "0x" alone is read as decimal and stops at the "x".
  if (errno != 0 || end == (hex ? text + 2 : text) || *end != L'\0' || value > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace inventory
