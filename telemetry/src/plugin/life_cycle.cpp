// Start, Initialize, Stop, Uninitialize and Uninstall, by instance kind.
#include <string>

#include "cycle_report_log.h"
#include "frame/zhf_identities.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

void LogSink(void* context, uint32_t level, const wchar_t* tag, const wchar_t* text) {
  auto* plugin = static_cast<CZHFPluginSample*>(context);
  if (plugin->HasLogCallback())
    plugin->Log(level, L"(%s)%s", tag, text);
}

// Whole days since 1970 (UTC): 100-ns units to whole hours, then to days.
int CurrentDays() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kEpochUnits = 116444736000000000ULL;
  const uint64_t since1970 = units > kEpochUnits ? units - kEpochUnits : 0;
  return static_cast<int>(since1970 / 36000000000ULL / 24);
}

bool KeyOpensForReading(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool AppDataFolder(std::wstring* folder) {
  wchar_t path[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE))
    return false;
  *folder = path;
  return true;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

HRESULT CZHFPluginSample::Start() {
  std::lock_guard<std::mutex> serialised(m_lifeCycleLock);
  if (m_bStarted.load() != 0)
    return S_OK;
  BindCycleReportLog(&LogSink, this);
  if (IsServiceInstance()) {
    if (!KeyOpensForReading(usage::kCycleReportKey)) {
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kCycleReportKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    }
    CycleReportLog(6, L"CycleReport", L"Start - current days:%d", CurrentDays());
  }
  m_dbVersionWritten = false;
  if (!m_helpers.Load(*this, HostProgramFolder()))
    return E_FAIL;

  m_dbMutexTimeout = 30000;
  InitialMutex();
  if (!KeyOpensForReading(usage::kDatabaseKey))
    UpdateRegistryTime();
  const bool key1 = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_uploadServerKeyPath1.c_str(), 0, KEY_READ,
                                  &m_uploadServerKey1) == ERROR_SUCCESS;
  const bool key2 = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_uploadServerKeyPath2.c_str(), 0, KEY_READ,
                                  &m_uploadServerKey2) == ERROR_SUCCESS;
  if (!key1 || !key2)
    UpdateRegistryUploadServer();
  UpdateDBVersion();
  PrepareStorage();
  ReadConfiguration();
  if (IsServiceInstance())
    StartWorkers();
  CheckUploadFolder();
  m_bStarted = 1;
  // A host may initialise before it starts; the model gate's list is only known from here on.
  if (!IsServiceInstance() && m_gateWaitsForStart.exchange(false))
    DecideModelGate();
  return S_OK;
}

void CZHFPluginSample::InitialMutex() {
  m_hMutex = usage::CreateDatabaseMutex();
  Log(6, m_hMutex != nullptr ? L"[InitialMutex] Success create Mutex"
                             : L"[InitialMutex] Failed create Mutex");
}

HRESULT CZHFPluginSample::Initialize() {
  ReadUWPInfo();
  if (IsServiceInstance()) {
    m_periodCounters.Register(UsageStorePluginId, L"VX_APP_Launch");
    if (!m_helpers.Valid()) {
      Log(5, L"[Initialize] Function failed! Reason: dll or function pointer invalid.");
      return E_FAIL;
    }
    return S_OK;
  }
  Log(6, L"[Initialize] Check SystemFamilyName/ModelName for rawinput");
  {
    std::lock_guard<std::mutex> serialised(m_lifeCycleLock);
    if (m_bStarted.load() == 0) {
      m_gateWaitsForStart = true;
      return S_OK;
    }
  }
  DecideModelGate();
  return S_OK;
}

void CZHFPluginSample::DecideModelGate() {
  if (ModelGateOpen())
    StartBehindModelGate();
}

HRESULT CZHFPluginSample::Stop() {
  if (IsServiceInstance())
    m_periodCounters.Flush();
  return S_OK;
}

HRESULT CZHFPluginSample::Uninitialize() {
  std::lock_guard<std::mutex> serialised(m_lifeCycleLock);
  m_gateWaitsForStart = false;
  // A collector may run without a start (the front-end app's first opening comes as a service
  // message): it is stopped and joined whatever the started flag says.
  StopRawInputCollection();
  if (m_bStarted.load() == 0)
    return S_OK;
  StopWorkers();
  m_periodCounters.FinishPendingFlush();
  m_requestsOpen = false;
  // Waits for host threads still inside a statement; none starts after this.
  m_helpers.Free();
  // Only this thread's ownership could be released here, and the host's thread holds none; the
  // handle itself is closed so that every Start does not leave one behind.
  if (m_hMutex != nullptr) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  for (HKEY* key : {&m_uploadServerKey1, &m_uploadServerKey2}) {
    if (*key != nullptr)
      RegCloseKey(*key);
    *key = nullptr;
  }
  UnbindCycleReportLog(this);
  m_bStarted = 0;
  return S_OK;
}

HRESULT CZHFPluginSample::Uninstall() {
  if (m_bDataRemoved.exchange(true))
    return 0;
  std::wstring appData;
  AppDataFolder(&appData);
  const std::wstring service = appData + L"\\KOVO\\BRISVEL SKARN Service";
  const std::wstring db = service + L"\\" + m_dbFileName;
  DeleteFileW(db.c_str());
  Log(6, L"[RemoveDataCollectionItems] Remove DB");

  const std::wstring link = service + L"\\UsageInsightPlugin\\TelemetryLink2.dll";
  if (Exists(link)) {
    Log(6, L"[RemoveDataCollectionItems] Removing TelemetryLink2.dll");
    DeleteFileW(link.c_str());
    Log(6, Exists(link) ? L"[RemoveDataCollectionItems] Remove TelemetryLink2.dll failed"
                        : L"[RemoveDataCollectionItems] Remove TelemetryLink2.dll success");
  }

  const std::wstring logPool = service + L"\\LogPool";
  const std::wstring infoIni = logPool + L"\\info.ini";
  DeleteFileW(infoIni.c_str());
  RemoveDirectoryW(logPool.c_str());
  Log(6, L"[RemoveDataCollectionItems] Remove LogPool");

  const bool dbLeft = Exists(db);
  const bool infoLeft = Exists(infoIni);
  const DWORD poolAttributes = GetFileAttributesW(logPool.c_str());
  const bool poolLeft =
      poolAttributes != INVALID_FILE_ATTRIBUTES && (poolAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  Log(6, L"[RemoveDataCollectionItems] dbFileExist: %s", LowerBool(dbLeft));
  Log(6, L"[RemoveDataCollectionItems] logPoolFileExist: %s", LowerBool(infoLeft));
  Log(6, L"[RemoveDataCollectionItems] logPoolFolderPathExist: %s", LowerBool(poolLeft));
  const bool removed = !dbLeft && !infoLeft && !poolLeft;
  Log(6, L"[RemoveDataCollectionItems] Suceess removed: %s", LowerBool(removed));
  return removed ? 1 : 0;
}
