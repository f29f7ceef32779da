// Conversions between the wide text of the system (wchar_t, UTF-32 here) and the fixed byte forms
// that files, records and peers use: UTF-16LE and UTF-8. Every place where bytes are fixed goes
// through these, so surrogate pairs and broken input are handled the same way everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kovo/export.h"

namespace plat {

// Code units that `text` takes in UTF-16 (characters above U+FFFF count two).
KOVO_EXPORT size_t Utf16Length(std::wstring_view text);

KOVO_EXPORT std::u16string ToUtf16(std::wstring_view text);
// Unpaired surrogates become U+FFFD.
KOVO_EXPORT std::wstring FromUtf16(std::u16string_view text);

// UTF-16LE bytes, without a terminator.
KOVO_EXPORT std::string ToUtf16LE(std::wstring_view text);
// Reads `size` bytes of UTF-16LE; an odd last byte is ignored, unpaired surrogates become U+FFFD.
KOVO_EXPORT std::wstring FromUtf16LE(const void* bytes, size_t size);

KOVO_EXPORT std::string ToUtf8(std::wstring_view text);
// Invalid sequences become U+FFFD.
KOVO_EXPORT std::wstring FromUtf8(std::string_view text);

// Letter case folding used wherever Windows compares names without regard to case.
KOVO_EXPORT wchar_t FoldCase(wchar_t c);
KOVO_EXPORT bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
KOVO_EXPORT bool EqualsNoCase(std::string_view a, std::string_view b);
KOVO_EXPORT std::wstring ToLower(std::wstring_view text);

}  // namespace plat
