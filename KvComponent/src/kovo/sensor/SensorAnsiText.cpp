/*
 * Converts wide text to the ANSI code page in two passes, one to measure and one to fill a buffer
 * of that size, and throws when either pass fails.
 */
#include "SensorAnsiText.h"

#include <cstring>

namespace qv {

UnicodeToAnsi::UnicodeToAnsi(const wchar_t* text) {
  if (text == nullptr)
    return;
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    throw HResultError(E_OUTOFMEMORY, "conversion to the ANSI code page failed");
  buffer_ = std::make_unique<char[]>(static_cast<size_t>(size));
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, buffer_.get(), size, nullptr, nullptr) <= 0)
    throw HResultError(E_OUTOFMEMORY, "conversion to the ANSI code page failed");
  buffer_[static_cast<size_t>(size) - 1] = '\0';
  length_ = std::strlen(buffer_.get());
}

// The conversion reads up to the first null character, so anything after an embedded null is
// dropped.
std::string ToAnsiString(const std::wstring& text) {
  if (text.empty())
    return std::string();
  UnicodeToAnsi converted(text.c_str());
  return std::string(converted.get(), converted.length());
}

}  // namespace qv
