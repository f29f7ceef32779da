// One WMI query for one property, in ROOT\CIMV2: the values of every object of the result as
// ANSI text joined by ",".
#pragma once

#include <cstddef>

namespace panel_hw_info {

// Each value holds at most this many characters.
inline constexpr size_t kMaxWmiValueLength = 99;

// Writes the joined text into `out` (`capacity` bytes, terminator included) and returns `out`;
// values that no longer fit whole are left out. Returns null with `out` untouched when COM, the
// connection or the query fails, or the query gives no object.
char* GetWMIInfo(char* out, size_t capacity, const char* query, const wchar_t* property);

}  // namespace panel_hw_info
