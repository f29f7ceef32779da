// A translation library that records the capacity of every call. "exact1023" translates to 1023
// characters; "endless" claims a text longer than any buffer and fills each buffer to its end
// without a NUL; any other key translates to "<key>!".
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kovo/export.h"

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::vector<int>& Capacities() {
  static std::vector<int> capacities;
  return capacities;
}

}  // namespace

#ifndef FAKE_WITHOUT_TRANSLATE
KOVO_EXPORT_C int KvTranslateStr(const wchar_t* key, wchar_t* buffer, int capacity) {
  {
    std::lock_guard lock(Lock());
    Capacities().push_back(capacity);
  }
  std::wstring name = key == nullptr ? L"" : key;
  if (name == L"endless") {
    for (int i = 0; i < capacity; ++i)
      buffer[i] = L'x';
    return capacity;
  }
  std::wstring text = name == L"exact1023" ? std::wstring(1023, L'a') : name + L"!";
  size_t copied = std::min(text.size(), static_cast<size_t>(capacity) - 1);
  text.copy(buffer, copied);
  buffer[copied] = L'\0';
  return static_cast<int>(text.size());
}
#endif

KOVO_EXPORT_C int KvGetLangName(wchar_t* buffer, int capacity) {
  if (capacity > 0)
    buffer[0] = L'\0';
  return 0;
}

// The capacities of the calls so far, which it then forgets.
KOVO_EXPORT_C int TakeCapacities(int* out, int max) {
  std::lock_guard lock(Lock());
  int count = 0;
  for (int capacity : Capacities())
    if (count < max)
      out[count++] = capacity;
  Capacities().clear();
  return count;
}
