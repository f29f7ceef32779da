// The plug-in object in the host stand-in without its helpers: identity and slots, the front-end
// app state from UWPInfo and service message 4098, and the uninstall export.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame/zhf_identities.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "temp_machine.h"
#include "win32.h"
#include "zhfhost/host.h"

namespace {

// The flags are not all alike, so the log line checked below would show PPRead mixed up with one
// of the others.
const nlohmann::json kMachine = {
    {"host",
     {{"uwpInfo",
       {{"IsInstalled", true}, {"Version", "1.2.3"}, {"PPRead", false}, {"PPAgreed", true}}}}}};

std::wstring PluginPath() {
  return plat::ToWindowsPath(USAGE_PLUGIN_PATH);
}

// Loads the same plug-in file twice into one host, once for the service session and once for the
// user session, and finds each instance by its name and suffix.
class UsageObject : public ::testing::Test {
 protected:
  UsageObject() : machine(kMachine), host(nullptr) {
    // EXPECT, since ASSERT cannot be used in a constructor. The test body therefore goes on after
    // a failed load, and the first test checks the pointers before using them.
    EXPECT_TRUE(host.Load(PluginPath(), ZHFSession::Service));
    EXPECT_TRUE(host.Load(PluginPath(), ZHFSession::UserSession));
    service = host.Find(L"UsageInsightPlugin@service");
    user = host.Find(L"UsageInsightPlugin@user");
  }

  // Counts the lines containing the text over everything printed so far by both instances. Nothing
  // is reset, so 2 means once per instance and 1 means that a single instance printed it.
  size_t Count(const std::wstring& text) const {
    const std::vector<std::wstring> printed = host.Printed();
    return std::count_if(printed.begin(), printed.end(),
                         [&](const std::wstring& line) { return line.find(text) != line.npos; });
  }

  // Declared before the host, so the machine is set up before any plug-in loads and is destroyed
  // after the host.
  plat::testing::TempMachine machine;
  zhfhost::Host host;
  zhfhost::LoadedPlugin* service = nullptr;
  zhfhost::LoadedPlugin* user = nullptr;
};

}  // namespace

TEST_F(UsageObject, SlotsAndInterfacesAnswerAlikeInBothKinds) {
  for (zhfhost::LoadedPlugin* instance : {service, user}) {
    ASSERT_NE(instance, nullptr);
    IZHFPlugin* plugin = host.Interface(instance);
    EXPECT_EQ(plugin->GetPluginFlagA(), 1u);
    EXPECT_EQ(plugin->GetPluginFlagB(), 1u);
    EXPECT_EQ(plugin->GetPluginMask(), 0xFFu);
    EXPECT_EQ(plugin->GetPluginFlagC(), 1u);
    EXPECT_EQ(plugin->ReservedQueryA(), 0u);
    EXPECT_EQ(plugin->ReservedQueryB(), 0xA0800000u);
    EXPECT_EQ(plugin->ReservedQueryC(), 0xA0800000u);
    void* handler = nullptr;
    void* handlerEx1 = nullptr;
    void* messages = nullptr;
    // Starts as a non-null value, so the null check below proves that the failed query cleared it.
    void* none = reinterpret_cast<void*>(1);
    ASSERT_EQ(plugin->QueryInterface(IID_IZHFEventHandler, &handler), S_OK);
    ASSERT_EQ(plugin->QueryInterface(IID_IZHFEventHandlerEx1, &handlerEx1), S_OK);
    ASSERT_EQ(plugin->QueryInterface(IID_IZHFServiceMessageHandler, &messages), S_OK);
    EXPECT_EQ(handler, handlerEx1);
    // 0x80004002 is E_NOINTERFACE.
    EXPECT_EQ(plugin->QueryInterface(IID_IZHFDependentAttribute, &none),
              static_cast<HRESULT>(0x80004002));
    EXPECT_EQ(none, nullptr);
    // Each successful QueryInterface added a reference that must be given back. The cast from
    // void* holds because a COM interface begins with the IUnknown methods.
    for (void* got : {handler, handlerEx1, messages})
      static_cast<IUnknown*>(got)->Release();
  }
  // Sent before host.Initialize, so the command is turned away with its own code and no row is
  // tried.
  KovoValueSet request;
  request.SetWString("Cmd", L"insertdata");
  EXPECT_EQ(static_cast<uint32_t>(host.Send(service, request).result), 0xA0800010u);
}

TEST_F(UsageObject, TheFrontEndStateFollowsUWPInfoAndItsServiceMessages) {
  host.Initialize();
  EXPECT_EQ(Count(L"VX UWP Info: isInstalled:True, Version:1.2.3, PPRead:False, PPAgreed:True"),
            2u);
  EXPECT_EQ(Count(L"[Initialize] Function failed! Reason: dll or function pointer invalid."), 1u)
      << "the service instance before Start";

  KovoValueSet data;
  data.SetWString("Version", L"9.9");
  data.SetBool("PPRead", true);
  // Event 2 takes its version from the message, not from the "1.2.3" of the machine's settings.
  host.ServiceMessage(4098, 2, &data);
  EXPECT_EQ(Count(L"UWPInfoEvent::Installed V9.9"), 2u);
  host.ServiceMessage(4098, 5, &data);  // "PPAgreed" missing: false
  EXPECT_EQ(Count(L"UWPInfoEvent::PrivacyPolicyStatusChanged: isAgree:false"), 2u);
  host.ServiceMessage(4098, 4, &data);
  EXPECT_EQ(Count(L"UWPInfoEvent::PrivacyPolicyRead, do BI_Init failed"), 1u)
      << "service instance only";
  // Taken as a baseline because Count covers all earlier output. The second message carries event
  // 2, which is logged under 4098, so it is the message number that keeps it quiet.
  const size_t logged = Count(L"log ");
  host.ServiceMessage(4098, 3, &data);
  host.ServiceMessage(4097, 2, &data);
  EXPECT_EQ(Count(L"log "), logged) << "other events and messages log nothing";

  KovoValueSet callback;
  callback.SetWString("Cmd", L"DoCallbackFunction");
  callback.SetInt("InGameLibrary", 1);
  // Fails with E_FAIL, and the log line below gives the reason: there is no raw input object to
  // call back.
  EXPECT_EQ(static_cast<uint32_t>(host.Send(service, callback).result), 0x80004005u);
  EXPECT_EQ(Count(L"DoCallbackFunction Failed, m_pRawInput = NULL"), 1u);
}

TEST(UsageUninstallExport, ReportsEveryStepAndAlwaysSucceeds) {
  plat::testing::TempMachine machine;
  HKEY key = nullptr;
  // Creates a subkey below the id, so the export has to delete a key that is not empty.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\WOW6432Node\\KOVO\\Update\\Clients\\"
                            L"{65565C62-0C9E-4B2F-A811-CBCC729CA1CA}\\Sub",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  machine.WriteFile("drive_c/ProgramData/KOVO/BRISVEL SKARN Service/InputRecord.ini", "[Mouse]\n");

  HMODULE module = LoadLibraryW(PluginPath().c_str());
  ASSERT_NE(module, nullptr);
  auto onUninstall = ProcAs<ZHFOnUninstallFunction>(GetProcAddress(module, "OnUninstall"));
  ASSERT_NE(onUninstall, nullptr);
  // Static, because the callback is a plain function pointer: only a lambda without captures
  // converts to one, and it can reach static data. The clear below drops what an earlier repeat in
  // the same process left.
  static std::vector<std::wstring> texts;
  texts.clear();
  auto collect = [](const wchar_t* text) { texts.emplace_back(text); };
  EXPECT_EQ(onUninstall(collect), TRUE);
  // The second call finds the ini file gone and reports Failed for it, yet still returns TRUE. The
  // id steps report Success even with nothing left to delete.
  EXPECT_EQ(onUninstall(collect), TRUE);
  FreeLibrary(module);
  // The texts were copied as they arrived, so they remain valid after the module is unloaded.
  const std::vector<std::wstring> expected = {
      L"Delete package omaha id, result:Success",
      L"Delete config omaha id, result:Success",
      L"Delete peripheral config omaha id, result:Success",
      L"Delete InputRecord.ini, result:Success",
      L"Delete package omaha id, result:Success",
      L"Delete config omaha id, result:Success",
      L"Delete peripheral config omaha id, result:Success",
      L"Delete InputRecord.ini, result:Failed",
  };
  EXPECT_EQ(texts, expected);
  // The id's own key must be gone, not just its subkey.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\WOW6432Node\\KOVO\\Update\\Clients\\"
                          L"{65565C62-0C9E-4B2F-A811-CBCC729CA1CA}",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
}
