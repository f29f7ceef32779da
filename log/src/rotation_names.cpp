#include "rotation_names.h"

#include <cstdio>

#include "win32.h"

namespace kvlog::detail {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Keeps the arithmetic far from overflow; every slot number ever written is tiny.
constexpr int64_t kLargestIndexNumber = 1000000000;

}  // namespace

int32_t NextRotationSlot(std::string_view indexText, int32_t keepCount) {
  if (keepCount <= 0 || indexText.empty())
    return 1;
  // The leading decimal number; a text that starts otherwise counts as 0. An oversized number is
  // a damaged index and starts the rotation over.
  int64_t recorded = 0;
  for (char c : indexText) {
    if (!IsDigit(c))
      break;
    recorded = recorded * 10 + (c - '0');
    if (recorded > kLargestIndexNumber) {
      recorded = 0;
      break;
    }
  }
  const int64_t next = (recorded + 1) % (static_cast<int64_t>(keepCount) + 1);
  return next == 0 ? 1 : static_cast<int32_t>(next);
}

bool IsRotatedLogOfSlot(std::string_view fileName, std::string_view baseName, int32_t slot) {
  char slotText[16];
  std::snprintf(slotText, sizeof(slotText), "_%02d_", static_cast<int>(slot));
  const std::string prefix = std::string(baseName) + slotText;
  constexpr std::string_view kExtension = ".log";
  constexpr size_t kStampDigits = 14;
  if (fileName.size() != prefix.size() + kStampDigits + kExtension.size())
    return false;
  if (!plat::EqualsNoCase(fileName.substr(0, prefix.size()), prefix))
    return false;
  for (char c : fileName.substr(prefix.size(), kStampDigits))
    if (!IsDigit(c))
      return false;
  return plat::EqualsNoCase(fileName.substr(prefix.size() + kStampDigits), kExtension);
}

}  // namespace kvlog::detail
