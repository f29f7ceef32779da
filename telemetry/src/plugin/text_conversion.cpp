#include "text_conversion.h"

#include <iconv.h>

#include <vector>

#include "win32.h"

std::wstring NarrowToWide(const std::string& text) {
  if (text.empty())
    return std::wstring();
  iconv_t converter = iconv_open("WCHAR_T", "CP936");
  if (converter == reinterpret_cast<iconv_t>(-1))
    return std::wstring();
  std::vector<wchar_t> out(text.size() + 1, L'\0');
  std::string in = text;
  char* source = in.data();
  size_t sourceLeft = in.size();
  char* target = reinterpret_cast<char*>(out.data());
  size_t targetLeft = text.size() * sizeof(wchar_t);
  const size_t converted = iconv(converter, &source, &sourceLeft, &target, &targetLeft);
  iconv_close(converter);
  if (converted == static_cast<size_t>(-1))
    return std::wstring();
  // Up to the first NUL, as a C string conversion reads it.
  return std::wstring(out.data());
}

std::string WideToNarrow(const std::wstring& text) {
  if (text.empty())
    return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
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
