// UsageInsightPlugin's plug-in object: both instance kinds (the system service's and the user
// session's) share this class and its command table; Start, Initialize and the events decide by
// the session kind what each instance runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "configuration.h"
#include "frame/base_zhf_plugin.h"
#include "frame/critical_section_lock.h"
#include "frame/joined_thread.h"
#include "helper_libraries.h"
#include "period_counters.h"
#include "row_facts.h"
#include "win32/types.h"

class RawInputCollector;
namespace usage {
struct InsertRow;
}

class CZHFPluginSample final : public BaseZHFPlugin,
                               public IZHFEventHandlerEx1,
                               private IZHFServiceMessageHandler {
 public:
  explicit CZHFPluginSample(uint32_t inUserSession);
  ~CZHFPluginSample() override;

  // IUnknown, one identity for all three interface tables.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return BaseZHFPlugin::AddRef(); }
  ULONG Release() override { return BaseZHFPlugin::Release(); }

  // Life cycle.
  HRESULT Initialize() override;
  HRESULT Uninitialize() override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Uninstall() override;
  uint32_t GetPluginFlagA() override { return 1; }
  uint32_t GetPluginFlagB() override { return 1; }
  uint32_t GetPluginMask() override { return 0xFF; }
  uint32_t GetPluginFlagC() override { return 1; }
  HRESULT OnNotify(uint8_t, KovoValueSet*) override { return 0; }

  // Host events.
  void OnSessionChange(uint32_t) override {}
  void OnDeviceChange(uint32_t, const void*) override {}
  void OnPowerSettingChange(uint32_t event, const POWERBROADCAST_SETTING* setting) override;
  void OnWindowsMessage(uint32_t, WPARAM, LPARAM) override {}
  void SetHostCallbackA(ZHFHostFunction, void*) override {}
  void SetHostCallbackB(ZHFHostFunction, void*) override {}
  void SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                       void* context) override;
  void SetHostCallbackC(ZHFHostFunction function, void* context) override;
  void SetHostCallbackD(ZHFHostFunction, void*) override {}
  void OnExtendedEvent(uint32_t, const void*) override {}
  void OnUWPConnectionChange(int connected) override;

  // Service messages of the host.
  void OnServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data) override;

  bool IsServiceInstance() const { return OwnSession() == ZHFSession::Service; }
  bool PrivacyPolicyRead() const { return m_PPRead.load(); }
  std::wstring UwpVersion() const;

 private:
  // Commands.
  HRESULT DoSQLCommand(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  HRESULT DoCreateTable(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  HRESULT DoInsertData(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  HRESULT DoCallbackFunction(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  HRESULT DoGetUserInfo(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  HRESULT DoInsertBIData(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  HRESULT DoCountVXLaunch(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);

  // Front-end app state.
  void ReadUWPInfo();
  void SetUwpVersion(const std::wstring& version);
  void FirstOpeningStep();
  bool ModelGateOpen();
  void DecideModelGate();
  void StartBehindModelGate();
  void StartRawInputCollection();
  void StopRawInputCollection();
  static std::wstring BehaviourEventFolder();
  bool BI_Init();
  void UploadBehaviourEvents();
  void GetChassisType(int* out);
  std::wstring HostText(const wchar_t* query);
  bool UserInfoFromSession(std::wstring* geo, std::wstring* language, HRESULT* result);
  bool DebugServerSwitch(bool* isDebug);

  // Start's preparations.
  void InitialMutex();
  void PrepareStorage();
  void ClearDBOnSchemeChange();
  void ReadConfiguration();
  void CheckUploadFolder();
  void StartWorkers();
  void StopWorkers();

  // The database file (every statement through DoSQLCommand, under Global\DBMutex).
  HRESULT RunSQLCommand(KovoValueSet* request, KovoValueSet* response,
                        bool fromAnotherPlugin = false);
  HRESULT DoSQLCommandFromHost(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  void UpdateDBVersion();
  HRESULT CreateDB();
  static bool CreatingDB();
  bool TableExists(const std::wstring& table);
  void ReCreateDB();

  // Row insertion's device facts, asked of the host once they are known.
  bool ObtainBiosFacts();
  void ObtainDeviceFacts();
  bool GetOEMString(wchar_t buffer[260]);
  long GetRegistryKey(const wchar_t* path, const wchar_t* name, std::wstring* value);
  // "InsertData"'s steps, in their order.
  HRESULT CheckInsertDataReady(const KovoValueSet* request);
  bool PassesDeviceFilters(const usage::RowFacts& facts);
  std::wstring PartNumber(const usage::RowFacts& facts);
  bool AddFixedColumns(const std::wstring& table, const usage::RowFacts& facts,
                       const std::wstring& now, const std::wstring& part, usage::InsertRow* row);
  bool AddRequestColumns(const std::wstring& table, int32_t count, const KovoValueSet* columns,
                         usage::InsertRow* row);
  HRESULT StoreRow(const std::wstring& table, const usage::InsertRow& row, KovoValueSet* response);

  // The schedule: launch report, packaging, device facts, upload.
  void ReportLaunchCounts();
  void RunScheduleCycle();
  void UpdateRegistryTime();
  bool IsDataCollectModel();
  bool DoDataCollect();
  // Packaging into the Upload folder.
  void PackageDBtoUploadFolder();
  void PackageOversized(const std::wstring& packageName, const HelperLibraries::Use& helpers);
  void MakePackageTime();
  bool PrepareServiceFolder(const std::wstring& folder);
  void DeleteFolderFiles(const std::wstring& folder);
  bool CheckScheme(const std::string& name);
  // The upload call.
  void UploadDB_V2();
  int32_t UploadDataV2(const std::wstring& fileName, const std::wstring& path, bool debug);
  void PrepareUploadOverride(bool debug);
  DWORD UploadDebugSwitch(bool* readable);
  void UpdateRegistryUploadServer();

  static DWORD WINAPI AutoUpdateThreadProc(LPVOID parameter);
  static DWORD WINAPI AutoUploadBIDBThreadProc(LPVOID parameter);
  void AutoUpdate();
  void AutoUploadBIDB();

  // Object state.
  std::atomic<uint32_t> m_bStarted{0};
  // Requests of the database road are taken only once the mutex and the file's path are in
  // place, and no longer once Uninitialize takes them away.
  std::atomic<bool> m_requestsOpen{false};
  // Initialize came before Start: the model gate is decided once Start has read the list.
  std::atomic<bool> m_gateWaitsForStart{false};
  std::atomic<bool> m_bDataRemoved{false};
  std::atomic<bool> m_dbVersionWritten{false};
  mutable std::mutex m_uwpVersionLock;
  std::wstring m_uwpVersion;
  std::atomic<bool> m_PPRead{false};
  std::atomic<bool> m_PPAgree{false};
  std::atomic<bool> m_bBI_Init{false};
  // Serialises the life-cycle slots, which the host may call from several threads.
  std::mutex m_lifeCycleLock;

  // Raw input and display events.
  CriticalSectionLock m_rawInputLock;
  RawInputCollector* m_pRawInput = nullptr;
  bool m_bSystemFamilyName = false;
  std::atomic<bool> m_bGameEventRegistered{false};
  ZHFCallbackPair<ZHFPowerSettingRegisterCallback> m_powerSettingRegister;
  uint32_t m_bDisplayNotify = 0;
  HANDLE m_displayNotifyHandle = nullptr;
  ZHFHostFunction m_hostCallbackC = nullptr;
  void* m_hostCallbackCContext = nullptr;

  // Helper libraries.
  HelperLibraries m_helpers;

  // Database, folders and registry.
  std::wstring m_schemeVersion = L"1.5";
  std::string m_schemeVersionNarrow = "1.5";
  std::wstring m_dbBaseName = L"BrisvelSkarn_v1.5";
  std::wstring m_dbFileName = L"BrisvelSkarn_v1.5.db";
  std::wstring m_dbFolder;
  std::wstring m_dbPath;
  std::wstring m_configSetPath;
  std::wstring m_uploadFolder = L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload";
  std::wstring m_uploadServerKeyPath1 =
      L"Software\\KOVO\\BRISVEL SKARN Data Collection\\UploadServer";
  std::wstring m_uploadServerKeyPath2 = L"Software\\KOVO\\BRISVEL SKARN Service\\UploadServer";
  HKEY m_uploadServerKey1 = nullptr;
  HKEY m_uploadServerKey2 = nullptr;
  double limitDBBytes = 5242880.0;
  HANDLE m_hMutex = nullptr;
  std::wstring m_logPoolPath;
  std::wstring m_packageTime;
  std::wstring m_systemDeviceUUID;
  uint32_t m_dbMutexTimeout = 0;

  // Configuration.
  UsageConfiguration m_config;

  // Row insertion's device facts.
  usage::RowFactsCache m_rowFacts;

  // Period counters of the service instance.
  CycleReport m_periodCounters;

  // Workers of the service instance.
  HANDLE m_stopEvent = nullptr;
  JoinedThread m_hAutoUpdateThread;
  JoinedThread m_hBIUploadThread;
};

// Registry keys of the plug-in's own state, under HKLM.
namespace usage {
inline constexpr const wchar_t* kDatabaseKey = L"Software\\KOVO\\BRISVEL SKARN Service\\Database";
inline constexpr const wchar_t* kSchemeKey = L"Software\\KOVO\\BRISVEL SKARN Service\\Scheme";
inline constexpr const wchar_t* kCycleReportKey =
    L"SOFTWARE\\KOVO\\BRISVEL SKARN Service\\CycleReport";
}  // namespace usage
