// What the plug-in knows of the front-end app: its version and the privacy-policy flags, from the
// host's UWPInfo answer, service message 4098 and the connection event; display events; the game
// provider's callback.
#include "front_end_ids.h"
#include "raw_input_collector.h"
#include "text_conversion.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

constexpr uint32_t kUWPInfoMessage = 4098;

// A missing key or a value of another type counts as false.
bool BoolOf(const KovoValueSet& set, const char* key) {
  bool value = false;
  const ZHFValue* found = set.GetValue(key);
  return found != nullptr && found->ReadBool(&value) && value;
}

}  // namespace

std::wstring CZHFPluginSample::UwpVersion() const {
  std::lock_guard<std::mutex> guard(m_uwpVersionLock);
  return m_uwpVersion;
}

void CZHFPluginSample::SetUwpVersion(const std::wstring& version) {
  std::lock_guard<std::mutex> guard(m_uwpVersionLock);
  m_uwpVersion = version;
}

void CZHFPluginSample::ReadUWPInfo() {
  KovoValueSet info;
  if (QueryNoArgs(L"UWPInfo", &info) < 0)
    return;
  const bool installed = BoolOf(info, "IsInstalled");
  SetUwpVersion(info.GetWString("Version"));
  m_PPRead = BoolOf(info, "PPRead");
  m_PPAgree = BoolOf(info, "PPAgreed");
  Log(4, L"VX UWP Info: isInstalled:%s, Version:%s, PPRead:%s, PPAgreed:%s", TitleBool(installed),
      UwpVersion().c_str(), TitleBool(m_PPRead), TitleBool(m_PPAgree));
}

void CZHFPluginSample::OnUWPConnectionChange(int connected) {
  if (connected == 0)
    return;
  Log(6, L"OnUWPConnectionChange: Connect");
  if (IsServiceInstance()) {
    Log(6, L"OnUWPConnectionChange: System session, do BI_Init");
    m_bBI_Init = BI_Init();
    Log(6, m_bBI_Init ? L"OnUWPConnectionChange: do BI_Init success"
                      : L"OnUWPConnectionChange: do BI_Init failed");
    return;
  }
  if (!m_bSystemFamilyName)
    return;
  Log(6, L"OnUWPConnectionChange: Usersession and in Rawinput collect SystemFamilyName list");
  KovoValueSet info;
  if (QueryNoArgs(L"UWPInfo", &info) >= 0)
    m_PPRead = BoolOf(info, "PPRead");
  FirstOpeningStep();
}

void CZHFPluginSample::OnServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data) {
  if (message != kUWPInfoMessage)
    return;
  KovoValueSet empty;
  const KovoValueSet& state = data != nullptr ? *data : empty;
  SetUwpVersion(state.GetWString("Version"));
  m_PPRead = BoolOf(state, "PPRead");
  m_PPAgree = BoolOf(state, "PPAgreed");
  switch (event) {
    case 1:
      Log(4, L"UWPInfoEvent::Uninstalled");
      break;
    case 2:
      Log(4, L"UWPInfoEvent::Installed V%s", UwpVersion().c_str());
      break;
    case 4:
      Log(4, L"UWPInfoEvent::PrivacyPolicyRead");
      if (!m_PPRead)
        break;
      if (IsServiceInstance()) {
        Log(4, L"UWPInfoEvent::PrivacyPolicyRead, do BI_Init");
        m_bBI_Init = BI_Init();
        Log(4, m_bBI_Init ? L"UWPInfoEvent::PrivacyPolicyRead, do BI_Init success"
                          : L"UWPInfoEvent::PrivacyPolicyRead, do BI_Init failed");
      } else {
        FirstOpeningStep();
      }
      break;
    case 5:
      Log(4, L"UWPInfoEvent::PrivacyPolicyStatusChanged: isAgree:%s", LowerBool(m_PPAgree));
      break;
    default:
      break;
  }
}

void CZHFPluginSample::SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                                       void* context) {
  m_powerSettingRegister.function = function;
  m_powerSettingRegister.context = context;
}

void CZHFPluginSample::SetHostCallbackC(ZHFHostFunction function, void* context) {
  m_hostCallbackC = function;
  m_hostCallbackCContext = context;
}

void CZHFPluginSample::OnPowerSettingChange(uint32_t event, const POWERBROADCAST_SETTING* setting) {
  if (event != PBT_POWERSETTINGCHANGE || setting == nullptr || m_bDisplayNotify == 0 ||
      setting->PowerSetting != usage::GUID_CONSOLE_DISPLAY_STATE || setting->DataLength < 1)
    return;
  m_rawInputLock.Lock();
  if (setting->Data[0] == 0) {
    Log(4, L"Display Off");
    if (m_pRawInput != nullptr)
      m_pRawInput->Pause();
  } else if (setting->Data[0] == 1) {
    Log(4, L"Display On");
    if (m_pRawInput != nullptr)
      m_pRawInput->Resume();
  }
  m_rawInputLock.Unlock();
}

HRESULT CZHFPluginSample::DoCallbackFunction(IZHFLibrary* from, KovoValueSet* request,
                                             KovoValueSet*) {
  const int32_t inGame = request != nullptr ? request->GetInt("InGameLibrary") : 0;
  m_rawInputLock.Lock();
  const bool collecting = m_pRawInput != nullptr;
  m_rawInputLock.Unlock();
  if (!collecting) {
    Log(5, L"DoCallbackFunction Failed, m_pRawInput = NULL");
    return E_FAIL;
  }
  // Only the game provider may pause, resume or flip the in-game state of the collector.
  GUID sender{};
  if (from == nullptr || from->GetId(&sender) != S_OK || sender != usage::GameEventProviderId) {
    Log(5, L"DoCallbackFunction Failed, the sender is not the game event provider");
    return E_FAIL;
  }
  m_rawInputLock.Lock();
  if (m_pRawInput == nullptr) {
    m_rawInputLock.Unlock();
    Log(5, L"DoCallbackFunction Failed, m_pRawInput = NULL");
    return E_FAIL;
  }
  Log(5, L"DoCallbackFunction Get InGameLibrary Success : %d", inGame);
  m_pRawInput->SetInGame(inGame != 0);
  m_rawInputLock.Unlock();
  return S_OK;
}
