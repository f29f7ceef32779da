/*
 * Writes text into fixed-size buffers with the terminator kept inside the capacity, cutting narrow
 * text between UTF-8 characters and wide text between wchar_t units.
 */
#include "probes/bounded_text.h"

#include <algorithm>
#include <cstring>

#include "plat/text.h"

namespace probes {

// For the bytes 61 C3 A9 and a limit of 2, the byte at 2 is a continuation, so the length steps
// back to 1 and the split character is left out whole. text[length] exists because the text is
// longer than the limit.
size_t Utf8PrefixLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text.size();
  size_t length = maxBytes;
  // Step back over continuation bytes so the cut falls before a lead byte.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  return length;
}

std::string ToAnsi(std::wstring_view text) {
  return plat::ToUtf8(text);
}

std::wstring FromAnsi(std::string_view text) {
  return plat::FromUtf8(text);
}

bool AppendNarrow(char* buffer, size_t capacity, std::string_view text) {
  if (buffer == nullptr || capacity == 0)
    return false;
  size_t used = strnlen(buffer, capacity);
  if (used >= capacity)
    return false;  // not terminated: leave it as it is
  // Here used is below capacity, so the subtraction cannot wrap; a full buffer gives 0 and nothing
  // is added.
  size_t length = Utf8PrefixLength(text, capacity - 1 - used);
  std::memcpy(buffer + used, text.data(), length);
  buffer[used + length] = '\0';
  return length == text.size();
}

bool AppendWide(wchar_t* buffer, size_t capacity, std::wstring_view text) {
  if (buffer == nullptr || capacity == 0)
    return false;
  size_t used = 0;
  while (used < capacity && buffer[used] != L'\0')
    ++used;
  if (used >= capacity)
    return false;
  size_t length = std::min(text.size(), capacity - 1 - used);
  std::copy_n(text.data(), length, buffer + used);
  buffer[used + length] = L'\0';
  return length == text.size();
}

// Replaces the row's text rather than appending, and gives no sign of a cut.
void CopyWide(wchar_t* row, size_t capacity, std::wstring_view text) {
  if (row == nullptr || capacity == 0)
    return;
  size_t length = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), length, row);
  row[length] = L'\0';
}

}  // namespace probes
