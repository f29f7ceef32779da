#include "HwInventoryPlugin.h"

#include <string>

#include "CollectionRun.h"
#include "FileLog.h"
#include "frame/registry_key_tree.h"
#include "frame/zhf_identities.h"
#include "win32.h"

namespace {

constexpr uint8_t kHwInventoryVersion[16] = {5, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};

// {7CF84547-86F6-4A0D-89C9-87D6D1AF8A62}
constexpr GUID kUpdateClientId = {
    0x7CF84547, 0x86F6, 0x4A0D, {0x89, 0xC9, 0x87, 0xD6, 0xD1, 0xAF, 0x8A, 0x62}};

}  // namespace

CHwInventoryPlugin::CHwInventoryPlugin(uint32_t sessionKind)
    : BaseZHFPlugin(&HwInventoryPluginId, &ServiceRelayId, L"HWInfo", L"HWInfo Description",
                    kHwInventoryVersion, sessionKind),
      m_dependency(UsageStorePluginId),
      m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CHwInventoryPlugin::~CHwInventoryPlugin() {
  m_stop = true;
  if (m_stopEvent)
    SetEvent(m_stopEvent.Get());
  JoinRun();
}

HRESULT CHwInventoryPlugin::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  void* found = nullptr;
  if (riid == IID_IZHFEventHandler || riid == IID_IZHFEventHandlerEx1)
    found = static_cast<IZHFEventHandlerEx1*>(this);
  else if (riid == IID_IZHFDependentAttribute)
    found = static_cast<IZHFDependentAttribute*>(this);
  if (found == nullptr)
    return BaseZHFPlugin::QueryInterface(riid, object);
  AddRef();
  *object = found;
  return S_OK;
}

// A run that is still going when the host shuts the plug-in down ends at its next step; the host
// only sees the delay, and the library is never unloaded under the collection thread.
HRESULT CHwInventoryPlugin::Uninitialize() {
  m_stop = true;
  if (m_stopEvent)
    SetEvent(m_stopEvent.Get());
  JoinRun();
  m_stop = false;
  if (m_stopEvent)
    ResetEvent(m_stopEvent.Get());
  return 0;
}

void CHwInventoryPlugin::JoinRun() {
  std::lock_guard lock(m_runMutex);
  // On the run's own thread (the run released the last reference) the owner lets the thread go:
  // it ends right after this.
  m_run.Join();
}

bool CHwInventoryPlugin::Pause(DWORD milliseconds) {
  if (m_stop)
    return false;
  if (!m_stopEvent) {
    Sleep(milliseconds);
    return !m_stop;
  }
  return WaitForSingleObject(m_stopEvent.Get(), milliseconds) == WAIT_TIMEOUT && !m_stop;
}

HRESULT CHwInventoryPlugin::Uninstall() {
  // The braced upper-case form of the update client's identity, as the key was named.
  std::wstring path = L"SOFTWARE\\KOVO\\Update\\Clients\\" + plat::FormatGuid(kUpdateClientId);
  wchar_t key[520] = {};
  if (path.size() >= 520)
    return 0;
  path.copy(key, path.size());
  return DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, key);
}

void CHwInventoryPlugin::SetHostCallbackA(ZHFHostFunction function, void* context) {
  m_hostA = {reinterpret_cast<void*>(function), context};
}
void CHwInventoryPlugin::SetHostCallbackB(ZHFHostFunction function, void* context) {
  m_hostB = {reinterpret_cast<void*>(function), context};
}
void CHwInventoryPlugin::SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                                         void* context) {
  m_powerRegister = {reinterpret_cast<void*>(function), context};
}
void CHwInventoryPlugin::SetHostCallbackC(ZHFHostFunction function, void* context) {
  m_hostC = {reinterpret_cast<void*>(function), context};
}
void CHwInventoryPlugin::SetHostCallbackD(ZHFHostFunction function, void* context) {
  m_hostD = {reinterpret_cast<void*>(function), context};
}

void CHwInventoryPlugin::OnUWPConnectionChange(int connected) {
  Log(4, L"[HWInfo] OnUWPConnectionChange : %s.", connected != 0 ? L"true" : L"false");
  Log(4, L"[HWInfo] m_inUserSession : %s.", IsUserSessionInstance() ? L"true" : L"false");
  if (connected != 1 || IsUserSessionInstance())
    return;
  // A connection while a run is going is dropped: two runs would share the INI file unguarded.
  bool idle = false;
  if (!m_running.compare_exchange_strong(idle, true)) {
    Log(4, L"[HWInfo] a collection run is already going; this connection starts none");
    return;
  }
  std::lock_guard lock(m_runMutex);
  AddRef();  // the run keeps the object alive until it ends
  // Start first joins the previous run's thread, which has ended (m_running was clear).
  const bool started = m_run.Start([this] {
    try {
      inventory::CollectInventory(*this);
      // Said before the run lets Uninitialize go on, so a host sees which run a shutdown cut
      // short.
      if (StopRequested())
        Log(4, L"[HWInfo] The collection run ended early: the plug-in is shutting down");
    } catch (...) {
      inventory::FileLog("[HWInfo] the collection run stopped on an unexpected error");
    }
    m_running = false;
    Release();
    return DWORD{0};
  });
  if (!started) {
    m_running = false;
    Release();  // no thread: silent, as the next connection tries again
  }
}

bool writeInventoryFlag() {
  ScopedRegKey key;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\QYVLiveServicePackage", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.GetAddressOf(), nullptr);
  if (status != ERROR_SUCCESS) {
    inventory::FileLog("RegCreateKeyEx error %d", static_cast<int>(status));
    return false;
  }
  const DWORD one = 1;
  status = RegSetValueExW(key.Get(), L"ahwp", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                          sizeof(one));
  key.Reset();
  if (status != ERROR_SUCCESS) {
    inventory::FileLog("Error writing Dword to Registry.");
    return false;
  }
  inventory::FileLog("sucess writing Dword to Registry. value=%d", 1);
  return true;
}
