// Texts written into a caller's buffer of known size: never past it, always terminated.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace panel_hw_info {

// Copies as much of `text` as fits before the terminator; returns the characters written.
inline int CopyBounded(char* out, size_t capacity, std::string_view text) {
  if (out == nullptr || capacity == 0)
    return 0;
  size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), length);
  out[length] = 0;
  return static_cast<int>(length);
}

// The text of a caller's zero-filled buffer, read no further than its size.
inline std::string TextOf(const char* buffer, size_t capacity) {
  if (buffer == nullptr)
    return {};
  return std::string(buffer, strnlen(buffer, capacity));
}

}  // namespace panel_hw_info
