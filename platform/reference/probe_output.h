// One line per case, "area.case=value", in a form that reads the same from both builds: wide
// text as ASCII with every other code unit as \u{hex}, numbers in decimal or hex.
#pragma once

#ifdef _WIN32
// windows.h comes first: the others need what it defines.
#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>
#else
#include "win32.h"
#endif

#include <cstdio>
#include <string>

namespace reference {

inline std::string Escaped(const wchar_t* text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    unsigned unit = static_cast<unsigned>(text[i]);
    if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
      out.push_back(static_cast<char>(unit));
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", unit);
      out += buffer;
    }
  }
  return out;
}

inline std::string Escaped(const std::wstring& text) {
  return Escaped(text.data(), text.size());
}

inline std::string EscapedBytes(const char* text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

inline void Line(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
}

inline std::string Number(unsigned long long value) {
  return std::to_string(value);
}

// A wide buffer of `count` units with its terminator as it came back.
inline std::string Units(const wchar_t* buffer, size_t count) {
  return Escaped(buffer, count);
}

// The areas, each in its own file.
void ProfileCases();
void RegistryCases();
void PathCases();
void CommandLineCases();
void TextCases();
void FormatCases();
void FileCases();
void TimeCases();
void VariantCases();

// The scratch folder of the run, "C:\kvref" on both builds.
inline const wchar_t* Scratch() {
  return L"C:\\kvref";
}

}  // namespace reference
