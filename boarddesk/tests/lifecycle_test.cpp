// Start-up, shut-down and the test threads, on the demo machine through the host stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "boarddesk_machine.h"
#include "plat/text.h"

using boarddesk_testing::BoardDeskMachine;
using boarddesk_testing::kPluginFolder;

namespace {

namespace fs = std::filesystem;

const std::wstring kPanelHwInfo = std::wstring(kPluginFolder) + L"\\PanelHwInfo.dll";

// Everything BoardDesk wrote to its own log files so far.
std::string BoardDeskLog(const BoardDeskMachine& machine) {
  const std::string folder =
      machine.HostPath(L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Diagnosis\\BoardDesk");
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log")
      continue;
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

bool Answer(BoardDeskMachine& machine, zhfhost::LoadedPlugin* plugin, const wchar_t* words,
            const char* key, bool* value) {
  KovoValueSet reply;
  if (machine.Send(plugin, words, &reply) != 0 || !reply.Contains(key))
    return false;
  *value = reply.GetBool(key);
  return true;
}

}  // namespace

TEST(LifecycleTest, ServiceInstanceReadsTheFeatureWordOnceAndSignalsEachInitialisation) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  IZHFPlugin* plugin = machine.host().Interface(service);
  EXPECT_EQ(plugin->Initialize(), 0);
  // The service instance never asks for the product line nor runs the service checks.
  EXPECT_FALSE(machine.printed().Has(L"log 4 [BOARDDESK][Initialize] check SetupKovoServices"));
  EXPECT_TRUE(machine.printed().Has(L"log 4 [BOARDDESK][Initialize] getFeatures is 1"));
  EXPECT_EQ(BoardDeskLog(machine).find("[HWInfo] GetProductLine"), std::string::npos);

  KovoValueSet reply;
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetFeatures", &reply), 0);
  EXPECT_EQ(reply.GetInt("features"), 1);
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetType40Info Type40.Info=s:features", &reply), 0);
  EXPECT_EQ(reply.GetInt("features"), 1);
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetType40Info Type40.Info=s:Features", &reply), 0);
  EXPECT_TRUE(reply.Empty());

  bool restarted = false;
  ASSERT_TRUE(Answer(machine, service, L"Cmd=s:CheckVXServiceRestart", "check_VxServiceRestart",
                     &restarted));
  EXPECT_TRUE(restarted);
  ASSERT_TRUE(Answer(machine, service, L"Cmd=s:CheckVXServiceRestart", "check_VxServiceRestart",
                     &restarted));
  EXPECT_FALSE(restarted);
  // A second Initialize of an initialised object loads nothing and signals nothing.
  const size_t loads = machine.printed().Count(L"log 4 [BOARDDESK][Initialize] before load Pnel");
  EXPECT_EQ(plugin->Initialize(), 0);
  EXPECT_EQ(machine.printed().Count(L"log 4 [BOARDDESK][Initialize] before load Pnel"), loads);
  ASSERT_TRUE(Answer(machine, service, L"Cmd=s:CheckVXServiceRestart", "check_VxServiceRestart",
                     &restarted));
  EXPECT_FALSE(restarted);
  // After Uninitialize the next Initialize is a new start.
  EXPECT_EQ(plugin->Uninitialize(), 0);
  EXPECT_EQ(plugin->Initialize(), 0);
  ASSERT_TRUE(Answer(machine, service, L"Cmd=s:CheckVXServiceRestart", "check_VxServiceRestart",
                     &restarted));
  EXPECT_TRUE(restarted);
}

TEST(LifecycleTest, UserInstanceChecksTheBoardThroughPanelHwInfoLoadedPerCall) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(machine.host().Interface(user)->Initialize(), 0);
  const std::string log = BoardDeskLog(machine);
  EXPECT_NE(log.find("[HWInfo] GetProductLine: Motherboard"), std::string::npos) << log;
  EXPECT_NE(log.find("[isSupportMotherboard] isSupportMotherboard = 1"), std::string::npos);
  EXPECT_NE(log.find("[HWInfo] PanelHwInfo.dll FreeLibrary Finish"), std::string::npos);
  EXPECT_TRUE(machine.printed().Has(L"log 4 [BOARDDESK][Initialize] check SetupKovoServices"));
}

TEST(LifecycleTest, UnsignedPanelHwInfoFailsStartUpAndIsNeverLoaded) {
  BoardDeskMachine machine;
  machine.StripSignature(kPanelHwInfo);
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(machine.host().Interface(user)->Initialize(), 1);
  EXPECT_TRUE(machine.printed().Has(
      L"log 2 [BOARDDESK][Initialize] PanelHwInfo.dll IsKOVOSignature ERROR"));
  const std::string log = BoardDeskLog(machine);
  EXPECT_NE(log.find("PanelHwInfo.dll not found"), std::string::npos);
  EXPECT_EQ(log.find("GetProductLine: Motherboard"), std::string::npos);
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, L"Cmd=s:GetFeatures", &reply), 0);
  EXPECT_EQ(reply.GetInt("features"), 0);
}

// The check and the load are one step: a library that passed an earlier check and is then
// replaced by an unsigned file is not loaded by the next operation.
TEST(LifecycleTest, LibraryReplacedAfterItsCheckIsNotLoaded) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(machine.host().Interface(service)->Initialize(), 0);
  machine.StripSignature(kPanelHwInfo);
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(machine.host().Interface(user)->Initialize(), 1);
  const std::string log = BoardDeskLog(machine);
  EXPECT_NE(log.find("PanelHwInfo.dll not found"), std::string::npos);
  EXPECT_NE(log.find("[isSupportMotherboard] isSupportMotherboard = 0"), std::string::npos);
}

TEST(LifecycleTest, NotificationThreadCountsUntilStopped) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(machine.Send(service, L"Cmd=s:StartNotification", nullptr), 0);
  // A second start while the thread runs starts nothing.
  EXPECT_EQ(machine.Send(service, L"Cmd=s:StartNotification", nullptr), 0);
  ASSERT_TRUE(machine.printed().WaitFor(L"notify 255 ", 2, 10));
  EXPECT_EQ(machine.Send(service, L"Cmd=s:StopNotification", nullptr), 0);
  const std::vector<std::wstring> lines = machine.printed().Snapshot();
  std::vector<std::wstring> counts;
  for (const std::wstring& line : lines)
    if (line.find(L"NotificationCount:") != std::wstring::npos)
      counts.push_back(line);
  ASSERT_GE(counts.size(), 2u);
  EXPECT_NE(counts[0].find(L"NotificationCount:  0"), std::wstring::npos);
  EXPECT_NE(counts[1].find(L"NotificationCount:  1"), std::wstring::npos);
  // Stop joined the thread: nothing more can come.
  EXPECT_EQ(machine.printed().Count(L"notify 255 "), counts.size());
}

// The threads that commands start are joined by Uninitialize whatever start-up did, and by the
// object's release when the host never uninitialises it.
TEST(LifecycleTest, ThreadsAreJoinedAfterFailedStartUpAndOnRelease) {
  BoardDeskMachine machine;
  machine.StripSignature(kPanelHwInfo);
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(machine.host().Interface(user)->Initialize(), 1);
  EXPECT_EQ(machine.Send(user, L"Cmd=s:StartNotification", nullptr), 0);
  EXPECT_EQ(machine.Send(service, L"Cmd=s:StartNotification", nullptr), 0);
  EXPECT_EQ(machine.host().Interface(user)->Uninitialize(), 0);
  EXPECT_TRUE(machine.printed().Has(L"log 6 [Uninitialize] END"));
  // The service instance's thread still runs; releasing the object (the machine's end) joins it.
}
