// HwInventoryPlugin, the host plug-in that reports the machine's hardware: its object answers no
// commands; the front end's connection to the service instance starts one collection run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "frame/base_zhf_plugin.h"
#include "frame/joined_thread.h"
#include "frame/zhf_interfaces.h"
#include "win32.h"

// {07165460-3642-4590-A445-9950E61B4079}
inline constexpr GUID HwInventoryPluginId = {
    0x07165460, 0x3642, 0x4590, {0xA4, 0x45, 0x99, 0x50, 0xE6, 0x1B, 0x40, 0x79}};

class CHwInventoryPlugin final : public BaseZHFPlugin,
                                 public IZHFEventHandlerEx1,
                                 public IZHFDependentAttribute {
 public:
  explicit CHwInventoryPlugin(uint32_t sessionKind);
  ~CHwInventoryPlugin() override;

  // IUnknown, one count and one identity for every sub-object.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return BaseZHFPlugin::AddRef(); }
  ULONG Release() override { return BaseZHFPlugin::Release(); }

  // IZHFPlugin
  HRESULT Initialize() override { return 0; }
  HRESULT Uninitialize() override;
  HRESULT Start() override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT Uninstall() override;
  uint32_t GetPluginFlagA() override { return 1; }
  uint32_t GetPluginFlagB() override { return 0; }
  uint32_t GetPluginMask() override { return 0xFF; }
  uint32_t GetPluginFlagC() override { return 1; }
  HRESULT OnNotify(uint8_t, KovoValueSet*) override { return 0; }

  // IZHFEventHandlerEx1
  void OnSessionChange(uint32_t) override {}
  void OnDeviceChange(uint32_t, const void*) override {}
  void OnPowerSettingChange(uint32_t, const POWERBROADCAST_SETTING*) override {}
  void OnWindowsMessage(uint32_t, WPARAM, LPARAM) override {}
  void SetHostCallbackA(ZHFHostFunction function, void* context) override;
  void SetHostCallbackB(ZHFHostFunction function, void* context) override;
  void SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                       void* context) override;
  void SetHostCallbackC(ZHFHostFunction function, void* context) override;
  void SetHostCallbackD(ZHFHostFunction function, void* context) override;
  void OnExtendedEvent(uint32_t, const void*) override {}
  void OnUWPConnectionChange(int connected) override;

  // IZHFDependentAttribute
  uint32_t GetDependencyCount() override { return 1; }
  const GUID* GetDependencies() override { return &m_dependency; }

  bool IsUserSessionInstance() const { return SessionKind() != 0; }
  // Set by Uninitialize and the destructor; a run checks it between its steps and ends early.
  bool StopRequested() const { return m_stop.load(); }
  // Waits `milliseconds`, or less when a stop is requested; false when it was.
  bool Pause(DWORD milliseconds);

 private:
  // Waits for the running collection thread, if any (never from the thread itself).
  void JoinRun();

  GUID m_dependency;
  struct HostPair {
    void* function = nullptr;
    void* context = nullptr;
  };
  HostPair m_hostA, m_hostB, m_powerRegister, m_hostC, m_hostD;

  // One run at a time: the INI file and the registry flag have no guard of their own.
  std::mutex m_runMutex;
  JoinedThread m_run;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  ScopedKernelHandle m_stopEvent;
};

// HKLM "SOFTWARE\KOVO\QYVLiveServicePackage" `ahwp` = 1: the first inventory row was accepted.
bool writeInventoryFlag();
