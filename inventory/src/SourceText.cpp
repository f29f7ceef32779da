#include "SourceText.h"

#include <cctype>
#include <limits>

#include "win32.h"

namespace inventory {

std::wstring WidenSourceText(const std::string& text) {
  std::wstring wide;
  if (text.empty())
    return wide;
  const int length = static_cast<int>(text.size());
  const int count =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  // A count of 0 means malformed UTF-8; the loop below then maps each byte to one character.
  if (count > 0) {
    wide.resize(static_cast<size_t>(count));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), count);
    return wide;
  }
  for (char c : text)
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::wstring BlankControlCharacters(std::wstring text) {
  for (wchar_t& c : text) {
    if (c < L' ' || c == L'\x7F')
      c = L' ';
  }
  return text;
}

uint64_t LeadingNumber(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    // Spaces and signs also stop the loop: "3200 MHz" gives 3200, but " 12" gives 0. The cast is
    // needed because isdigit is undefined for negative values.
    if (!std::isdigit(static_cast<unsigned char>(c)))
      break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits
    // exactly, while a 6 returns the maximum.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::numeric_limits<uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace inventory
