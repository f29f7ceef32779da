/*
 * Converts wide text to the ANSI code page, measuring first and then writing; empty input and
 * failure both give an empty string.
 */
#include "frame/ansi_text.h"

#include <climits>

#include "win32/strings.h"

std::string AnsiOfWide(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
    return std::string();
  const int length = static_cast<int>(text.size());
  // The explicit length means the view needs no terminating NUL, and the returned size counts
  // none.
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  const int written =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  if (written <= 0)
    return std::string();
  narrow.resize(static_cast<size_t>(written));
  return narrow;
}
