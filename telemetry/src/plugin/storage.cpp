// Start's preparation of the database folder, the configuration and the Upload folder.
#include <algorithm>
#include <atomic>
#include <string>

#include "file_and_key_reads.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteWhenPresent(const std::wstring& path) {
  if (Exists(path))
    DeleteFileW(path.c_str());
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Read only the first line, at most 65,534 characters, as the setting file holds one line; the
// rest of a longer line is passed over, never held.
bool ReadFirstLine(const std::wstring& path, std::string* line) {
  constexpr size_t kLongest = 65534;
  ScopedKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return false;
  line->clear();
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    const char* end = std::find(buffer, buffer + read, '\n');
    line->append(buffer, std::min<size_t>(end - buffer, kLongest - line->size()));
    if (end != buffer + read)
      break;
  }
  if (!line->empty() && line->back() == '\r')
    line->pop_back();
  return true;
}

}  // namespace

void CZHFPluginSample::PrepareStorage() {
  wchar_t appData[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, appData)))
    return;
  wchar_t folder[MAX_PATH] = {0};
  wcsncpy(folder, appData, MAX_PATH - 1);
  PathAppendW(folder, L"KOVO\\BRISVEL SKARN Service");
  m_dbFolder = folder;
  m_dbPath = m_dbFolder + L"\\" + m_dbFileName;
  // The mutex and the path are in place: the database road takes requests from here on.
  m_requestsOpen = true;
  wchar_t config[MAX_PATH] = {0};
  wcsncpy(config, appData, MAX_PATH - 1);
  PathAppendW(config, L"KOVO\\BRISVEL SKARN Config\\UsageInsight\\config.set");
  m_configSetPath = config;

  DeleteWhenPresent(m_dbFolder + L"\\BrisvelSkarn.db");
  for (int n = 0; n <= 4; ++n)
    DeleteWhenPresent(m_dbFolder + L"\\BrisvelSkarn_v1." + std::to_wstring(n) + L".db");
  ClearDBOnSchemeChange();
  if (usage::FileLength(m_dbPath) == 0)
    DeleteFileW(m_dbPath.c_str());
  if (!Exists(m_dbPath))
    CreateDB();
}

void CZHFPluginSample::ClearDBOnSchemeChange() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, usage::kSchemeKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  wchar_t version[261] = {0};
  DWORD size = 260 * sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &size);
  RegCloseKey(key);
  if (read == ERROR_SUCCESS && type == REG_SZ && std::wstring(version) == m_schemeVersion)
    return;
  if (!Exists(m_dbPath))
    return;
  DeleteFileW(m_dbPath.c_str());
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kSchemeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring wide = NarrowToWide(m_schemeVersionNarrow);
  RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  usage::FlushKey(key);
  RegCloseKey(key);
}

void CZHFPluginSample::ReadConfiguration() {
  // Each call decrypts into a name of its own, so the two instances never read or delete each
  // other's file, and a config.json left from before (or planted) is never read.
  static std::atomic<unsigned> calls{0};
  const std::wstring folder = FolderOf(m_configSetPath);
  const std::wstring stale = folder + L"config.json";
  const std::wstring jsonPath = folder + L"config." + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + std::to_wstring(++calls) + L".json";
  DeleteWhenPresent(stale);
  bool decrypted = false;
  {
    HelperLibraries::Use helpers(m_helpers);
    if (helpers && !m_configSetPath.empty())
      decrypted = helpers->DecryptAES(m_configSetPath.c_str(), jsonPath.c_str());
  }
  Log(6, L"[CheckFileValid] validDecrypt for jsonFilePath %s: %s", m_configSetPath.c_str(),
      LowerBool(decrypted));
  std::string line;
  if (decrypted && Exists(jsonPath) && ReadFirstLine(jsonPath, &line)) {
    switch (ReadSettingLine(line, &m_config)) {
      case ConfigReadOutcome::Read:
        break;
      case ConfigReadOutcome::StandardException:
        Log(2, L"[ReadSettingFile] exception");
        break;
      case ConfigReadOutcome::OtherFailure:
        Log(2, L"[ReadSettingFile] read setting file error");
        break;
    }
  }
  DeleteFileW(jsonPath.c_str());
  Log(6, L"[CheckFileValid] Remove decrypt file: %s", jsonPath.c_str());
  Log(6, L"[Join] m_version = %s", NarrowToWide(m_config.m_version).c_str());
  Log(6, L"[Join] m_Filter_LimitUpdateDay = %d", m_config.m_Filter_LimitUpdateDay);
  Log(6, L"[Join] m_Filter_AutoCheckDelayMins = %d", m_config.m_Filter_AutoCheckDelayMins);
  Log(6, L"[Join] m_Filter_DeviceYearSys = %d", m_config.m_Filter_DeviceYearSys);
  Log(6, L"[Join] m_Filter_DeviceYearPnel = %d", m_config.m_Filter_DeviceYearPnel);
  Log(6, L"[Join] m_Filter_Freq = %s", NarrowToWide(m_config.m_Filter_Freq).c_str());
}

void CZHFPluginSample::CheckUploadFolder() {
  switch (usage::InspectPath(m_uploadFolder)) {
    case usage::PathKind::Missing:
      // The packaging step creates it.
      return;
    case usage::PathKind::Error:
      Log(2, L"[CheckUploadFolder] cannot inspect %s", m_uploadFolder.c_str());
      return;
    case usage::PathKind::Directory:
      if (usage::OwnedBySystemOrAdministrators(m_uploadFolder))
        break;
      [[fallthrough]];
    case usage::PathKind::Link:
    case usage::PathKind::Other:
      // A folder that another account owns, or anything put in its place, may hold files the
      // service would upload or a link that redirects its deletes: it is made afresh.
      Log(4, L"[CheckUploadFolder] %s is not the service's own folder; it is made again",
          m_uploadFolder.c_str());
      if (!usage::RemoveTreeNoFollow(m_uploadFolder) ||
          !usage::CreateProtectedDirectory(m_uploadFolder))
        return;
      break;
  }
  usage::RemoveEveryoneAccess(m_uploadFolder);
}
