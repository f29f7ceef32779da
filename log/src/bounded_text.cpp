#include "kvlog/bounded_text.h"

#include <algorithm>

namespace kvlog {

size_t Utf8PrefixLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text.size();
  size_t length = maxBytes;
  // Step back over continuation bytes so that the cut falls before a lead byte.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  return length;
}

size_t CopyBounded(char* out, size_t capacity, std::string_view text) {
  if (out == nullptr || capacity == 0)
    return 0;
  const size_t length = Utf8PrefixLength(text, capacity - 1);
  std::copy_n(text.data(), length, out);
  out[length] = '\0';
  return length;
}

size_t CopyBounded(wchar_t* out, size_t capacity, std::wstring_view text) {
  if (out == nullptr || capacity == 0)
    return 0;
  const size_t length = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), length, out);
  out[length] = L'\0';
  return length;
}

}  // namespace kvlog
