// The two registry keys that hold the debug-server switch of the uploads: whichever is missing
// first is made, switched off.
#include "frame/zhf_identities.h"
#include "system_calls.h"
#include "usage_plugin.h"
#include "win32.h"

extern "C" void SetThreadCrashHandlers(const GUID& pluginId, const wchar_t* pluginName,
                                       const wchar_t* taskName);

void CZHFPluginSample::UpdateRegistryUploadServer() {
  SetThreadCrashHandlers(UsageStorePluginId, L"Usage Insight Plugin",
                         L"UsageInsight - UpdateRegistryUploadServer");
  HKEY first = nullptr;
  const std::wstring* missing = &m_uploadServerKeyPath1;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_uploadServerKeyPath1.c_str(), 0, KEY_ALL_ACCESS,
                    &first) == ERROR_SUCCESS) {
    HKEY second = nullptr;
    const bool both = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_uploadServerKeyPath2.c_str(), 0,
                                    KEY_ALL_ACCESS, &second) == ERROR_SUCCESS;
    RegCloseKey(first);
    if (both) {
      RegCloseKey(second);
      return;
    }
    missing = &m_uploadServerKeyPath2;
  }
  HKEY created = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, missing->c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &created, nullptr) != ERROR_SUCCESS)
    return;
  const DWORD off = 0;
  RegSetValueExW(created, L"Upload_Debug_Server", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                 sizeof(off));
  usage::FlushKey(created);
  RegCloseKey(created);
}
