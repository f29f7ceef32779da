#include "text_conversion.h"

#include <climits>
#include <cwchar>

#include "win32.h"

namespace {

constexpr UINT kSimplifiedChinese = 936;

}  // namespace

std::wstring NarrowToWide(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
    return std::wstring();
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(kSimplifiedChinese, MB_ERR_INVALID_CHARS, text.data(),
                                       length, nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(kSimplifiedChinese, MB_ERR_INVALID_CHARS, text.data(), length, out.data(),
                          size) != size)
    return std::wstring();
  // Up to the first NUL, as a C string conversion reads it.
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::wstring WideOfAnsi(const std::string& text) {
  if (text.empty())
    return std::wstring();
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size);
  return out;
}
