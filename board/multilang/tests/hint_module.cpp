// Translates through the process's client of this module, which looks for the library next to
// the module, as the fan library's hint names do.
#include <cwchar>

#include "KvMultiLangDll.h"
#include "kovo/export.h"

KOVO_EXPORT_C int HintName(const wchar_t* key, wchar_t* out, int capacity) {
  std::wstring text = TranslateHintName(key);
  if (capacity <= 0 || text.size() >= static_cast<size_t>(capacity))
    return -1;
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}
