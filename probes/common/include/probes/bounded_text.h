// Writing text into a caller's buffer that the export's signature gives no size for: the size
// that the caller is known to pass is the bound, and a text that does not fit is cut at a
// character boundary, so nothing is written past the buffer and no character is left half.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kvlog/bounded_text.h"

namespace probes {

// The inventory plug-in's sizes of the buffers it passes.
inline constexpr size_t kNarrowTextBytes = 100;   // every narrow text
inline constexpr size_t kWideOutputChars = 512;   // GetNICInfo's text, the USB outputs
inline constexpr size_t kRowChars = 100;          // a USB row
inline constexpr size_t kRowCount = 100;          // rows per USB table, entries per index list
inline constexpr size_t kAdapterNameChars = 128;  // a VramProbe name row

// The ANSI code page of the machine is UTF-8.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);

// Appends to a zero-terminated narrow text in a buffer of `capacity` bytes, cutting at a character
// boundary; false when the text had to be cut (or nothing fits).
bool AppendNarrow(char* buffer, size_t capacity, std::string_view text);
// The same for wide text (one wchar_t is one character here).
bool AppendWide(wchar_t* buffer, size_t capacity, std::wstring_view text);
// Copies a zero-terminated text into a row of `capacity` characters, cut to fit.
inline void CopyWide(wchar_t* row, size_t capacity, std::wstring_view text) {
  kvlog::CopyBounded(row, capacity, text);
}

}  // namespace probes
