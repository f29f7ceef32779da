// Small text helpers of the inventory's own sources (WMI lists, the device service, the firmware).
#pragma once

#include <cstdint>
#include <string>

namespace inventory {

// Narrow text in the ANSI code page (UTF-8 here) as wide text; byte by byte when it is not valid.
std::wstring WidenSourceText(const std::string& text);
// The text with every control character (below U+0020, and U+007F) replaced by a blank: a line
// break in a collected value would split its line of HWInfo.ini, so that it read back cut and
// counted as changed at every run, or planted keys of its own.
std::wstring BlankControlCharacters(std::wstring text);
// The leading decimal digits of a list entry as a number; 0 when there are none (an empty entry,
// or one that is not a number), saturated at the largest value.
uint64_t LeadingNumber(const std::string& text);

}  // namespace inventory
