/*
 * Checks service names and builds a ServiceConfig from the values under one service's registry
 * key. Opening the key comes first, and a failure there is the only error the caller gets. Values
 * that can't be read leave the struct's defaults or empty text. Text and lists go through one raw
 * reader, which asks for the size and then the data.
 */
#include "service_registry.h"

#include <cwchar>

#include "win32/registry.h"

namespace plat::services {
namespace {

constexpr const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr size_t kMaxServiceName = 256;

// Closes the key when the scope ends, also when building a string throws. A second open through
// out() would overwrite the first key without closing it.
class KeyHolder {
 public:
  ~KeyHolder() {
    if (key_ != nullptr)
      RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Leaves *value untouched on failure, so ReadServiceConfig can ignore the result and keep its
// defaults.
bool ReadDword(HKEY key, const wchar_t* name, DWORD* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(data))
    return false;
  *value = data;
  return true;
}

// A text value (REG_SZ, REG_EXPAND_SZ) or a list (REG_MULTI_SZ), as its wide characters.
bool ReadRaw(HKEY key, const wchar_t* name, DWORD* type, std::wstring* text) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  if (*type != REG_SZ && *type != REG_EXPAND_SZ && *type != REG_MULTI_SZ)
    return false;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
      ERROR_SUCCESS)
    return false;
  buffer.resize(got / sizeof(wchar_t));
  *text = std::move(buffer);
  return true;
}

std::wstring ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  std::wstring text;
  if (!ReadRaw(key, name, &type, &text) || type == REG_MULTI_SZ)
    return std::wstring();
  // The stored length may include the terminator, so the text is cut at its first null; without
  // one, find gives npos and all of it stays.
  return text.substr(0, text.find(L'\0'));
}

std::vector<std::wstring> ReadList(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  std::wstring text;
  std::vector<std::wstring> list;
  if (!ReadRaw(key, name, &type, &text))
    return list;
  size_t start = 0;
  // The characters A, 0, B, 0, 0 give "A" from 0 and "B" from 2; the empty piece at 4 is skipped
  // and start 5 ends the loop.
  while (start < text.size()) {
    size_t end = text.find(L'\0', start);
    if (end == std::wstring::npos)
      end = text.size();
    if (end > start)
      list.push_back(text.substr(start, end - start));
    if (type != REG_MULTI_SZ)
      break;
    start = end + 1;
  }
  return list;
}

}  // namespace

bool IsValidServiceName(const wchar_t* name) {
  if (name == nullptr || *name == L'\0')
    return false;
  const size_t length = std::wcslen(name);
  // A slash would make the name a path to some other key once it is appended to kServicesKey.
  return length <= kMaxServiceName && std::wcspbrk(name, L"\\/") == nullptr;
}

DWORD ReadServiceConfig(const std::wstring& name, ServiceConfig* config) {
  const std::wstring path = kServicesKey + name;
  KeyHolder key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.out()) !=
      ERROR_SUCCESS)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  ServiceConfig read;
  read.name = name;
  ReadDword(key.get(), L"Type", &read.type);
  ReadDword(key.get(), L"Start", &read.startType);
  ReadDword(key.get(), L"ErrorControl", &read.errorControl);
  read.imagePath = ReadText(key.get(), L"ImagePath");
  read.loadOrderGroup = ReadText(key.get(), L"Group");
  read.dependencies = ReadList(key.get(), L"DependOnService");
  read.startName = ReadText(key.get(), L"ObjectName");
  read.displayName = ReadText(key.get(), L"DisplayName");
  if (read.displayName.empty())
    read.displayName = name;
  *config = std::move(read);
  return ERROR_SUCCESS;
}

}  // namespace plat::services
