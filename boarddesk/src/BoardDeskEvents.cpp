// What BoardDesk does in the host's event slots: mostly a log line or a notification to the
// front end; the front end's connection also re-reads the logging switch.
#include "BoardDesk.h"
#include "FileLog.h"
#include "kvlog/deliverable_logger.h"
#include "kvlog/registry_dword.h"
#include "win32.h"
#include "win32/owners.h"

namespace {

// Gives GetBool results as text for the %s fields of the front end information line in
// OnServiceMessage.
const wchar_t* TrueFalse(bool value) {
  return value ? L"True" : L"False";
}

// Puts the event name under the "Event" key of a value set on the stack and passes its address to
// SendNotification. The set is destroyed as soon as this function returns.
void SendEvent(BoardDesk* plugin, uint8_t target, const wchar_t* event) {
  KovoValueSet notification;
  notification.SetWString("Event", event);
  plugin->SendNotification(target, &notification);
}

}  // namespace

void BoardDesk::OnSessionChange(uint32_t event) {
  Log(2, L"UserSession:%d, OnSessionChange: Event:%d", static_cast<int>(SessionKind()),
      static_cast<int>(event));
}

// Both arguments are dropped, so the front end learns that a device changed but not which one or
// how.
void BoardDesk::OnDeviceChange(uint32_t, const void*) {
  SendEvent(this, 1, L"DeviceChange");
}

void BoardDesk::OnPowerSettingChange(uint32_t, const POWERBROADCAST_SETTING*) {
  SendEvent(this, 1, L"PowerSetting Change");
}

// Sends to target 255, while the device and power handlers send to target 1. The message and its
// parameters are not forwarded.
void BoardDesk::OnWindowsMessage(uint32_t, WPARAM, LPARAM) {
  SendEvent(this, 255, L"Receive Windows Message");
}

// Function and context are replaced together, so a later call cannot leave a new function paired
// with an old context. The other setters follow the same pattern.
void BoardDesk::SetHostCallbackA(ZHFHostFunction function, void* context) {
  m_hostA = {function, context};
}
void BoardDesk::SetHostCallbackB(ZHFHostFunction function, void* context) {
  m_hostB = {function, context};
}
void BoardDesk::SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                                void* context) {
  m_powerSettingRegister = {function, context};
}
void BoardDesk::SetHostCallbackC(ZHFHostFunction function, void* context) {
  m_hostC = {function, context};
}
void BoardDesk::SetHostCallbackD(ZHFHostFunction function, void* context) {
  m_hostD = {function, context};
}

// The switch is re-read on connect and on disconnect alike, since `connected` only affects the log
// line. A value of 0 sets the logger to kLevelOff and any other value, such as 1, sets it to
// kLevelFile.
void BoardDesk::OnUWPConnectionChange(int connected) {
  Log(4, L"OnUWPConnectionChange : %s.", connected != 0 ? L"true" : L"false");
  const int32_t enableLog = kvlog::readRegistryDword(kvlog::kDiagnosisKey, kvlog::kEnableLogValue);
  kvlog::m_EnableLog = enableLog;
  boarddesk::FileLog("m_EnableLog = %d ", enableLog);
  kvlog::getFileLogger().level = enableLog != 0 ? kvlog::kLevelFile : kvlog::kLevelOff;
}

void BoardDesk::OnGlimMessage(const ZHFGlimMessage* message) {
  if (message == nullptr)
    return;
  std::wstring attributes;
  // Each pair is added with its own trailing comma: a=1 and b=2 give "(a:1),(b:2),". Without
  // attributes the text stays empty.
  for (const auto& [name, value] : message->attributes)
    attributes += L"(" + name + L":" + value + L"),";
  Log(4, L"OnGlimMessage => Action:%s, Attributes:%s", message->action.c_str(), attributes.c_str());
}

void BoardDesk::OnQLSMessage(const ZHFQLSMessage* message) {
  if (message == nullptr)
    return;
  // A null text is replaced by an empty one because %s must be given a valid string.
  Log(4, L"OnQLSMessage => %d:%s", static_cast<int>(message->code),
      message->text != nullptr ? message->text : L"");
}

void BoardDesk::CollectDiagnostics(const wchar_t* folder) {
  if (folder == nullptr)
    return;
  const std::wstring target = std::wstring(folder) + L"\\Sample";
  wchar_t programData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, programData)))
    return;
  const std::wstring source = std::wstring(programData) + L"\\KOVO\\BRISVEL SKARN Service";
  WIN32_FIND_DATAW found{};
  ScopedFindHandle find(FindFirstFileW((source + L"\\BrisvelSkarn.*.log").c_str(), &found));
  if (!find)
    return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    const std::wstring name = found.cFileName;
    CopyFileW((source + L"\\" + name).c_str(), (target + L"\\" + name).c_str(), TRUE);
  } while (FindNextFileW(find.Get(), &found));
}

// Message 4097 asks for "UWPInfo" and logs the answer, without using `event` or `data`. Message
// 4098 carries its information in `data` and picks the log line by `event`. Other messages are
// ignored.
void BoardDesk::OnServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data) {
  if (message == 4097) {
    KovoValueSet answer;
    if (QueryNoArgs(L"UWPInfo", &answer) < 0)
      return;
    Log(4, L"VX UWP Info: isInstalled:%s, Version:%s, PPRead:%s, PPAgreed:%s",
        TrueFalse(answer.GetBool("IsInstalled")), answer.GetWString("Version").c_str(),
        TrueFalse(answer.GetBool("PPRead")), TrueFalse(answer.GetBool("PPAgreed")));
    return;
  }
  if (message != 4098)
    return;
  KovoValueSet empty;
  // A null `data` is read as an empty set, so the getters below need no null checks of their own.
  const KovoValueSet& set = data != nullptr ? *data : empty;
  const std::wstring oldVersion = set.GetWString("OldVersion");
  const std::wstring newVersion = set.GetWString("NewVersion");
  const bool read = set.GetBool("PPRead");
  const bool agreed = set.GetBool("PPAgreed");
  // The four values are read before the switch, though events 1 and 4 use none of them. An unknown
  // event code leaves no log line.
  switch (event) {
    case 1:
      Log(4, L"UWPInfoEvent::Uninstalled");
      break;
    case 2:
      Log(4, L"UWPInfoEvent::Installed V%s", newVersion.c_str());
      break;
    case 3:
      Log(4, L"UWPInfoEvent::Updated, V%s -> V%s, PPRead:%d, PPAgreed:%d", oldVersion.c_str(),
          newVersion.c_str(), read ? 1 : 0, agreed ? 1 : 0);
      break;
    case 4:
      Log(4, L"UWPInfoEvent::PrivacyPolicyRead");
      break;
    case 5:
      Log(4, L"UWPInfoEvent::PrivacyPolicyStatusChanged: isAgree:%s", agreed ? L"true" : L"false");
      break;
    default:
      break;
  }
}
