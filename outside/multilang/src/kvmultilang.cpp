// KvMultiLang.dll: the text of a key in the machine's language. The table is the description's
// "translations" section, read again when the description changes; a key it does not hold
// translates to itself.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "kovo/export.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace {

const char kDefaultLanguage[] = "English";

nlohmann::json Translations() {
  nlohmann::json description = plat::MachineDescription();
  auto section = description.find("translations");
  if (section == description.end() || !section->is_object())
    return nlohmann::json::object();
  return *section;
}

// Copies what fits with its NUL; returns the whole text's length in characters.
int CopyOut(const std::wstring& text, wchar_t* buffer, int capacity) {
  if (buffer != nullptr && capacity > 0) {
    size_t copied = std::min(text.size(), static_cast<size_t>(capacity) - 1);
    text.copy(buffer, copied);
    buffer[copied] = L'\0';
  }
  return static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
}

}  // namespace

// The translation of `key` into `buffer` (capacity in characters, NUL included); returns the
// translation's length, which may exceed what fitted.
KOVO_EXPORT_C int KvTranslateStr(const wchar_t* key, wchar_t* buffer, int capacity) {
  if (key == nullptr)
    return CopyOut(std::wstring(), buffer, capacity);
  std::wstring text = key;
  try {
    nlohmann::json translations = Translations();
    auto texts = translations.find("texts");
    if (texts != translations.end() && texts->is_object()) {
      auto found = texts->find(plat::ToUtf8(key));
      if (found != texts->end() && found->is_string())
        text = plat::FromUtf8(found->get<std::string>());
    }
  } catch (...) {
    // A description that cannot be read leaves the key untranslated.
  }
  return CopyOut(text, buffer, capacity);
}

// The name of the language the texts are in.
KOVO_EXPORT_C int KvGetLangName(wchar_t* buffer, int capacity) {
  std::wstring name = plat::FromUtf8(kDefaultLanguage);
  try {
    nlohmann::json translations = Translations();
    auto language = translations.find("language");
    if (language != translations.end() && language->is_string())
      name = plat::FromUtf8(language->get<std::string>());
  } catch (...) {
  }
  return CopyOut(name, buffer, capacity);
}
