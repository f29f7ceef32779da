/*
 * Cuts text to byte or character limits for the logger's fixed buffers; FitLine gives up only body
 * text, through Utf8Prefix, and keeps head and tail whole.
 */
#include "bounded_text.h"

#include <algorithm>

namespace kvlog::detail {

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text;
  // text[end] is the first byte dropped. For bytes 61 E2 82 AC and a limit of 3, end moves from 3
  // to 1, leaving "a".
  size_t end = maxBytes;
  // Step back over continuation bytes to the lead byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::string FitLine(std::string_view head, std::string_view body, std::string_view tail,
                    size_t limit) {
  std::string line;
  const size_t fixed = head.size() + tail.size();
  if (fixed > limit)
    return line;
  line.reserve(std::min(limit, fixed + body.size()));
  line.append(head);
  line.append(Utf8Prefix(body, limit - fixed));
  line.append(tail);
  return line;
}

void CopyWide(wchar_t* out, size_t capacity, std::wstring_view text) {
  if (out == nullptr || capacity == 0)
    return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = L'\0';
}

}  // namespace kvlog::detail
