/*
 * Builds the plug-in object, ties its command names to handler methods and gives the host its
 * interfaces. The constructor hands the base class the plug-in's identity and registers the whole
 * command table, so commands are known before Initialize is called. The destructor takes down what
 * may still refer to the object. Incoming notifications are turned into one line of text, which
 * goes to the debugger, to SendNotification and to the log.
 */
#include "BoardDesk.h"

#include "PowerSavingCard.h"
#include "frame/zhf_identities.h"
#include "win32.h"

namespace {

constexpr uint8_t kBoardDeskVersion[16] = {5, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

// The name is the text a command is registered under, so its spelling is part of the interface to
// callers and must stay even where it looks odd or differs from the handler's name. Two names may
// share a handler, as both Notify.Glim entries do.
const BoardDeskCommand BoardDesk::kCommands[] = {
    {L"StartNotification", &BoardDesk::DoStartNotification},
    {L"StopNotification", &BoardDesk::DoStopNotification},
    {L"SendTest", &BoardDesk::DoSendTest},
    {L"GetName", &BoardDesk::DoGetName},
    {L"QueryInformation", &BoardDesk::DoQueryInformation},
    {L"RequestAppService", &BoardDesk::DoRequestToastAppService},
    {L"Notify.GlimSyncChange", &BoardDesk::DoForwardGlimNotify},
    {L"TestQOCCServer", &BoardDesk::DoTestQOCCServer},
    {L"Notify.GlimMessage", &BoardDesk::DoForwardGlimNotify},
    {L"PrivacyPolicyStatus", &BoardDesk::DoPrivacyPolicyStatus},
    {L"GetUWPVersionByAppService", &BoardDesk::DoGetUWPVersionByAppService},
    {L"GetConfigUWPVersion", &BoardDesk::DoGetConfigUWPVersion},
    {L"GetPnelLandingPageInfo", &BoardDesk::DoGetPnelLandingPageInfo},
    {L"SetFanSpeed", &BoardDesk::DoSetFanSpeed},
    {L"DoSmartTune", &BoardDesk::DoSmartTune},
    {L"GetTellarPluginInfo", &BoardDesk::DoGetTellarPluginInfo},
    {L"GetTellarPluginInfoForDashbaord", &BoardDesk::DoGetTellarPluginInfoForDashbaord},
    {L"DoTellarReboot", &BoardDesk::DoTellarReboot},
    {L"CheckVXServiceRestart", &BoardDesk::DoCheckVXServiceRestart},
    {L"CheckBrisvelSocketServer", &BoardDesk::DoCheckBrisvelSocketServer},
    {L"CheckFrameworkReady", &BoardDesk::DoCheckFrameworkReady},
    {L"CheckSystemResume", &BoardDesk::DoCheckSystemResume},
    {L"GetPowerSavingInfo", &BoardDesk::DoGetPowerSavingInfo},
    {L"GetPPTLimit", &BoardDesk::DoGetPPTLimit},
    {L"SetPPTLimit", &BoardDesk::DoSetPPTLimit},
    {L"SaveCpuPowerSavingSettings", &BoardDesk::DoSaveCpuPowerSavingSettings},
    {L"PowerSavingPPTCtrl", &BoardDesk::DoPowerSavingPPTCtrl},
    {L"GetBiosPPTFlag", &BoardDesk::DoGetBiosPPTFlag},
    {L"GetCpuFlag", &BoardDesk::DoGetCpuFlag},
    {L"GetCpuVendor", &BoardDesk::DoGetCpuVendor},
    {L"OpenPowerOptionPage", &BoardDesk::DoOpenPowerOptionPage},
    {L"GetActivePowerPlan", &BoardDesk::DoGetActivePowerPlan},
    {L"SetPowerStatus", &BoardDesk::DoSetPowerStatus},
    {L"GetFeatures", &BoardDesk::DoGetFeatures},
    {L"GetHTMLSupport", &BoardDesk::DoGetHTMLSupport},
    {L"CheckDebugMode", &BoardDesk::DoCheckDebugMode},
    {L"GetType40Info", &BoardDesk::DoGetType40Info},
};
// The header declares the array without a size, so the count can be computed only here, where the
// entries are visible.
const size_t BoardDesk::kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

BoardDesk::BoardDesk(uint32_t sessionKind)
    : BaseZHFPlugin(&BoardDeskPluginId, &ServiceRelayId, L"BoardDesk", L"Board Desk",
                    kBoardDeskVersion, sessionKind),
      m_dependency(UsageStorePluginId) {
  for (const BoardDeskCommand& command : kCommands)
    RegisterCommand(command.name, command.handler);
  // Paired with PluginObjectDestroyed in the destructor.
  boarddesk::PluginObjectCreated();
}

BoardDesk::~BoardDesk() {
  // A host that releases the object without Uninitialize must not leave a thread running on it.
  StopTestThread(m_notification);
  StopTestThread(m_toast);
  // Comes after both threads have ended and while the object is still whole, so that the card
  // host's log does not keep a pointer to a destroyed plug-in.
  boarddesk::ClearCardHostLog(this);
  boarddesk::PluginObjectDestroyed();
}

// Each interface is a separate base sub-object with its own address, so the cast must name the
// right base before the pointer becomes a void*. Handing out plain `this` would give callers the
// wrong method table.
HRESULT BoardDesk::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  void* found = nullptr;
  // The three versions of the event interface share one pointer, which relies on Ex2 extending the
  // other two.
  if (riid == IID_IZHFEventHandler || riid == IID_IZHFEventHandlerEx1 ||
      riid == IID_IZHFEventHandlerEx2)
    found = static_cast<IZHFEventHandlerEx2*>(this);
  else if (riid == IID_IZHFGlimEventHandler)
    found = static_cast<IZHFGlimEventHandler*>(this);
  else if (riid == IID_IZHFDependentAttribute)
    found = static_cast<IZHFDependentAttribute*>(this);
  else if (riid == IID_IZHFQLSEventHandler)
    found = static_cast<IZHFQLSEventHandler*>(this);
  else if (riid == IID_IZHFDiagnosticsHandler)
    found = static_cast<IZHFDiagnosticsHandler*>(this);
  else if (riid == IID_IZHFServiceMessageHandler)
    found = static_cast<IZHFServiceMessageHandler*>(this);
  if (found == nullptr)
    return BaseZHFPlugin::QueryInterface(riid, object);
  // The caller owns this reference and must release it. All sub-objects share the base class's
  // count.
  AddRef();
  *object = found;
  return S_OK;
}

HRESULT BoardDesk::OnNotify(uint8_t sourceSession, KovoValueSet* notification) {
  // Any source other than the user session is reported as the service.
  std::wstring text = sourceSession == static_cast<uint8_t>(ZHFSession::UserSession)
                          ? L"get notification from User Session"
                          : L"get notification from Service";
  text += L", msg:";
  // Without a value set the text simply ends after "msg:".
  if (notification != nullptr)
    text += notification->ToString();
  OutputDebugStringW(text.c_str());
  KovoValueSet forwarded;
  forwarded.SetWString("Notify", text);
  SendNotification(1, &forwarded);
  // The text goes in as an argument, not as the format, so a percent sign in a notification is not
  // read as a format directive.
  Log(6, L"%s", text.c_str());
  return 0;
}
