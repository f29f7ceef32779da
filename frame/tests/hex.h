// Hex text to bytes and back, for golden vectors written as in a protocol trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frametest {

using Bytes = std::vector<uint8_t>;

// Two digits make a byte: '9' is held in high, then 'c' gives 9 << 4 | 12, or 0x9C. An odd digit
// at the end is dropped.
inline Bytes FromHex(const std::string& text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    int nibble = -1;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'a' && c <= 'f')
      nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      nibble = c - 'A' + 10;
    // Skipping leaves high alone, so blanks may even split a pair.
    if (nibble < 0)
      continue;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return bytes;
}

// Gives lower case with one blank between bytes, so expected text must be spelled the same way.
inline std::string ToHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (i != 0)
      text += ' ';
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

inline std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

}  // namespace frametest
