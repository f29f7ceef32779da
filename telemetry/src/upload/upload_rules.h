// What the upload pass does with the upload client's result for one copy.
#pragma once

#include <cstdint>
#include <string>

struct UploadOutcome {
  bool removeCopy = false;
  // Added to the current time for the next pass; 0 lets the next hourly cycle try again.
  int32_t shiftSeconds = 0;
};

constexpr UploadOutcome UploadOutcomeOf(int32_t result) {
  constexpr int32_t kDay = 86400;
  switch (result) {
    case 100:
    case 101:
    case 102:
    case 104:
      return {true, 4 * kDay};
    case 111:  // the server's storage is full: keep the copy, ask again tomorrow
      return {false, kDay};
    case 112:
    case 113:
    case 114:
    case 115:
    case 116:  // delivered, and the server asks for (result - 111) more days than usual
      return {true, (4 + result - 111) * kDay};
    default:
      return {false, 0};
  }
}

// The upload client's text file of a copy: the copy's path with its extension replaced.
inline std::wstring UploadTextPathOf(const std::wstring& copyPath) {
  const size_t dot = copyPath.rfind(L'.');
  const size_t slash = copyPath.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
    return copyPath + L".txt";
  return copyPath.substr(0, dot + 1) + L"txt";
}
