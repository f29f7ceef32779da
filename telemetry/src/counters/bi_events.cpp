// The behaviour-event library: its initialisation with the device, app and user facts, the
// "InsertBIData" command, and the hourly upload of its files.
#include <optional>
#include <string>

#include "file_and_key_reads.h"
#include "frame/ansi_text.h"
#include "frame/zhf_identities.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "usage_plugin.h"
#include "win32.h"
#include "wmi_reads.h"

namespace {

constexpr wchar_t kTimeZoneUpdateKey[] = L"SYSTEM\\CurrentControlSet\\Services\\tzautoupdate";

// A number below HKLM, telling a missing key (`opened` false) from a missing value.
std::optional<DWORD> ReadMachineDword(const wchar_t* path, const wchar_t* name, bool* opened) {
  ScopedRegKey key;
  *opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.GetAddressOf()) == ERROR_SUCCESS;
  return usage::ReadDword(key.Get(), name);
}

bool ReadText(const wchar_t* path, const wchar_t* name, size_t maxBytes, std::wstring* value,
              bool* opened) {
  HKEY key = nullptr;
  value->clear();
  *opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (!*opened)
    return false;
  std::wstring buffer(maxBytes / 2 + 1, L'\0');
  DWORD size = static_cast<DWORD>((maxBytes / 2) * sizeof(wchar_t));
  DWORD type = 0;
  const bool read =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ);
  RegCloseKey(key);
  if (read)
    *value = buffer.c_str();
  return read;
}

std::string Ansi(const std::wstring& text) {
  return AnsiOfWide(text);
}

}  // namespace

using usage::ConnectCimv2;
using usage::ForEachRow;
using usage::RunQuery;

std::wstring CZHFPluginSample::HostText(const wchar_t* query) {
  KovoValueSet reply;
  if (QueryNoArgs(query, &reply) < 0)
    return std::wstring();
  return reply.GetWString(AnsiOfWide(query));
}

// The user's region and language, from the user-session instance.
bool CZHFPluginSample::UserInfoFromSession(std::wstring* geo, std::wstring* language,
                                           HRESULT* result) {
  KovoValueSet request, reply;
  request.SetWString("Cmd", L"GetUserInfo");
  *result = SendRequest(&UsageStorePluginId, &request, &reply,
                        static_cast<uint8_t>(ZHFSession::UserSession));
  if (*result != S_OK)
    return false;
  const ZHFValue* value = reply.ContainsKey("Geo") ? reply.GetValue("Geo") : nullptr;
  if (value != nullptr && value->GetType() == ZHFValueType::String)
    *geo = value->GetWString();
  value = reply.ContainsKey("Language") ? reply.GetValue("Language") : nullptr;
  if (value != nullptr && value->GetType() == ZHFValueType::String && language != nullptr)
    *language = value->GetWString();
  return true;
}

bool CZHFPluginSample::DebugServerSwitch(bool* isDebug) {
  for (const std::wstring* path : {&m_uploadServerKeyPath1, &m_uploadServerKeyPath2}) {
    bool opened = false;
    const std::optional<DWORD> value =
        ReadMachineDword(path->c_str(), L"Upload_Debug_Server", &opened);
    if (opened) {
      *isDebug = value.value_or(0) != 0;
      return value.has_value();
    }
  }
  *isDebug = false;
  return false;
}

// One path for the library's folder, whoever asks: the all-users application data folder's.
std::wstring CZHFPluginSample::BehaviourEventFolder() {
  wchar_t appData[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, appData)))
    return std::wstring();
  return std::wstring(appData) + L"\\KOVO\\BRISVEL SKARN BI";
}

bool CZHFPluginSample::BI_Init() {
  Log(6, L"[BI_Init] Begin");
  // The library writes its event files here as the system account and uploads what it finds, so
  // a folder that another account made or replaced is made again as the service's own.
  const std::wstring folder = BehaviourEventFolder();
  if (folder.empty() || !PrepareServiceFolder(folder)) {
    Log(6, L"[BI_Init] Create BI DB folder failed");
    Log(6, L"[BI_Init] End, bBI_Init result = %d", 0);
    return false;
  }
  Log(6, L"[BI_Init] Create BI DB folder success or folder already exists");
  const std::string serial = Ansi(HostText(L"SerialNumber"));
  KovoValueSet info;
  std::wstring appVersion;
  if (QueryNoArgs(L"UWPInfo", &info) >= 0)
    appVersion = info.GetWString("Version");
  std::wstring serviceVersion;
  bool opened = false;
  ReadText(L"SOFTWARE\\KOVO\\BRISVEL SKARN Service", L"DisplayVersion", 510, &serviceVersion,
           &opened);
  char winVersion[32] = {0};
  std::wstring geo, language;
  bool result = false;
  {
    HelperLibraries::Use helpers(m_helpers);
    if (helpers && helpers->QueryWinVersion != nullptr)
      helpers->QueryWinVersion(winVersion, 32);
    winVersion[31] = '\0';
  }
  HRESULT sent = 0;
  if (UserInfoFromSession(&geo, &language, &sent))
    Log(6, L"[BI_Init] Get User Info by usersession success");
  else
    Log(6, L"[BI_Init] Get Geo by usersession failed, Result:0%08x", static_cast<uint32_t>(sent));
  const bool isAutoTimeZone =
      ReadMachineDword(kTimeZoneUpdateKey, L"Start", &opened).value_or(3) == 3;
  const int timeZone = geo == L"CN" && isAutoTimeZone ? 2 : 1;
  bool isDebug = false;
  if (DebugServerSwitch(&isDebug))
    Log(6, isDebug ? L"[BI_Init] upload to debug server" : L"[BI_Init] upload to release server");
  const std::wstring winVersionText = WideOfAnsi(winVersion);
  Log(6,
      L"[BI_Init] BI_Init param: callerAppVersion = %s, callerServiceVersion = %s, "
      L"winVersion_Char = %s, currentUiLanguage = %s, BIDBFolder = %s, geo = %s, timeZone = %d, "
      L"isAutoTimeZone = %d, isDebug = %d, BIType = %d",
      appVersion.c_str(), serviceVersion.c_str(), winVersionText.c_str(), language.c_str(),
      folder.c_str(), geo.c_str(), timeZone, isAutoTimeZone ? 1 : 0, isDebug ? 1 : 0, 0);
  {
    HelperLibraries::Use helpers(m_helpers);
    // The application key is a setting of the sealed configuration; it is never logged.
    if (helpers && helpers->Init_C != nullptr && !m_config.m_biApplicationKey.empty())
      result = helpers->Init_C(m_config.m_biApplicationKey.c_str(), serial.c_str(),
                               Ansi(appVersion).c_str(), Ansi(serviceVersion).c_str(), winVersion,
                               Ansi(language).c_str(), folder.c_str(), 0, Ansi(geo).c_str(),
                               timeZone, isAutoTimeZone, isDebug, 0);
  }
  Log(6, L"[BI_Init] End, bBI_Init result = %d", result ? 1 : 0);
  return result;
}

HRESULT CZHFPluginSample::DoInsertBIData(IZHFLibrary*, KovoValueSet* request,
                                         KovoValueSet* response) {
  KovoValueSet scratch;
  KovoValueSet* reply = response != nullptr ? response : &scratch;
  Log(6, L"[DoInsertBIData] Begin");
  Log(6, L"[DoInsertBIData] m_bBI_Init = %d, m_PPRead = %d", m_bBI_Init.load() ? 1 : 0,
      m_PPRead.load() ? 1 : 0);
  bool sent = false;
  if (m_bBI_Init.load() && m_PPRead.load() && request != nullptr) {
    bool complete = true;
    for (const char* key : {"Subject", "Behavior", "Page", "Category"})
      complete = complete && request->ContainsKey(key);
    if (!complete) {
      Log(6, L"[DoInsertBIData] ContainsKey error");
    } else {
      const int32_t subject = request->GetInt("Subject");
      const int32_t behavior = request->GetInt("Behavior");
      const int32_t page = request->GetInt("Page");
      const std::wstring category = request->GetWString("Category");
      Log(6,
          L"[DoInsertBIData] ContainsKey : Subject = %d, Behavior = %d, Page = %d, category = %s",
          subject, behavior, page, category.c_str());
      HelperLibraries::Use helpers(m_helpers);
      if (helpers && helpers->BISendEvent_W != nullptr) {
        helpers->BISendEvent_W(subject, category.c_str(), behavior, page, 1);
        Log(6, L"[DoInsertBIData] BISendEvent finish");
        sent = true;
      }
    }
  }
  reply->SetBool("Result", sent);
  Log(6, L"[DoInsertBIData] End");
  return S_OK;
}

void CZHFPluginSample::AutoUploadBIDB() {
  Log(6, L"[AutoUploadBIDB] Begin");
  DWORD wait = 600000;
  for (;;) {
    Log(6, L"[AutoUploadBIDB] While Begin, start wait");
    if (WaitForSingleObject(m_stopEvent, wait) == WAIT_OBJECT_0) {
      Log(6, L"[AutoUploadBIDB] End");
      return;
    }
    wait = 3600000;
    if (m_PPRead.load())
      UploadBehaviourEvents();
    Log(6, L"[AutoUploadBIDB] While End");
  }
}

void CZHFPluginSample::UploadBehaviourEvents() {
  Log(6, L"[AutoUploadBIDB] PPRead is true");
  bool isDebug = false;
  if (DebugServerSwitch(&isDebug))
    Log(6, isDebug ? L"[AutoUploadBIDB] upload to debug server"
                   : L"[AutoUploadBIDB] upload to release server");
  const std::wstring folder = BehaviourEventFolder();
  const usage::PathKind kind = folder.empty() ? usage::PathKind::Error : usage::InspectPath(folder);
  if (kind == usage::PathKind::Missing || kind == usage::PathKind::Error) {
    Log(6, L"[AutoUploadBIDB] BIDB Folder not Exist");
    return;
  }
  // Files that another account could put there are never uploaded as the device's events.
  if (kind != usage::PathKind::Directory || !usage::OwnedBySystemOrAdministrators(folder)) {
    Log(4,
        L"[AutoUploadBIDB] %s is not the service's own folder; it is made again, nothing is "
        L"uploaded",
        folder.c_str());
    PrepareServiceFolder(folder);
    return;
  }
  usage::RemoveEveryoneAccess(folder);
  Log(6, L"[AutoUploadBIDB] BIDB Folder Exist");
  std::wstring date;
  bool opened = false;
  if (!ReadText(L"SOFTWARE\\KOVO\\FactoryConfig", L"ManufacturingDate", 510, &date, &opened) ||
      date.empty())
    date = L"1900-01-01";
  for (wchar_t& c : date)
    if (c == L'/')
      c = L'-';
  int productType = 0;
  GetChassisType(&productType);
  std::wstring uuid = HostText(L"SystemDeviceUUID");
  if (uuid.empty())
    uuid = L"NA";
  const std::wstring model = HostText(L"ModelName");
  const std::wstring serial = HostText(L"SerialNumber");
  const std::optional<DWORD> start = ReadMachineDword(kTimeZoneUpdateKey, L"Start", &opened);
  if (!opened)
    Log(6, L"[AutoUploadBIDB] Cant open AutoTimeZone key");
  else
    Log(6, start ? L"[AutoUploadBIDB] Get AutoTimeZone Value success"
                 : L"[AutoUploadBIDB] Get AutoTimeZone Value failed");
  const bool isAutoTimeZone = start.value_or(3) == 3;
  std::wstring geo;
  HRESULT sent = 0;
  if (UserInfoFromSession(&geo, nullptr, &sent))
    Log(6, L"[AutoUploadBIDB] Get Geo by usersession success");
  else
    Log(6, L"[AutoUploadBIDB] Get Geo by usersession failed, Result:0%08x",
        static_cast<uint32_t>(sent));
  std::wstring zoneName;
  const bool zoneRead = ReadText(L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation",
                                 L"TimeZoneKeyName", 256, &zoneName, &opened);
  if (!opened)
    Log(6, L"[AutoUploadBIDB] Cant open TimeZoneKeyName key");
  else
    Log(6, zoneRead ? L"[AutoUploadBIDB] Get TimeZoneKeyName Value success"
                    : L"[AutoUploadBIDB] Get TimeZoneKeyName Value failed");
  const int timeZone = zoneName == L"China Standard Time" ? 2 : 1;
  if (timeZone == 2)
    Log(6, L"[AutoUploadBIDB] TimeZoneKeyName = China Standard Time");
  else
    Log(6, L"[AutoUploadBIDB] TimeZoneKeyName = %s", zoneName.c_str());
  Log(6, L"[AutoUploadBIDB] BIUploadFromFiles begin");
  Log(6,
      L"[AutoUploadBIDB] BIUploadFromFiles param\xFF1A"
      L"BIDBFolderPath = %s, randomUUID = %s, deviceModel = %s, productType = %d, callerAppName = "
      L"%s, manufacturingDate = %s, bIServer = %d, geo = %s, timeZone = %d, isAutoTimeZone = %d, "
      L"isDebug = %d",
      folder.c_str(), uuid.c_str(), model.c_str(), productType, L"Brisvel Skarn", date.c_str(), 0,
      geo.c_str(), timeZone, isAutoTimeZone ? 1 : 0, isDebug ? 1 : 0);
  {
    HelperLibraries::Use helpers(m_helpers);
    if (helpers && helpers->BIUploadFromFiles != nullptr)
      helpers->BIUploadFromFiles(Ansi(folder).c_str(), m_config.m_biApplicationKey.c_str(),
                                 Ansi(serial).c_str(), Ansi(uuid).c_str(), Ansi(model).c_str(),
                                 productType, "Brisvel Skarn", Ansi(date).c_str(), 0,
                                 Ansi(geo).c_str(), timeZone, isAutoTimeZone, isDebug);
  }
  Log(6, L"[AutoUploadBIDB] BIUploadFromFiles end");
}

void CZHFPluginSample::GetChassisType(int* out) {
  const ComApartment apartment(COINIT_MULTITHREADED);
  if (!apartment.IsInitialized())
    OutputDebugStringW(L"Failed to initialize COM library. Error code = 0x");
  ComPtr<IWbemServices> services;
  ComPtr<IEnumWbemClassObject> rows;
  if (!ConnectCimv2(&services))
    return;
  if (!RunQuery(services.Get(), L"SELECT * FROM Win32_SystemEnclosure", rows.GetAddressOf())) {
    OutputDebugStringW(L"Query for operating system name failed.");
    return;
  }
  ForEachRow(rows.Get(), [&](IWbemClassObject* row) {
    ScopedVariant types;
    if (SUCCEEDED(row->Get(L"ChassisTypes", 0, &types.value, nullptr, nullptr)) &&
        types.value.vt == (VT_ARRAY | VT_I4) && types.value.parray != nullptr) {
      LONG lower = 0, upper = -1;
      if (SUCCEEDED(SafeArrayGetLBound(types.value.parray, 1, &lower)) &&
          SUCCEEDED(SafeArrayGetUBound(types.value.parray, 1, &upper)) && upper >= lower) {
        LONG first = 0;
        if (SUCCEEDED(SafeArrayGetElement(types.value.parray, &lower, &first)))
          *out = static_cast<int>(first);
      }
    }
  });
}
