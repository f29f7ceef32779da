/*
 * Converts GUIDs to and from their braced text form and builds the COM functions on top of that.
 * Parsing checks the length and punctuation before it reads hex digits at fixed positions, which
 * is what lets the digit reader index without bounds checks. Formatting gives 38 characters with
 * upper-case digits, and the COM wrapper copies them with the terminator.
 */
#include "win32/guid.h"

#include <cwchar>

namespace plat {
namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  return -1;
}

bool ReadHex(std::wstring_view text, size_t at, size_t digits, uint64_t* value) {
  *value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = HexValue(text[at + i]);
    if (v < 0)
      return false;
    *value = (*value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

bool ParseGuid(std::wstring_view text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
    return false;
  uint64_t d1, d2, d3, d4;
  if (!ReadHex(text, 1, 8, &d1) || !ReadHex(text, 10, 4, &d2) || !ReadHex(text, 15, 4, &d3) ||
      !ReadHex(text, 20, 4, &d4))
    return false;
  // Filled aside so that bad digits in the last group leave the caller's GUID untouched.
  GUID parsed{};
  parsed.Data1 = static_cast<uint32_t>(d1);
  parsed.Data2 = static_cast<uint16_t>(d2);
  parsed.Data3 = static_cast<uint16_t>(d3);
  // The fourth group goes in as written, high byte first: C000 gives 0xC0, then 0x00.
  parsed.Data4[0] = static_cast<uint8_t>(d4 >> 8);
  parsed.Data4[1] = static_cast<uint8_t>(d4);
  for (size_t i = 0; i < 6; ++i) {
    uint64_t byte;
    if (!ReadHex(text, 25 + 2 * i, 2, &byte))
      return false;
    parsed.Data4[2 + i] = static_cast<uint8_t>(byte);
  }
  *guid = parsed;
  return true;
}

std::wstring FormatGuid(const GUID& g) {
  wchar_t buffer[39];
  std::swprintf(buffer, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
  return buffer;
}

}  // namespace plat

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  // 38 characters and the terminator; the returned 39 counts both.
  if (buffer == nullptr || cchMax < 39)
    return 0;
  std::wstring text = plat::FormatGuid(guid);
  std::wmemcpy(buffer, text.c_str(), 39);
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (text == nullptr || clsid == nullptr)
    return E_INVALIDARG;
  return plat::ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

// Malformed text gives E_INVALIDARG here, where CLSIDFromString gives CO_E_CLASSSTRING.
HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (text == nullptr || iid == nullptr)
    return E_INVALIDARG;
  return plat::ParseGuid(text, iid) ? S_OK : E_INVALIDARG;
}
