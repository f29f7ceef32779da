// The library's three exports: the plug-in object for the host, the interface version, and the
// removal report that needs no object.
#include <cwchar>
#include <string>

#include "frame/registry_key_tree.h"
#include "frame/zhf_identities.h"
#include "kovo/export.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

constexpr GUID ConfigUpdateClientId = {
    0x8C09E38A, 0xEEE6, 0x4260, {0x9F, 0x17, 0xB8, 0xAB, 0xE2, 0x32, 0x35, 0xEA}};
constexpr GUID PeripheralConfigUpdateClientId = {
    0x2DC98322, 0x0C2A, 0x4F19, {0xA8, 0xE3, 0x2D, 0x10, 0x1D, 0x8F, 0x6F, 0xB4}};

bool DeleteUpdateClientKey(const GUID& id) {
  wchar_t path[kRegistryKeyTreePathCapacity] = {0};
  swprintf_s(path, kRegistryKeyTreePathCapacity,
             L"SOFTWARE\\KOVO\\Update\\Clients\\{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%"
             L"02hhX%02hhX%02hhX}",
             id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
             id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path) == 1;
}

// Each step's text is handed over in a buffer of 260 wide characters, as the host expects.
void Report(ZHFUninstallLogCallback log, const wchar_t* format, bool success) {
  if (log == nullptr)
    return;
  wchar_t text[260] = {0};
  swprintf_s(text, 260, format, success ? L"Success" : L"Failed");
  log(text);
}

}  // namespace

KOVO_EXPORT_C IZHFLibrary* QueryLibrary(uint32_t inUserSession) {
  try {
    return static_cast<IZHFPlugin*>(new CZHFPluginSample(inUserSession));
  } catch (...) {
    return nullptr;
  }
}

KOVO_EXPORT_C uint32_t QueryInterfaceVersion() {
  return 0x50001;
}

KOVO_EXPORT_C BOOL OnUninstall(ZHFUninstallLogCallback log) {
  try {
    Report(log, L"Delete package omaha id, result:%s", DeleteUpdateClientKey(UsageStorePluginId));
    Report(log, L"Delete config omaha id, result:%s", DeleteUpdateClientKey(ConfigUpdateClientId));
    Report(log, L"Delete peripheral config omaha id, result:%s",
           DeleteUpdateClientKey(PeripheralConfigUpdateClientId));
    wchar_t folder[MAX_PATH] = {0};
    bool deleted = false;
    if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE)) {
      const std::wstring path =
          std::wstring(folder) + L"\\KOVO\\BRISVEL SKARN Service\\InputRecord.ini";
      deleted = DeleteFileW(path.c_str()) != FALSE;
    }
    Report(log, L"Delete InputRecord.ini, result:%s", deleted);
  } catch (...) {
  }
  return TRUE;
}
