// The start of input usage collection in the user-session instance: the model gate, the first
// opening of the front-end app with the policy read, the collector's creation with its row road,
// and its stop.
#include "front_end_ids.h"
#include "raw_input_collector.h"
#include "usage_plugin.h"
#include "win32.h"

bool CZHFPluginSample::ModelGateOpen() {
  KovoValueSet model;
  std::wstring family;
  if (QueryNoArgs(L"ModelName", &model) >= 0)
    family = model.GetWString("SystemFamilyName");
  Log(6, L"[Initialize] Check SystemFamilyName, SystemFamilyName = %s", family.c_str());
  if (FamilyNameListed(m_config, family)) {
    Log(6, L"[Initialize] Check SystemFamilyName, m_bSystemFamilyName = true");
    m_bSystemFamilyName = true;
    return true;
  }
  Log(6, L"[Initialize] m_bSystemFamilyName = false, check ModelName");
  KovoValueSet again;
  if (QueryNoArgs(L"ModelName", &again) < 0)
    return false;
  const std::wstring name = again.GetWString("ModelName");
  Log(6, L"[Initialize] Check ModelName = %s", name.c_str());
  if (!ModelNameListed(m_config, name)) {
    Log(6, L"[Initialize] Check ModelName, m_bSystemFamilyName = false");
    return false;
  }
  Log(6, L"[Initialize] Check ModelName, m_bSystemFamilyName = true");
  m_bSystemFamilyName = true;
  return true;
}

void CZHFPluginSample::StartBehindModelGate() {
  if (m_powerSettingRegister.function != nullptr &&
      m_powerSettingRegister.function(m_powerSettingRegister.context,
                                      &usage::GUID_CONSOLE_DISPLAY_STATE,
                                      &m_displayNotifyHandle) >= 0)
    m_bDisplayNotify = 1;
  DWORD opened = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = sizeof opened;
    if (RegQueryValueExW(key, L"Opened_Before", nullptr, &type, reinterpret_cast<BYTE*>(&opened),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      opened = 0;
    RegCloseKey(key);
  }
  if (m_PPRead && opened == 1)
    StartRawInputCollection();
}

void CZHFPluginSample::FirstOpeningStep() {
  if (!m_PPRead)
    return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return;
  DWORD opened = 0, type = 0, size = sizeof opened;
  const bool before = RegQueryValueExW(key, L"Opened_Before", nullptr, &type,
                                       reinterpret_cast<BYTE*>(&opened), &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && opened == 1;
  if (!before) {
    const DWORD one = 1;
    RegSetValueExW(key, L"Opened_Before", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    StartRawInputCollection();
  }
  RegFlushKey(key);
  RegCloseKey(key);
}

void CZHFPluginSample::StartRawInputCollection() {
  m_rawInputLock.Lock();
  if (m_pRawInput != nullptr) {
    m_rawInputLock.Unlock();
    return;
  }
  // The collector's log lines are texts, never formats.
  auto* collector = new RawInputCollector([this](const std::wstring& text) { LogText(6, text); },
                                          InputRecordFile::DefaultPath());
  collector->InsertRowCallback = [this](const std::wstring& table, const std::wstring* names,
                                        const std::wstring* values, int count) -> long {
    std::vector<const wchar_t*> nameTexts, valueTexts;
    for (int i = 0; i < count; ++i) {
      nameTexts.push_back(names[i].c_str());
      valueTexts.push_back(values[i].c_str());
    }
    return InsertData(table, nameTexts.data(), valueTexts.data(), count);
  };
  collector->Start();
  m_pRawInput = collector;
  m_rawInputLock.Unlock();

  KovoValueSet request, reply;
  request.SetWString("Cmd", L"RegisterGameForegroundEvent");
  request.SetWString("CallBackCommand", L"DoCallbackFunction");
  SendRequestLocal(&usage::GameEventProviderId, &request, &reply);
  bool registered = false;
  const ZHFValue* result = reply.GetValue("Result");
  if (result != nullptr && result->ReadBool(&registered)) {
    m_bGameEventRegistered = registered;
    Log(6, registered ? L"RegisterGameForegroundEvent Success"
                      : L"RegisterGameForegroundEvent Failed");
  }
}

void CZHFPluginSample::StopRawInputCollection() {
  m_rawInputLock.Lock();
  RawInputCollector* collector = m_pRawInput;
  m_pRawInput = nullptr;
  m_rawInputLock.Unlock();
  // Outside the lock: the window thread's last messages may still need the plug-in.
  delete collector;
}
