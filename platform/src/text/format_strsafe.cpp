// strsafe's forms: the destination always ends up terminated (unless its count is unusable), and
// a cut is reported as STRSAFE_E_INSUFFICIENT_BUFFER rather than as a failure to write anything.
#include <algorithm>
#include <cwchar>
#include <string>
#include <type_traits>

#include "win32/format.h"

namespace {

// The largest count strsafe accepts.
constexpr size_t kMaxCount = 2147483647;

bool UsableCount(const void* buffer, size_t count) {
  return buffer != nullptr && count > 0 && count <= kMaxCount;
}

// Copies as much of `text` as fits behind `dst` (count characters in all, terminator included).
template <typename CharT>
HRESULT StoreCut(CharT* dst, size_t count, std::basic_string_view<CharT> text) {
  size_t length = std::min(text.size(), count - 1);
  std::copy_n(text.data(), length, dst);
  dst[length] = CharT(0);
  return length == text.size() ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

template <typename CharT>
HRESULT PrintCut(CharT* buffer, size_t count, const CharT* format, va_list args) {
  if (!UsableCount(buffer, count))
    return E_INVALIDARG;
  std::basic_string<CharT> text;
  bool ok;
  if constexpr (std::is_same_v<CharT, wchar_t>) {
    ok = plat::FormatWide(&text, format, args);
  } else {
    ok = plat::FormatNarrow(&text, format, args);
  }
  if (!ok) {
    buffer[0] = CharT(0);
    return E_INVALIDARG;
  }
  return StoreCut(buffer, count, std::basic_string_view<CharT>(text));
}

}  // namespace

HRESULT StringCchPrintfW(LPWSTR buffer, size_t count, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = PrintCut(buffer, count, format, args);
  va_end(args);
  return hr;
}

HRESULT StringCchPrintfA(LPSTR buffer, size_t count, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = PrintCut(buffer, count, format, args);
  va_end(args);
  return hr;
}

HRESULT StringCchCopyW(LPWSTR dst, size_t count, LPCWSTR src) {
  if (!UsableCount(dst, count))
    return E_INVALIDARG;
  if (src == nullptr) {
    dst[0] = L'\0';
    return E_INVALIDARG;
  }
  // Reads no more of src than could be stored, plus one to tell a cut.
  return StoreCut(dst, count, std::wstring_view(src, wcsnlen(src, count)));
}

HRESULT StringCchCatW(LPWSTR dst, size_t count, LPCWSTR src) {
  if (!UsableCount(dst, count))
    return E_INVALIDARG;
  size_t used = wcsnlen(dst, count);
  if (used == count)
    return E_INVALIDARG;  // the destination is not terminated within count
  if (src == nullptr)
    return E_INVALIDARG;
  size_t room = count - used;
  return StoreCut(dst + used, room, std::wstring_view(src, wcsnlen(src, room)));
}
