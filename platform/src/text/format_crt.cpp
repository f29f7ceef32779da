// The printf family of the C run-time and user32 on top of the one formatter. Each form has its
// own rule for text that does not fit; none of them ever writes past the count it is given.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

#include "win32/format.h"

namespace {

// user32 cuts its forms at this many characters, terminator included.
constexpr size_t kUser32Limit = 1024;

// Chooses the formatter by character type at compile time. The helpers below call it once per
// request, because args cannot be walked again after the formatter has read it, so the length
// rules work on the finished text.
template <typename CharT>
bool FormatAny(std::basic_string<CharT>* out, const CharT* format, va_list args) {
  if constexpr (std::is_same_v<CharT, wchar_t>) {
    return plat::FormatWide(out, format, args);
  } else {
    return plat::FormatNarrow(out, format, args);
  }
}

// Checks nothing itself: length must not exceed text.size(), and with terminate set the buffer
// needs length + 1 characters.
template <typename CharT>
void Store(CharT* buffer, const std::basic_string<CharT>& text, size_t length, bool terminate) {
  std::copy_n(text.data(), length, buffer);
  if (terminate)
    buffer[length] = CharT(0);
}

// swprintf_s, sprintf_s.
template <typename CharT>
int PrintSecure(CharT* buffer, size_t count, const CharT* format, va_list args) {
  if (buffer == nullptr || count == 0) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<CharT> text;
  if (format == nullptr || !FormatAny(&text, format, args)) {
    buffer[0] = CharT(0);
    errno = EINVAL;
    return -1;
  }
  // The terminator needs a place too: with count 4, "abc" fits and returns 3, while "abcd" leaves
  // an empty string, ERANGE and -1.
  if (text.size() >= count) {
    buffer[0] = CharT(0);
    errno = ERANGE;
    return -1;
  }
  Store(buffer, text, text.size(), true);
  return static_cast<int>(text.size());
}

// _snwprintf_s, _snprintf_s: at most maxCount characters, or as many as fit with _TRUNCATE.
template <typename CharT>
int PrintSecureCounted(CharT* buffer, size_t count, size_t maxCount, const CharT* format,
                       va_list args) {
  // Nothing to write and nowhere to write it counts as success, so this goes before the check that
  // refuses a null buffer.
  if (buffer == nullptr && count == 0 && maxCount == 0)
    return 0;
  if (buffer == nullptr || count == 0) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<CharT> text;
  if (format == nullptr || !FormatAny(&text, format, args)) {
    buffer[0] = CharT(0);
    errno = EINVAL;
    return -1;
  }
  // _TRUNCATE is a marker, not a length, so it is handled before maxCount is used as a number.
  // With count 4, "abcdef" is stored as "abc" and gives -1; count is at least 1 here, so count - 1
  // cannot wrap.
  if (maxCount == _TRUNCATE) {
    size_t length = std::min(text.size(), count - 1);
    Store(buffer, text, length, true);
    return length == text.size() ? static_cast<int>(length) : -1;
  }
  size_t length = std::min(text.size(), maxCount);
  // An explicit maxCount does not permit cutting to the buffer: for "abcdef" and count 4, maxCount
  // 3 stores "abc" and returns -1, but maxCount 5 empties the buffer and sets ERANGE.
  if (length >= count) {
    buffer[0] = CharT(0);
    errno = ERANGE;
    return -1;
  }
  Store(buffer, text, length, true);
  return length == text.size() ? static_cast<int>(length) : -1;
}

// _snwprintf, _snprintf: the terminator is added only when there is room for it.
template <typename CharT>
int PrintCounted(CharT* buffer, size_t count, const CharT* format, va_list args) {
  std::basic_string<CharT> text;
  if (format == nullptr || !FormatAny(&text, format, args)) {
    if (buffer != nullptr && count > 0)
      buffer[0] = CharT(0);
    errno = EINVAL;
    return -1;
  }
  // Checked only after formatting, because a null buffer with count 0 asks for the length, which
  // is known once the text exists.
  if (buffer == nullptr) {
    if (count == 0)
      return static_cast<int>(text.size());  // the size the caller needs
    errno = EINVAL;
    return -1;
  }
  // With count 3, "ab" is stored with its terminator, "abc" fills the buffer without one and still
  // returns 3, and "abcd" stores "abc" and returns -1.
  size_t length = std::min(text.size(), count);
  Store(buffer, text, length, length < count);
  return length == text.size() ? static_cast<int>(length) : -1;
}

// wsprintf has no floating conversions: "%f" and its kin print their letter and take no
// argument, so the format is rewritten to say just that.
template <typename CharT>
std::basic_string<CharT> WithoutFloatConversions(const CharT* format) {
  std::basic_string<CharT> out;
  for (size_t i = 0; format[i] != CharT(0); ++i) {
    if (format[i] != CharT('%')) {
      out.push_back(format[i]);
      continue;
    }
    size_t end = i + 1;
    // Tests the character at end, seen by reference as it moves. Zero is excluded because strchr
    // would match the set's own terminator, and values from 0x80 up because the cast to char could
    // produce a false match.
    auto isAny = [&](const char* set) {
      const auto c = static_cast<unsigned long>(format[end]);
      return c != 0 && c < 0x80 && std::strchr(set, static_cast<char>(c)) != nullptr;
    };
    while (isAny("-+ #0"))
      ++end;
    while (isAny("0123456789.*"))
      ++end;
    while (isAny("hlLwIjzt364"))
      ++end;
    // "%5.2f" becomes plain "f", whereas "%-5s" and "%%" are copied whole. Copying "%%" as a pair
    // keeps its second sign from being taken for the start of a conversion.
    if (isAny("eEfgGaA")) {
      out.push_back(format[end]);
    } else {
      out.append(format + i, format + end + (format[end] != CharT(0) ? 1 : 0));
    }
    // A format that ends inside a conversion stops here; going on would step i past the
    // terminator.
    if (format[end] == CharT(0))
      break;
    i = end;
  }
  return out;
}

template <typename CharT>
int PrintUser32(CharT* buffer, const CharT* format, va_list args) {
  if (buffer == nullptr)
    return -1;
  std::basic_string<CharT> text;
  if (format == nullptr || !FormatAny(&text, WithoutFloatConversions(format).c_str(), args)) {
    buffer[0] = CharT(0);
    return -1;
  }
  // Keeps 1023 characters and the terminator; a 2000-character text is cut and returns 1023, so
  // the result does not reveal the cut.
  size_t length = std::min(text.size(), kUser32Limit - 1);
  Store(buffer, text, length, true);
  return static_cast<int>(length);
}

}  // namespace

int vswprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  return PrintSecure(buffer, count, format, args);
}

// The result is held in n so that va_end runs before the return; the va_list forms leave va_end to
// their caller.
int swprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintSecure(buffer, count, format, args);
  va_end(args);
  return n;
}

int vsprintf_s(char* buffer, size_t count, const char* format, va_list args) {
  return PrintSecure(buffer, count, format, args);
}

int sprintf_s(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintSecure(buffer, count, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf_s(wchar_t* buffer, size_t count, size_t maxCount, const wchar_t* format,
                  va_list args) {
  return PrintSecureCounted(buffer, count, maxCount, format, args);
}

int _snwprintf_s(wchar_t* buffer, size_t count, size_t maxCount, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintSecureCounted(buffer, count, maxCount, format, args);
  va_end(args);
  return n;
}

int _vsnprintf_s(char* buffer, size_t count, size_t maxCount, const char* format, va_list args) {
  return PrintSecureCounted(buffer, count, maxCount, format, args);
}

int _snprintf_s(char* buffer, size_t count, size_t maxCount, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintSecureCounted(buffer, count, maxCount, format, args);
  va_end(args);
  return n;
}

int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintCounted(buffer, count, format, args);
  va_end(args);
  return n;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintCounted(buffer, count, format, args);
  va_end(args);
  return n;
}

// Takes no size, so the caller must provide room for 1024 characters unless it knows the text is
// shorter.
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  return PrintUser32(buffer, format, args);
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintUser32(buffer, format, args);
  va_end(args);
  return n;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = PrintUser32(buffer, format, args);
  va_end(args);
  return n;
}
