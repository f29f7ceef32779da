/*
 * Splits key paths into names and maps them to where the 32-bit view stores them.
 */
#include "registry_path.h"

#include "plat/text.h"

namespace plat::registry {

KeyPath SplitKeyPath(const wchar_t* subKey) {
  KeyPath path;
  if (subKey == nullptr)
    return path;
  std::wstring_view rest(subKey);
  while (!rest.empty()) {
    size_t end = rest.find(L'\\');
    // Without a further backslash, end is npos and substr takes all the rest.
    std::wstring_view name = rest.substr(0, end);
    if (!name.empty())
      path.emplace_back(name);
    if (end == std::wstring_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return path;
}

KeyPath StoredPath(Hive hive, KeyPath path, bool view32) {
  if (!view32 || hive != Hive::kLocalMachine || path.empty() ||
      !plat::EqualsNoCase(path[0], L"SOFTWARE"))
    return path;
  if (path.size() > 1 &&
      (plat::EqualsNoCase(path[1], L"WOW6432Node") || plat::EqualsNoCase(path[1], L"Classes")))
    return path;
  // SOFTWARE\X becomes SOFTWARE\WOW6432Node\X, and SOFTWARE alone becomes SOFTWARE\WOW6432Node.
  path.insert(path.begin() + 1, L"WOW6432Node");
  return path;
}

}  // namespace plat::registry
