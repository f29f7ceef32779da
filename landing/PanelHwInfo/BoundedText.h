// Texts read from a caller's buffer of known size, never past its end. Texts written into one go
// through kvlog::CopyBounded.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace panel_hw_info {

// The text of a caller's zero-filled buffer, read no further than its size.
inline std::string TextOf(const char* buffer, size_t capacity) {
  if (buffer == nullptr)
    return {};
  return std::string(buffer, strnlen(buffer, capacity));
}

}  // namespace panel_hw_info
