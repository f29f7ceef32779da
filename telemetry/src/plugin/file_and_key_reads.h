// Two reads that every area of the plug-in makes: a file's length and a number kept in the
// registry. One shape each, so a caller's own default or "could not tell" stays in the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "win32/types.h"

namespace usage {

// -1 when the file cannot be reached; 64 bits, so a large file never reads as small.
int64_t FileLength(const std::wstring& path);

// The REG_DWORD value `name` of an open key; nothing when the key is null, the value is missing
// or it holds another type (its bytes are never taken as a number).
std::optional<DWORD> ReadDword(HKEY key, const wchar_t* name);

}  // namespace usage
