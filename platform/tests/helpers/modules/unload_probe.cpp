// A module with what the C++ runtime exports by default: string and tree template instances, a
// once flag, and a static object inside an inline function (a GNU unique object), each of which
// alone would keep the module loaded once its symbols were exported.
#include <map>
#include <mutex>
#include <string>

#include "kovo/export.h"

namespace {

template <typename Key>
std::map<Key, int>& Counts() {
  static std::map<Key, int> counts;
  return counts;
}

}  // namespace

// Visible as a header of shared code would make it when it marks its inline helpers for export.
#pragma GCC visibility push(default)
inline std::wstring& Remembered() {
  static std::wstring remembered;
  return remembered;
}
#pragma GCC visibility pop

KOVO_EXPORT_C int UnloadProbeCalls() {
  static std::once_flag once;
  std::call_once(once, [] { Remembered() = L"first call"; });
  // std::to_string's digit table is a GNU unique object.
  const int calls = ++Counts<std::wstring>()[Remembered()];
  return std::stoi(std::to_string(static_cast<unsigned>(calls)));
}
