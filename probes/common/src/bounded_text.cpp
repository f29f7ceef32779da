#include "probes/bounded_text.h"

#include <cstring>

#include "plat/text.h"

namespace probes {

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
  return kvlog::CopyBounded(buffer + used, capacity - used, text) == text.size();
}

bool AppendWide(wchar_t* buffer, size_t capacity, std::wstring_view text) {
  if (buffer == nullptr || capacity == 0)
    return false;
  size_t used = 0;
  while (used < capacity && buffer[used] != L'\0')
    ++used;
  if (used >= capacity)
    return false;
  return kvlog::CopyBounded(buffer + used, capacity - used, text) == text.size();
}

}  // namespace probes
