// kernel32's and the C run-time's text functions. The machine's ANSI code page is UTF-8, so both
// code pages that the system names convert through plat/text.h; the Simplified-Chinese code page,
// in which some of the system's own narrow texts are kept, is read through iconv.
#include "win32/strings.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <string>
#include <type_traits>

#include "format_utf8.h"
#include "plat/text.h"

namespace {

bool IsUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

constexpr UINT kSimplifiedChinese = 936;

// Bytes of code page 936 widened; an invalid or cut sequence fails when `strict`, else becomes
// U+FFFD as in the UTF-8 code pages.
bool WidenSimplifiedChinese(std::string_view bytes, bool strict, std::wstring* wide) {
  iconv_t converter = iconv_open("WCHAR_T", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1))
    return false;
  char* in = const_cast<char*>(bytes.data());
  size_t left = bytes.size();
  bool valid = true;
  while (left > 0) {
    wchar_t buffer[128];
    char* out = reinterpret_cast<char*>(buffer);
    size_t room = sizeof buffer;
    const size_t done = iconv(converter, &in, &left, &out, &room);
    wide->append(buffer,
                 static_cast<size_t>(out - reinterpret_cast<char*>(buffer)) / sizeof(wchar_t));
    if (done != static_cast<size_t>(-1) || errno == E2BIG)
      continue;
    if (strict) {
      valid = false;
      break;
    }
    wide->push_back(L'\uFFFD');
    ++in;
    --left;
  }
  iconv_close(converter);
  return valid;
}

// The conversions answer in the count of the output, or the count needed for a zero size.
template <typename CharT>
int StoreConverted(const std::basic_string<CharT>& text, CharT* out, int outCount) {
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(text.size());
  if (outCount == 0)
    return needed;
  if (needed > outCount) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), out);
  return needed;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sign of the first difference of folded characters, within `count` characters.
int CompareFoldedWide(const wchar_t* a, const wchar_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto x = static_cast<long>(plat::FoldCase(a[i]));
    auto y = static_cast<long>(plat::FoldCase(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
    if (a[i] == L'\0')
      break;
  }
  return 0;
}

int CompareAsciiNoCase(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int x = static_cast<unsigned char>(AsciiLower(a[i]));
    int y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y)
      return x - y;
    if (a[i] == '\0')
      break;
  }
  return 0;
}

// The run-time's answer when a comparison gets a null pointer.
constexpr int kCompareError = INT_MAX;

template <typename CharT>
size_t Length(const CharT* s, size_t limit) {
  if constexpr (std::is_same_v<CharT, wchar_t>) {
    return wcsnlen(s, limit);
  } else {
    return strnlen(s, limit);
  }
}

// Copies at most `count` characters of src, or as many as fit when `count` is _TRUNCATE.
template <typename CharT>
errno_t CopySecure(CharT* dst, size_t dstCount, const CharT* src, size_t count) {
  if (dst == nullptr || dstCount == 0)
    return EINVAL;
  if (src == nullptr) {
    dst[0] = CharT(0);
    return count == 0 ? 0 : EINVAL;
  }
  bool truncate = count == _TRUNCATE;
  size_t length = Length(src, std::min(count, dstCount));
  if (length < dstCount) {
    std::copy_n(src, length, dst);
    dst[length] = CharT(0);
    return 0;
  }
  if (truncate) {
    std::copy_n(src, dstCount - 1, dst);
    dst[dstCount - 1] = CharT(0);
    return STRUNCATE;
  }
  dst[0] = CharT(0);
  return ERANGE;
}

template <typename CharT>
errno_t AppendSecure(CharT* dst, size_t dstCount, const CharT* src) {
  if (dst == nullptr || dstCount == 0)
    return EINVAL;
  if (src == nullptr) {
    dst[0] = CharT(0);
    return EINVAL;
  }
  size_t used = Length(dst, dstCount);
  if (used == dstCount) {  // not terminated within its count
    dst[0] = CharT(0);
    return EINVAL;
  }
  size_t room = dstCount - used;
  size_t length = Length(src, room);
  if (length == room) {
    dst[0] = CharT(0);
    return ERANGE;
  }
  std::copy_n(src, length, dst + used);
  dst[used + length] = CharT(0);
  return 0;
}

bool IsBlank(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Leading blanks, a sign and decimal digits up to the first other character; values beyond the
// range are held at its ends, as the run-time does.
template <typename CharT>
long long ParseInteger(const CharT* s, long long minimum, long long maximum) {
  if (s == nullptr)
    return 0;
  while (IsBlank(static_cast<int>(*s)))
    ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+')
    ++s;
  unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(minimum)
                                      : static_cast<unsigned long long>(maximum);
  unsigned long long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + static_cast<unsigned long long>(*s - '0');
    if (value > limit) {
      value = limit;
      break;
    }
  }
  if (!negative)
    return static_cast<long long>(value);
  return value == limit ? minimum : -static_cast<long long>(value);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                        int cchWide) {
  if ((!IsUtf8CodePage(codePage) && codePage != kSimplifiedChinese) || multiByte == nullptr ||
      cbMultiByte == 0 || cbMultiByte < -1 || cchWide < 0 || (wide == nullptr && cchWide != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    // -1: NUL-terminated, and the terminator is converted and counted too.
    size_t size = cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
    std::string_view bytes(multiByte, size);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    if (codePage == kSimplifiedChinese) {
      std::wstring widened;
      if (!WidenSimplifiedChinese(bytes, strict, &widened)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      return StoreConverted(widened, wide, cchWide);
    }
    if ((flags & MB_ERR_INVALID_CHARS) != 0 && !plat::detail::IsValidUtf8(bytes)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    return StoreConverted(plat::FromUtf8(bytes), wide, cchWide);
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int cchWide, LPSTR multiByte,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!IsUtf8CodePage(codePage) || wide == nullptr || cchWide == 0 || cchWide < -1 ||
      cbMultiByte < 0 || (multiByte == nullptr && cbMultiByte != 0) ||
      // UTF-8 can encode every character, so Windows refuses a default character for it.
      (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar != nullptr)
    *usedDefaultChar = FALSE;
  try {
    size_t size = cchWide == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(cchWide);
    return StoreConverted(plat::ToUtf8(std::wstring_view(wide, size)), multiByte, cbMultiByte);
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

int lstrlenW(LPCWSTR s) {
  return s == nullptr ? 0 : static_cast<int>(std::min<size_t>(std::wcslen(s), INT_MAX));
}

int lstrlenA(LPCSTR s) {
  return s == nullptr ? 0 : static_cast<int>(std::min<size_t>(std::strlen(s), INT_MAX));
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int maxLength) {
  if (dst == nullptr || src == nullptr)
    return nullptr;
  if (maxLength <= 0)
    return dst;
  size_t length = wcsnlen(src, static_cast<size_t>(maxLength - 1));
  std::copy_n(src, length, dst);
  dst[length] = L'\0';
  return dst;
}

namespace {

// Windows' word sort, as far as the system's texts reach: hyphens and apostrophes weigh nothing
// at first; symbols sort before digits and digits before letters; letters compare without case,
// then lower case before upper case; then the hyphens and apostrophes decide (fewer first, an
// apostrophe before a hyphen); then the code units.
bool IsIgnoredInWords(wchar_t c) {
  return c == L'-' || c == L'\'';
}

int GroupOf(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return 2;
  if (std::iswalpha(static_cast<wint_t>(c)))
    return 3;
  return c < 0x80 ? 1 : 4;
}

int WordSort(const wchar_t* a, const wchar_t* b, bool ignoreCase) {
  auto sign = [](long difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; };
  std::wstring primaryA, primaryB, ignoredA, ignoredB;
  for (const wchar_t* p = a; *p != L'\0'; ++p)
    (IsIgnoredInWords(*p) ? ignoredA : primaryA).push_back(*p);
  for (const wchar_t* p = b; *p != L'\0'; ++p)
    (IsIgnoredInWords(*p) ? ignoredB : primaryB).push_back(*p);
  for (size_t i = 0; i < primaryA.size() && i < primaryB.size(); ++i) {
    const wchar_t x = plat::FoldCase(primaryA[i]);
    const wchar_t y = plat::FoldCase(primaryB[i]);
    if (GroupOf(x) != GroupOf(y))
      return sign(GroupOf(x) - GroupOf(y));
    if (x != y)
      return sign(static_cast<long>(x) - static_cast<long>(y));
  }
  if (primaryA.size() != primaryB.size())
    return primaryA.size() < primaryB.size() ? -1 : 1;
  if (!ignoreCase) {
    for (size_t i = 0; i < primaryA.size(); ++i)
      if (primaryA[i] != primaryB[i])
        return plat::FoldCase(primaryA[i]) == primaryA[i] ? -1 : 1;
  }
  if (ignoredA.size() != ignoredB.size())
    return ignoredA.size() < ignoredB.size() ? -1 : 1;
  for (size_t i = 0; i < ignoredA.size(); ++i)
    if (ignoredA[i] != ignoredB[i])
      return ignoredA[i] == L'\'' ? -1 : 1;
  if (ignoreCase)
    return 0;
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  return sign(static_cast<long>(*a) - static_cast<long>(*b));
}

}  // namespace

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (a == nullptr || b == nullptr)
    return a == b ? 0 : (a == nullptr ? -1 : 1);
  return WordSort(a, b, true);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  if (a == nullptr || b == nullptr)
    return a == b ? 0 : (a == nullptr ? -1 : 1);
  return WordSort(a, b, false);
}

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr || b == nullptr) {
    errno = EINVAL;
    return kCompareError;
  }
  return CompareFoldedWide(a, b, SIZE_MAX);
}

int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count) {
  if (count == 0)
    return 0;
  if (a == nullptr || b == nullptr) {
    errno = EINVAL;
    return kCompareError;
  }
  return CompareFoldedWide(a, b, count);
}

int _stricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    errno = EINVAL;
    return kCompareError;
  }
  return CompareAsciiNoCase(a, b, SIZE_MAX);
}

int _strnicmp(const char* a, const char* b, size_t count) {
  if (count == 0)
    return 0;
  if (a == nullptr || b == nullptr) {
    errno = EINVAL;
    return kCompareError;
  }
  return CompareAsciiNoCase(a, b, count);
}

errno_t wcscpy_s(wchar_t* dst, size_t dstCount, const wchar_t* src) {
  // A whole copy is a counted one that may take every character the destination holds.
  return CopySecure(dst, dstCount, src, dstCount);
}

errno_t wcsncpy_s(wchar_t* dst, size_t dstCount, const wchar_t* src, size_t count) {
  if (dst == nullptr && dstCount == 0 && count == 0)
    return 0;
  return CopySecure(dst, dstCount, src, count);
}

errno_t wcscat_s(wchar_t* dst, size_t dstCount, const wchar_t* src) {
  return AppendSecure(dst, dstCount, src);
}

errno_t strcpy_s(char* dst, size_t dstCount, const char* src) {
  return CopySecure(dst, dstCount, src, dstCount);
}

errno_t strncpy_s(char* dst, size_t dstCount, const char* src, size_t count) {
  if (dst == nullptr && dstCount == 0 && count == 0)
    return 0;
  return CopySecure(dst, dstCount, src, count);
}

errno_t strcat_s(char* dst, size_t dstCount, const char* src) {
  return AppendSecure(dst, dstCount, src);
}

int _wtoi(const wchar_t* s) {
  return static_cast<int>(ParseInteger(s, INT_MIN, INT_MAX));
}

long long _wtoi64(const wchar_t* s) {
  return ParseInteger(s, LLONG_MIN, LLONG_MAX);
}

long long _atoi64(const char* s) {
  return ParseInteger(s, LLONG_MIN, LLONG_MAX);
}
