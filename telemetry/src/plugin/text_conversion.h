// Text conversions of the usage plug-in: its narrow texts (configuration values, scheme version,
// file names) are read in the Simplified-Chinese code page whatever the system's code page is.
#pragma once

#include <string>

// Empty when the text is not valid in that code page.
std::wstring NarrowToWide(const std::string& text);
// "True"/"False" and "true"/"false", the two spellings of the log texts.
inline const wchar_t* TitleBool(bool value) {
  return value ? L"True" : L"False";
}
inline const wchar_t* LowerBool(bool value) {
  return value ? L"true" : L"false";
}
// A narrow text in the system's ANSI code page, widened.
std::wstring WideOfAnsi(const std::string& text);
