// BoardDesk, the host plug-in that gives the host service its motherboard features: the plug-in
// object with its event interfaces, its command table and its start-up and shut-down.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/base_zhf_plugin.h"
#include "frame/critical_section_lock.h"
#include "frame/joined_thread.h"
#include "frame/zhf_interfaces.h"

// {B9BC4A1E-069A-41E1-B391-DABA8930B3DF}
inline constexpr GUID BoardDeskPluginId = {
    0xB9BC4A1E, 0x069A, 0x41E1, {0xB3, 0x91, 0xDA, 0xBA, 0x89, 0x30, 0xB3, 0xDF}};

class BoardDesk;
using BoardDeskHandler = HRESULT (BoardDesk::*)(IZHFLibrary*, KovoValueSet*, KovoValueSet*);

struct BoardDeskCommand {
  const wchar_t* name;
  BoardDeskHandler handler;
};

// One of the two test threads and what guards it: the commands that start and stop it hold the
// lock; the thread itself only reads the run flag, once per pass.
struct TestThread {
  JoinedThread thread;
  std::atomic<uint32_t> run{0};
  CriticalSectionLock lock;
};

class BoardDesk final : public BaseZHFPlugin,
                        public IZHFEventHandlerEx2,
                        public IZHFGlimEventHandler,
                        public IZHFDependentAttribute,
                        public IZHFQLSEventHandler,
                        public IZHFDiagnosticsHandler,
                        public IZHFServiceMessageHandler {
 public:
  explicit BoardDesk(uint32_t sessionKind);
  ~BoardDesk() override;

  // The command table in the order the constructor registers it.
  static const BoardDeskCommand kCommands[];
  static const size_t kCommandCount;

  // IUnknown, one count and one identity for every sub-object.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return BaseZHFPlugin::AddRef(); }
  ULONG Release() override { return BaseZHFPlugin::Release(); }

  // IZHFPlugin
  HRESULT Initialize() override;
  HRESULT Uninitialize() override;
  HRESULT Start() override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT Uninstall() override { return 0; }
  uint32_t GetPluginFlagA() override { return 1; }
  uint32_t GetPluginFlagB() override { return 1; }
  uint32_t GetPluginMask() override { return 255; }
  uint32_t GetPluginFlagC() override { return 1; }
  HRESULT OnNotify(uint8_t sourceSession, KovoValueSet* notification) override;

  // IZHFEventHandlerEx2
  void OnSessionChange(uint32_t event) override;
  void OnDeviceChange(uint32_t event, const void* data) override;
  void OnPowerSettingChange(uint32_t event, const POWERBROADCAST_SETTING* setting) override;
  void OnWindowsMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  void SetHostCallbackA(ZHFHostFunction function, void* context) override;
  void SetHostCallbackB(ZHFHostFunction function, void* context) override;
  void SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                       void* context) override;
  void SetHostCallbackC(ZHFHostFunction function, void* context) override;
  void SetHostCallbackD(ZHFHostFunction function, void* context) override;
  void OnExtendedEvent(uint32_t, const void*) override {}
  void OnUWPConnectionChange(int connected) override;
  void OnExtendedEvent2(uint32_t, const void*) override {}

  // The other event interfaces.
  void OnGlimMessage(const ZHFGlimMessage* message) override;
  uint32_t GetDependencyCount() override { return 1; }
  const GUID* GetDependencies() override { return &m_dependency; }
  void OnQLSMessage(const ZHFQLSMessage* message) override;
  void CollectDiagnostics(const wchar_t* folder) override;
  void OnServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data) override;

  // Writes who asked for a command that restarts the computer, writes a BIOS item or starts a
  // program: the caller's name and identity as the host hands it over.
  void LogCaller(IZHFLibrary* caller, const wchar_t* handler);

  // Only the instance in the signed-in user's session runs the board and service checks.
  bool IsUserSessionInstance() const { return SessionKind() == 1; }

  // Test threads.
  HRESULT DoStartNotification(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoStopNotification(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  static DWORD WINAPI NotificationThreadProc(LPVOID plugin);
  static DWORD WINAPI ToastTestThreadProc(LPVOID plugin);
  DWORD RunToastTest();

  // State, feature and debug-mode queries.
  HRESULT DoCheckSystemResume(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoCheckVXServiceRestart(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetFeatures(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetType40Info(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoCheckDebugMode(IZHFLibrary*, KovoValueSet*, KovoValueSet*);

  // Handlers that answer as their feature does when it is not available on this machine.
  HRESULT DoSendTest(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetName(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoQueryInformation(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoRequestToastAppService(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoForwardGlimNotify(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoTestQOCCServer(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoPrivacyPolicyStatus(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetUWPVersionByAppService(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetConfigUWPVersion(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetPnelLandingPageInfo(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoSetFanSpeed(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoSmartTune(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetTellarPluginInfo(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetTellarPluginInfoForDashbaord(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoTellarReboot(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoCheckBrisvelSocketServer(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoCheckFrameworkReady(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetPowerSavingInfo(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetPPTLimit(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoSetPPTLimit(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoSaveCpuPowerSavingSettings(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoPowerSavingPPTCtrl(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetBiosPPTFlag(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetCpuFlag(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetCpuVendor(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoOpenPowerOptionPage(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetActivePowerPlan(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoSetPowerStatus(IZHFLibrary*, KovoValueSet*, KovoValueSet*);
  HRESULT DoGetHTMLSupport(IZHFLibrary*, KovoValueSet*, KovoValueSet*);

 private:
  // Clears the run flag, waits for the thread and forgets its handle, under the thread's lock.
  static void StopTestThread(TestThread& thread);
  // Everything after the first steps of Initialize that may raise.
  HRESULT InitializeSteps();

  uint32_t m_initialised = 0;
  ZHFCallbackPair<ZHFHostFunction> m_hostA, m_hostB, m_hostC, m_hostD;
  ZHFCallbackPair<ZHFPowerSettingRegisterCallback> m_powerSettingRegister;
  TestThread m_notification;
  TestThread m_toast;
  GUID m_dependency;
};
