// GUIDs in their "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" form.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace plat {
// Accepts the braced form only, hex digits of either case.
KOVO_EXPORT bool ParseGuid(std::wstring_view text, GUID* guid);
// Upper-case hex digits, braces included.
KOVO_EXPORT std::wstring FormatGuid(const GUID& guid);
}  // namespace plat

// ole32's forms. StringFromGUID2 returns the characters written with the terminator, 0 when the
// buffer is too small.
KOVO_EXPORT_C int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
#define CO_E_CLASSSTRING _HRESULT_TYPEDEF_(0x800401F3L)
KOVO_EXPORT_C HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
KOVO_EXPORT_C HRESULT IIDFromString(LPCOLESTR text, IID* iid);
