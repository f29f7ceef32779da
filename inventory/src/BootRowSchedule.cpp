#include "BootRowSchedule.h"

#include <cerrno>
#include <climits>
#include <cwchar>

namespace inventory {

bool ParseStoredTime(const std::wstring& text, uint32_t* time) {
  if (text.empty())
    return false;
  wchar_t* end = nullptr;
  errno = 0;
  const long long value = std::wcstoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != L'\0' || value < INT32_MIN || value > UINT32_MAX)
    return false;
  *time = static_cast<uint32_t>(value);
  return true;
}

bool BootRowDue(BootRow row, const std::wstring& storedTime, uint32_t now) {
  uint32_t last = 0;
  if (!ParseStoredTime(storedTime, &last))
    return true;
  const int32_t age = static_cast<int32_t>(now - last);
  const int32_t limit = static_cast<int32_t>(kSixtyDays);
  return row == BootRow::kStatus ? age > limit : age >= limit;
}

}  // namespace inventory
