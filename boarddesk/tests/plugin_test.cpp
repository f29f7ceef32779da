// The plug-in object as the host sees it: its exports, identity, interfaces, fixed slots, command
// table and the forwarding of the other instance's notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boarddesk_machine.h"
#include "frame/zhf_message_header.h"
#include "plat/text.h"

using boarddesk_testing::BoardDeskMachine;

namespace {

// Checks the plug-in object from the host's side: its fixed values, its COM interfaces and
// reference count, its command table and its handling of incoming notification messages. The
// fixture loads a service instance and takes its IZHFPlugin pointer, through which the tests call
// slots directly, while commands go through machine.Send. What the plug-in did is then read from
// return values or from the shared list of printed lines. This id is the single dependency that
// the plug-in is expected to report.
const GUID kUsageStorePluginId = {
    0x65565C62, 0x0C9E, 0x4B2F, {0xA8, 0x11, 0xCB, 0xCC, 0x72, 0x9C, 0xA1, 0xCA}};

class PluginTest : public ::testing::Test {
 protected:
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  // Stays null if loading failed, so a test has to assert on plugin or service before using it.
  IZHFPlugin* plugin = service != nullptr ? machine.host().Interface(service) : nullptr;
};

}  // namespace

TEST_F(PluginTest, IdentityAndFixedSlots) {
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(machine.printed().Has(
      L"load BoardDesk@service id={B9BC4A1E-069A-41E1-B391-DABA8930B3DF} name=BoardDesk "
      L"version=0x00050001"));
  uint8_t version[16] = {};
  plugin->GetVersion(version);
  // Read as four little-endian 32-bit numbers, these bytes are 5, 9, 9 and 0. This is separate
  // from the version=0x00050001 in the load line above, so a version change may touch both.
  const uint8_t expected[16] = {5, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(version, expected, sizeof(version)));
  wchar_t description[64] = {};
  // Passed by pointer and counted in characters, not bytes: it matches the 64 elements of
  // description.
  uint64_t size = 64;
  plugin->GetDescription(description, &size);
  EXPECT_STREQ(description, L"Board Desk");
  EXPECT_EQ(plugin->GetPluginFlagA(), 1u);
  EXPECT_EQ(plugin->GetPluginFlagB(), 1u);
  EXPECT_EQ(plugin->GetPluginFlagC(), 1u);
  EXPECT_EQ(plugin->GetPluginMask(), 255u);
  EXPECT_EQ(plugin->Start(), 0);
  EXPECT_EQ(plugin->Stop(), 0);

  IZHFDependentAttribute* dependent = nullptr;
  ASSERT_EQ(
      plugin->QueryInterface(IID_IZHFDependentAttribute, reinterpret_cast<void**>(&dependent)),
      S_OK);
  EXPECT_EQ(dependent->GetDependencyCount(), 1u);
  EXPECT_EQ(0, memcmp(dependent->GetDependencies(), &kUsageStorePluginId, sizeof(GUID)));
  // Gives back the reference that QueryInterface added.
  dependent->Release();
}

TEST_F(PluginTest, EventInterfacesShareOneSubObjectAndOneCount) {
  ASSERT_NE(plugin, nullptr);
  void* base = nullptr;
  void* ex1 = nullptr;
  void* ex2 = nullptr;
  ASSERT_EQ(plugin->QueryInterface(IID_IZHFEventHandler, &base), S_OK);
  ASSERT_EQ(plugin->QueryInterface(IID_IZHFEventHandlerEx1, &ex1), S_OK);
  ASSERT_EQ(plugin->QueryInterface(IID_IZHFEventHandlerEx2, &ex2), S_OK);
  // Equal addresses mean that one sub-object serves all three event interfaces, so the newest has
  // to extend the older ones without moving their slots.
  EXPECT_EQ(base, ex1);
  EXPECT_EQ(ex1, ex2);
  // Each query added one to the one count of the object: the next AddRef shows it.
  const ULONG before = plugin->AddRef();
  static_cast<IZHFEventHandlerEx2*>(ex2)->Release();
  // If the count is n after the three queries, AddRef returns n + 1 as before. Releasing ex2
  // brings it to n and this Release to n - 1, which is before - 2. The numbers agree only if the
  // sub-object and the plug-in share one counter.
  EXPECT_EQ(plugin->Release(), before - 2);
  // base and ex1 each still hold a reference from their query. A void pointer has to be cast back
  // to the interface it was requested as before it is used.
  static_cast<IZHFEventHandler*>(base)->Release();
  static_cast<IZHFEventHandlerEx1*>(ex1)->Release();

  for (const IID* iid : {&IID_IZHFGlimEventHandler, &IID_IZHFQLSEventHandler,
                         &IID_IZHFDiagnosticsHandler, &IID_IZHFServiceMessageHandler}) {
    IUnknown* sub = nullptr;
    ASSERT_EQ(plugin->QueryInterface(*iid, reinterpret_cast<void**>(&sub)), S_OK);
    sub->Release();
  }
  const IID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Starts as a non-null value, so the null checked below must have been written by
  // QueryInterface.
  void* none = reinterpret_cast<void*>(1);
  // 0x80004002 is E_NOINTERFACE. HRESULT is signed and this value negative, hence the cast before
  // comparing.
  EXPECT_EQ(static_cast<uint32_t>(plugin->QueryInterface(unknown, &none)), 0x80004002u);
  EXPECT_EQ(none, nullptr);
}

// Each name reaches its own entry: the handler's own first line (or, for the notification
// commands, a plain success) answers it; a name in other letter case is unknown.
TEST_F(PluginTest, EveryCommandReachesItsOwnEntry) {
  ASSERT_NE(service, nullptr);
  const struct {
    const wchar_t* command;
    const wchar_t* line;  // nullptr: no line of its own
  } kTable[] = {
      {L"StartNotification", nullptr},
      {L"StopNotification", nullptr},
      {L"SendTest", L"Receive ZHFValueSet Command"},
      {L"GetName", L"[DoGetName] star"},
      {L"QueryInformation", L"[DoQueryInformation] star"},
      {L"RequestAppService", L"[DoRequestToastAppService] star"},
      {L"Notify.GlimSyncChange", L"-> {EA96AA9C-93AD-4BB9-A539-41D62F18EDB7}"},
      {L"TestQOCCServer", L"[DoTestQOCCServer] star"},
      {L"Notify.GlimMessage", L"-> {EA96AA9C-93AD-4BB9-A539-41D62F18EDB7}"},
      {L"PrivacyPolicyStatus", L"Enter DoPrivacyPolicyStatus"},
      {L"GetUWPVersionByAppService", L"[DoGetUWPVersionByAppService] Start"},
      {L"GetConfigUWPVersion", L"[DoGetConfigUWPVersion] Start"},
      {L"GetPnelLandingPageInfo", L"[BOARDDESK][DoGetPnelLandingPageInfo]"},
      {L"SetFanSpeed", L"[DoSetFanSpeed]"},
      {L"DoSmartTune", L"[DoSmartTune]"},
      {L"GetTellarPluginInfo", L"[DoGetTellarPluginInfo]"},
      {L"GetTellarPluginInfoForDashbaord", L"[DoGetTellarPluginInfoForDashbaord]"},
      {L"DoTellarReboot", L"[DoTellarReboot] command ="},
      {L"CheckVXServiceRestart", L"[DoCheckVXServiceRestart] start"},
      {L"CheckBrisvelSocketServer", L"[TellarPluginService] DoCheckBrisvelSocketServer"},
      {L"CheckFrameworkReady", L"[TellarPluginService] DoCheckFrameworkReady"},
      {L"CheckSystemResume", L"[DoCheckSystemResume] start"},
      {L"GetPowerSavingInfo", L"[DoGetPowerSavingInfo]"},
      {L"GetPPTLimit", L"[DoGetPPTLimit]"},
      {L"SetPPTLimit", L"[DoSetPPTLimit]"},
      {L"SaveCpuPowerSavingSettings", L"[DoSaveCpuPowerSavingSettings]"},
      {L"PowerSavingPPTCtrl", L"[DoPowerSavingPPTCtrl]"},
      {L"GetBiosPPTFlag", L"[DoGetBiosPPTFlag]"},
      {L"GetCpuFlag", L"[DoGetCpuFlag]"},
      {L"GetCpuVendor", L"[DoGetCpuVendor]"},
      {L"OpenPowerOptionPage", L"[DoOpenPowerOptionPage]"},
      {L"GetActivePowerPlan", L"[DoGetActivePowerPlan]"},
      {L"SetPowerStatus", L"[DoSetPowerStatus]"},
      {L"GetFeatures", L"[DoGetFeatures] start"},
      {L"GetHTMLSupport", L"[DoGetHTMLSupport] start"},
      {L"CheckDebugMode", L"[DoCheckDebugMode] start"},
      {L"GetType40Info", L"[DoGetType40Info] start"},
  };
  ASSERT_EQ(std::size(kTable), 37u);
  for (const auto& entry : kTable) {
    SCOPED_TRACE(plat::ToUtf8(entry.command));
    const std::wstring marker = std::wstring(L"log 6 ProcessRequest, Cmd:") + entry.command;
    KovoValueSet reply;
    const HRESULT result = machine.Send(service, std::wstring(L"Cmd=s:") + entry.command, &reply);
    // The lighting forwards answer what the host's relay answers, which knows no such command.
    const bool forwarded = std::wstring(entry.command).rfind(L"Notify.", 0) == 0;
    if (!forwarded) {
      EXPECT_NE(static_cast<uint32_t>(result), 0xA0800010u);
      EXPECT_NE(reply.GetWString("Error"), L"Unknown Command");
    }
    const std::vector<std::wstring> after = machine.printed().After(marker);
    ASSERT_FALSE(after.empty());
    if (entry.line == nullptr) {
      EXPECT_EQ(result, 0);
      continue;
    }
    const bool own = after[0].find(entry.line) != std::wstring::npos;
    EXPECT_TRUE(own) << plat::ToUtf8(after[0]);
    machine.printed().Add(L"-- next --");
  }

  KovoValueSet reply;
  EXPECT_EQ(static_cast<uint32_t>(machine.Send(service, L"Cmd=s:getfeatures", &reply)),
            0xA0800010u);
  EXPECT_EQ(reply.GetWString("Error"), L"Unknown Command");

  // The landing page started the hardware-monitor service's program and waited for it; the
  // device-framework check started the framework and left it: the test waits for its line, the
  // last that it writes into this machine.
  ASSERT_TRUE(machine.WaitForJournal("programs", 2, 30));
  std::vector<std::string> started;
  for (const nlohmann::json& entry : machine.Journal("programs"))
    started.push_back(entry.is_object() ? entry.value("program", "") : std::string());
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"kovo_framework.exe", "kvbexComSvc.exe"}));
}

TEST_F(PluginTest, NotificationsOfTheOtherInstanceGoToTheFrontEnd) {
  ASSERT_NE(plugin, nullptr);
  const struct {
    uint8_t source;
    const wchar_t* text;
  } kCases[] = {{4, L"get notification from User Session, msg:"},
                {2, L"get notification from Service, msg:"}};
  for (const auto& c : kCases) {
    ZHFMessageHeader header = MakeNotificationHeader(c.source);
    // Kind and source session are set by hand on top of what MakeNotificationHeader filled in; the
    // source alone decides the expected text, 4 for the user session and 2 for the service.
    header.kind = 0xE4;
    header.sourceSession = c.source;
    // The message is the bare header with no payload behind it, which is why the set printed after
    // the text is empty.
    std::vector<uint8_t> message(reinterpret_cast<uint8_t*>(&header),
                                 reinterpret_cast<uint8_t*>(&header) + sizeof(header));
    uint8_t* reply = nullptr;
    uint64_t replySize = 0;
    plugin->OnMessage(nullptr, message.data(), message.size(), &reply, &replySize);
    // The reply buffer passes to the caller and is released with free, which also accepts the null
    // left when there is no reply.
    free(reply);
    // The text ends with the empty set's log text, which starts a line of its own.
    EXPECT_TRUE(machine.printed().Has(std::wstring(L"log 6 ") + c.text + L"{")) << c.source;
    EXPECT_TRUE(machine.printed().Has(std::wstring(L"  Notify:  ") + c.text)) << c.source;
  }
}
