// BoardDesk's event slots: log lines and notifications for the front end, the logging switch on
// connection, and the diagnostics copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boarddesk_machine.h"
#include "plat/text.h"

using boarddesk_testing::BoardDeskMachine;

namespace {

namespace fs = std::filesystem;

// Drives the plug-in's event interfaces directly and checks what comes out: printed log and notify
// lines, or files copied on disk. Get fetches an interface, the test calls its slot, and
// machine.printed() or the target folder shows the effect. The fixture loads a service-session
// instance on a machine whose description has UWP details added. Pointers handed out by Get are
// kept in subs, and the destructor releases them while machine and the loaded plug-in still exist,
// since members are destroyed only after its body has run.
class EventsTest : public ::testing::Test {
 protected:
  // The caller borrows the pointer: the destructor gives back the reference that QueryInterface
  // added, so a test must not release it as well. The check is an EXPECT because a fatal ASSERT
  // needs a function returning void.
  template <typename Interface>
  Interface* Get(const IID& iid) {
    Interface* sub = nullptr;
    EXPECT_EQ(plugin->QueryInterface(iid, reinterpret_cast<void**>(&sub)), S_OK);
    subs.push_back(sub);
    return sub;
  }
  ~EventsTest() override {
    for (IUnknown* sub : subs)
      sub->Release();
  }

  BoardDeskMachine machine{[](nlohmann::json& description) {
    description["host"]["uwpInfo"] = {
        {"IsInstalled", true}, {"Version", "3.1"}, {"PPRead", true}, {"PPAgreed", false}};
  }};
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  IZHFPlugin* plugin = machine.host().Interface(service);
  std::vector<IUnknown*> subs;
};

}  // namespace

TEST_F(EventsTest, DeviceAndWindowEventsBecomeNotifications) {
  auto* events = Get<IZHFEventHandlerEx2>(IID_IZHFEventHandlerEx2);
  events->OnDeviceChange(7, nullptr);
  events->OnPowerSettingChange(0x8013, nullptr);
  events->OnWindowsMessage(0x218, 0, 0);
  events->OnSessionChange(5);
  const std::vector<std::wstring> lines = machine.printed().Snapshot();
  auto has = [&](const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
      return line.find(text) != std::wstring::npos;
    });
  };
  EXPECT_TRUE(has(L"Event:  DeviceChange"));
  EXPECT_TRUE(has(L"Event:  PowerSetting Change"));
  EXPECT_TRUE(has(L"Event:  Receive Windows Message"));
  // The trailing space belongs to the match: it keeps "notify 1 " from also counting a longer
  // number that starts with 1.
  EXPECT_EQ(machine.printed().Count(L"notify 1 "), 2u);
  EXPECT_EQ(machine.printed().Count(L"notify 255 "), 1u);
  EXPECT_TRUE(machine.printed().Has(L"log 2 UserSession:0, OnSessionChange: Event:5"));
}

TEST_F(EventsTest, ServiceMessagesLogTheFrontEndsEvents) {
  auto* handler = Get<IZHFServiceMessageHandler>(IID_IZHFServiceMessageHandler);
  KovoValueSet data;
  data.SetWString("OldVersion", L"1.0");
  data.SetWString("NewVersion", L"2.0");
  data.SetBool("PPRead", true);
  data.SetBool("PPAgreed", false);
  // Each event gets the same data, so the expected lines show which values it uses: 2 takes
  // NewVersion, 3 takes both versions and both flags, 5 takes PPAgreed, and 1 and 4 take none.
  const struct {
    uint32_t event;
    const wchar_t* line;  // nullptr: nothing is logged
  } kCases[] = {
      {1, L"log 4 UWPInfoEvent::Uninstalled"},
      {2, L"log 4 UWPInfoEvent::Installed V2.0"},
      {3, L"log 4 UWPInfoEvent::Updated, V1.0 -> V2.0, PPRead:1, PPAgreed:0"},
      {4, L"log 4 UWPInfoEvent::PrivacyPolicyRead"},
      {5, L"log 4 UWPInfoEvent::PrivacyPolicyStatusChanged: isAgree:false"},
      {6, nullptr},
  };
  for (const auto& c : kCases) {
    // Counting before the call lets event 6 be checked by an unchanged total, as earlier cases
    // have already printed "log 4" lines.
    const size_t before = machine.printed().Count(L"log 4 ");
    handler->OnServiceMessage(4098, c.event, &data);
    if (c.line == nullptr)
      EXPECT_EQ(machine.printed().Count(L"log 4 "), before);
    else
      EXPECT_TRUE(machine.printed().Has(c.line)) << c.event;
  }
  // The demo machine's host answers "UWPInfo".
  handler->OnServiceMessage(4097, 0, nullptr);
  // No data was passed, so these values are the fixture's uwpInfo. Flags print as True and False
  // here, but as 1 and 0 in the update line above.
  EXPECT_TRUE(machine.printed().Has(
      L"log 4 VX UWP Info: isInstalled:True, Version:3.1, PPRead:True, PPAgreed:False"));
}

TEST_F(EventsTest, LightingAndQuickSettingsMessagesAreLogged) {
  auto* glim = Get<IZHFGlimEventHandler>(IID_IZHFGlimEventHandler);
  ZHFGlimMessage message{L"Sync", {}};
  glim->OnGlimMessage(&message);
  EXPECT_TRUE(machine.printed().Has(L"log 4 OnGlimMessage => Action:Sync, Attributes:"));
  // The pairs go in as b, a and are expected as a, b, with a comma after the last pair too.
  message.attributes = {{L"b", L"2"}, {L"a", L"1"}};
  glim->OnGlimMessage(&message);
  EXPECT_TRUE(
      machine.printed().Has(L"log 4 OnGlimMessage => Action:Sync, Attributes:(a:1),(b:2),"));
  auto* qls = Get<IZHFQLSEventHandler>(IID_IZHFQLSEventHandler);
  ZHFQLSMessage quick{3, L"on"};
  qls->OnQLSMessage(&quick);
  EXPECT_TRUE(machine.printed().Has(L"log 4 OnQLSMessage => 3:on"));
}

TEST_F(EventsTest, DiagnosticsCopyTheServiceLogsWithoutOverwriting) {
  const std::string source = machine.HostPath(L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Service");
  const std::string target = machine.HostPath(L"C:\\Diag");
  fs::create_directories(source);
  fs::create_directories(target + "/Sample");
  std::ofstream(source + "/BrisvelSkarn.1.log") << "new one";
  std::ofstream(source + "/BrisvelSkarn.2.log") << "new two";
  std::ofstream(source + "/Other.log") << "other";
  // Same name as a source file but other content, so reading "kept" afterwards proves that the
  // existing copy won.
  std::ofstream(target + "/Sample/BrisvelSkarn.1.log") << "kept";
  Get<IZHFDiagnosticsHandler>(IID_IZHFDiagnosticsHandler)->CollectDiagnostics(L"C:\\Diag");
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(target + "/Sample/BrisvelSkarn.1.log"), "kept");
  EXPECT_EQ(read(target + "/Sample/BrisvelSkarn.2.log"), "new two");
  EXPECT_FALSE(fs::exists(target + "/Sample/Other.log"));
}
