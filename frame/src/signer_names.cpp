// The maker's signer names: a machine setting, so that a new signing certificate of the maker
// needs no new build. The names are compared without regard to letter case.
#include <cstring>
#include <string>
#include <vector>

#include "frame/signer_check.h"
#include "plat/text.h"
#include "win32/registry.h"

namespace {

constexpr const wchar_t* kSettingKey = L"SOFTWARE\\KOVO\\SignerCheck";
constexpr const wchar_t* kSettingValue = L"SignerNames";
// Larger values are not a list of names; they are refused like any other broken setting.
constexpr DWORD kLargestSetting = 64 * 1024;

std::vector<std::wstring> DefaultNames() {
  return {L"Kovobyn Computer Inc.", L"KOVOBYN COMPUTER INCORPORATION"};
}

std::vector<std::wstring> SplitMultiString(const std::wstring& block) {
  std::vector<std::wstring> names;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find(L'\0', start);
    if (end == std::wstring::npos)
      end = block.size();
    if (end > start)
      names.emplace_back(block, start, end - start);
    else
      break;  // the empty string ends the list
    start = end + 1;
  }
  return names;
}

}  // namespace

std::vector<std::wstring> KOVOSignerNames() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return DefaultNames();
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, kSettingValue, nullptr, &type, nullptr, &size);
  std::vector<std::wstring> names;
  if (status == ERROR_FILE_NOT_FOUND) {
    names = DefaultNames();
  } else if (status == ERROR_SUCCESS && type == REG_MULTI_SZ && size <= kLargestSetting) {
    std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(block.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, kSettingValue, nullptr, &type, reinterpret_cast<BYTE*>(block.data()),
                         &got) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
      block.resize(std::min<size_t>(block.size(), got / sizeof(wchar_t)));
      names = SplitMultiString(block);
    }
  }
  RegCloseKey(key);
  return names;
}

bool IsKOVOSignerName(const wchar_t* subject) {
  if (subject == nullptr || subject[0] == L'\0')
    return false;
  for (const std::wstring& name : KOVOSignerNames())
    if (plat::EqualsNoCase(std::wstring_view(subject), name))
      return true;
  return false;
}
