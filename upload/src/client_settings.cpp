/*
 * Fills in built-in defaults first, then lets the registry replace them one by one, so a missing
 * key or value leaves its default standing. The credential has no default and stays empty.
 */
#include "client_settings.h"

#include "win32.h"

namespace telemetrylink {
namespace {

constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\KOVO\\TelemetryLinkV2";

std::string ReadText(HKEY key, const wchar_t* name, const std::string& fallback) {
  wchar_t buffer[1024] = {};
  // One character is held back because registry strings may lack their terminator: on Windows at
  // most 2046 bytes arrive, and the NUL lands at index 1023 or below. Longer values fail the query
  // and give the fallback, as do other types than REG_SZ.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return fallback;
  buffer[size / sizeof(wchar_t)] = 0;
  return plat::ToUtf8(buffer);
}

}  // namespace

ClientSettings LoadClientSettings() {
  ClientSettings settings;
  settings.globalServer = "bigdata-global.kovotelemetry.example";
  settings.chinaServer = "bigdata-cn.kovotelemetry.example";
  settings.globalSite = "https://www.globalsite.example/";
  settings.blockedSite = "https://www.blockedsite.example/";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return settings;
  settings.globalServer = ReadText(key, L"GlobalServer", settings.globalServer);
  settings.chinaServer = ReadText(key, L"ChinaServer", settings.chinaServer);
  settings.globalSite = ReadText(key, L"GlobalSite", settings.globalSite);
  settings.blockedSite = ReadText(key, L"BlockedSite", settings.blockedSite);
  settings.credential = ReadText(key, L"UploadCredential", "");
  RegCloseKey(key);
  return settings;
}

}  // namespace telemetrylink
