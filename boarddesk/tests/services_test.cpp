// Start-up's service checks, the landing page's hardware-monitor service check and removal, on
// the demo machine's service manager and program stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "boarddesk_machine.h"
#include "plat/text.h"
#include "run_program.h"
#include "win32.h"

using boarddesk_testing::BoardDeskMachine;
using boarddesk_testing::kPluginFolder;

namespace {

// Each result is the program's name, a blank and the first argument alone. The blank stays when
// there are no arguments, so a bare run of the setup reads "SetupKovoServices.exe " and expected
// strings must end with it. Later arguments do not appear.
std::vector<std::string> Programs(const BoardDeskMachine& machine) {
  std::vector<std::string> programs;
  // value() throws on JSON that is not an object, hence the type test before it; a missing field
  // becomes an empty string instead of an error.
  for (const nlohmann::json& entry : machine.Journal("programs"))
    if (entry.is_object())
      programs.push_back(entry.value("program", "") + " " +
                         (entry.contains("arguments") && !entry["arguments"].empty()
                              ? entry["arguments"][0].get<std::string>()
                              : std::string()));
  return programs;
}

// Counts attempts, not successes: a start whose program then fails is listed too, and repeated
// starts of one service stay as separate entries in journal order.
std::vector<std::string> ServiceStarts(const BoardDeskMachine& machine) {
  std::vector<std::string> starts;
  for (const nlohmann::json& entry : machine.Journal("services"))
    if (entry.is_object() && entry.value("op", "") == "start")
      starts.push_back(entry.value("service", ""));
  return starts;
}

// Replaces the service's whole entry with an object that holds only "state"; other fields the
// description had for that service are gone. An unknown service is added.
void SetServiceState(nlohmann::json& description, const char* service, const char* state) {
  description["services"][service] = {{"state", state}};
}

bool UpdateClientKeyExists() {
  HKEY key = nullptr;
  // KEY_WOW64_32KEY selects the 32-bit registry view, so the path leaves out WOW6432Node. Any
  // error, not only a missing key, reads as "does not exist".
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\KOVO\\Update\\Clients\\{27DDD27D-FCE2-4967-AD79-901EFD98B3DA}", 0,
                    KEY_READ | KEY_WOW64_32KEY, &key);
  if (opened == ERROR_SUCCESS)
    RegCloseKey(key);
  return opened == ERROR_SUCCESS;
}

}  // namespace

TEST(ServicesTest, UserInstanceRunsTheSetupAndStartsTheFanServiceThroughTheServiceManager) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  // The service instance comes first because both instances write to the same journals: the empty
  // checks below would prove nothing once the user instance has run.
  EXPECT_EQ(machine.host().Interface(service)->Initialize(), 0);
  EXPECT_TRUE(Programs(machine).empty());
  EXPECT_TRUE(ServiceStarts(machine).empty());

  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(machine.host().Interface(user)->Initialize(), 0);
  const std::vector<std::string> programs = Programs(machine);
  // Must stop the test when the list is empty, as programs[0] follows. Further entries are
  // allowed, since the loop below looks at whatever else ran.
  ASSERT_GE(programs.size(), 1u);
  EXPECT_EQ(programs[0], "SetupKovoServices.exe ");
  // No command interpreter and no "sc": the service manager started the service's program.
  for (const std::string& program : programs) {
    // rfind with position 0 can match only at the very start, so this is a prefix test; the name
    // inside a later argument would not count.
    EXPECT_EQ(program.rfind("cmd.exe", 0), std::string::npos);
    EXPECT_EQ(program.rfind("sc.exe", 0), std::string::npos);
  }
  // Comparing the whole list also proves that the service was started exactly once.
  EXPECT_EQ(ServiceStarts(machine), std::vector<std::string>{"KovoFanControlService"});
}

// A fan-service program that already runs spares the start, but only one of this machine: tests
// and other machines on the same host run programs of that name too.
TEST(ServicesTest, FanServiceProgramOfAnotherMachineDoesNotSpareTheStart) {
  for (const bool sameMachine : {true, false}) {
    SCOPED_TRACE(sameMachine);
    BoardDeskMachine machine;
    // A shell under the fan service's name that stays until its input closes; its first line
    // tells that it, not the launcher before it, is running.
    const std::string folder = machine.root() + "/host-programs";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/KovoFanControlService.exe";
    std::filesystem::copy_file("/bin/sh", program);
    // The suffix makes the value differ from this machine's root while the program's name and file
    // stay the same, so KOVO_MACHINE is the only difference between the two rounds.
    const std::string runsOn = sameMachine ? machine.root() : machine.root() + "-elsewhere";
    // Declared after the machine and therefore destroyed before it, at the end of each round; the
    // program's file lies under the machine's root.
    plat::testing::StartedProgram running(
        {"env", "KOVO_MACHINE=" + runsOn, program, "-c", "echo ready; read line"});
    ASSERT_TRUE(running.started());
    ASSERT_EQ(running.ReadLine(), "ready\n");

    zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(machine.host().Interface(user)->Initialize(), 0);
    EXPECT_EQ(ServiceStarts(machine).size(), sameMachine ? 0u : 1u);
  }
}

// A refused setup program is not an error of Initialize, which still returns 0, but it also keeps
// the fan service from being started.
TEST(ServicesTest, UnsignedSetupProgramIsNotRun) {
  BoardDeskMachine machine;
  machine.StripSignature(std::wstring(kPluginFolder) + L"\\SetupKovoServices.exe");
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(machine.host().Interface(user)->Initialize(), 0);
  // The log text is expected exactly as the plugin prints it, spelling included; correcting it
  // here alone makes the test fail.
  EXPECT_TRUE(machine.printed().Has(
      L"log 2 [BOARDDESK][Initialize] SetupKovoServices.exe doesn't run ,casue IsKOVOSignature = "
      L"false"));
  EXPECT_TRUE(Programs(machine).empty());
  EXPECT_TRUE(ServiceStarts(machine).empty());
}

// Every block builds its own machine, so journals and service states do not carry over from one
// case to the next.
TEST(ServicesTest, HardwareMonitorServiceRunningStoppedAndMissing) {
  {
    BoardDeskMachine machine(
        [](nlohmann::json& description) { SetServiceState(description, "kvComSvc", "running"); });
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    KovoValueSet reply;
    EXPECT_EQ(
        machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:Temperatue",
                     &reply),
        0);
    // The outer child bears the requested dataType and the inner one the category, so asking for
    // one category nests the same name twice. With "All" the path is "All", then the category.
    const KovoValueSet* outer = reply.GetChild("Temperatue");
    ASSERT_NE(outer, nullptr);
    const KovoValueSet* temperatures = outer->GetChild("Temperatue");
    ASSERT_NE(temperatures, nullptr);
    EXPECT_EQ(temperatures->GetInt("type"), 3);
    ASSERT_NE(temperatures->GetChild("value0"), nullptr);
    EXPECT_EQ(temperatures->GetChild("value0")->GetWString("current"), L"41");
    EXPECT_EQ(temperatures->GetChild("value0")->GetInt("valueAvailable"), 1);
    EXPECT_TRUE(ServiceStarts(machine).empty());
  }
  {
    // Stopped, and its program fails to start: every request tries once more.
    BoardDeskMachine machine([](nlohmann::json& description) {
      description["programs"]["kvbexComSvc.exe"] = {{"exitCode", 3}};
    });
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    KovoValueSet reply;
    // Two requests show that a failed start is not remembered: each one answers 1, leaves the
    // reply empty and adds one start to the journal.
    for (int request = 0; request < 2; ++request) {
      EXPECT_EQ(
          machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply),
          1);
      EXPECT_TRUE(reply.Empty());
    }
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(ServiceStarts(machine), (std::vector<std::string>{"kvComSvc", "kvComSvc"}));
  }
  {
    // Stopped and startable: the request that starts it still answers 1, the next one reads.
    BoardDeskMachine machine;
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    KovoValueSet reply;
    EXPECT_EQ(
        machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply),
        1);
    EXPECT_EQ(
        machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply),
        0);
    ASSERT_NE(reply.GetChild("All"), nullptr);
    for (const char* category : {"Frequency", "Voltage", "Temperatue", "Fan", "WaterFlow"})
      EXPECT_NE(reply.GetChild("All")->GetChild(category), nullptr) << category;
    // One entry after two requests: the second found the service running and did not start it
    // again.
    EXPECT_EQ(ServiceStarts(machine), std::vector<std::string>{"kvComSvc"});
  }
  {
    BoardDeskMachine machine([](nlohmann::json& description) {
      // Both the registration in the registry and the service manager's entry go, so that the two
      // agree that the service is missing.
      description["registry"].erase("HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvComSvc");
      description["services"].erase("kvComSvc");
    });
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    KovoValueSet reply;
    EXPECT_EQ(
        machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply),
        1);
    EXPECT_TRUE(
        machine.printed().Has(L"log 4 [BoardDesk][Vmnt][checkIfVmntRun], Service does not exist."));
    EXPECT_TRUE(ServiceStarts(machine).empty());
  }
}

TEST(ServicesTest, RemovalReportsEachStepAndUnregistersTheFanService) {
  BoardDeskMachine machine;
  // Without this the last check of the test would also pass on a machine that never had the key.
  ASSERT_TRUE(UpdateClientKeyExists());
  ASSERT_NE(machine.Load(ZHFSession::Service), nullptr);
  machine.host().OnUninstall();
  std::vector<std::wstring> report;
  // The prefix "uninstall " is 10 characters long, so "uninstall Start OnUninstall" becomes "Start
  // OnUninstall". Lines of other origin are skipped, which lets the comparison below demand the
  // exact steps in order.
  for (const std::wstring& line : machine.printed().Snapshot())
    if (line.rfind(L"uninstall ", 0) == 0)
      report.push_back(line.substr(10));
  EXPECT_EQ(report, (std::vector<std::wstring>{
                        L"Start OnUninstall", L"RegDeleteUpdateClient Success",
                        L"Tellar3 Existed == False", L"FanCtrlSvc Existed == True",
                        L"Launch Uninstall FanCtrlSvc Successfully.", L"Uninstall Return True"}));
  EXPECT_EQ(Programs(machine), std::vector<std::string>{"KovoFanControlService.exe /UnregServer"});
  EXPECT_FALSE(UpdateClientKeyExists());
}

// With the suite's key present, removal runs no program and still reports True; leaving the fan
// service registered is a success here, not a failure.
TEST(ServicesTest, RemovalLeavesTheFanServiceToTheOlderSuite) {
  BoardDeskMachine machine([](nlohmann::json& description) {
    description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\TELLAR_II"] = {
        {"ExeName", "C:\\Tellar\\Tellar.exe"}};
  });
  ASSERT_NE(machine.Load(ZHFSession::Service), nullptr);
  machine.host().OnUninstall();
  EXPECT_TRUE(machine.printed().Has(L"uninstall Tellar3 Existed == True"));
  EXPECT_TRUE(machine.printed().Has(L"uninstall Uninstall Return True"));
  EXPECT_TRUE(Programs(machine).empty());
}

// No program runs here either, as with the older suite, so the printed lines are what tells the
// refusal from the deliberate skip.
TEST(ServicesTest, RemovalWithAnUnsignedServiceProgramReportsFailure) {
  BoardDeskMachine machine;
  machine.StripSignature(
      L"C:\\Program Files (x86)\\KOVO\\KovoFanService\\KovoFanControlService.exe");
  ASSERT_NE(machine.Load(ZHFSession::Service), nullptr);
  machine.host().OnUninstall();
  EXPECT_TRUE(machine.printed().Has(L"uninstall Failed to Uninstall FanCtrlSvc"));
  EXPECT_TRUE(machine.printed().Has(L"uninstall Set exit to -1."));
  EXPECT_TRUE(machine.printed().Has(L"uninstall Uninstall Return False"));
  EXPECT_TRUE(Programs(machine).empty());
}

// The restart is asked of the system with the shutdown privilege and journaled; this computer
// never restarts. Without the privilege nothing is asked.
TEST(ServicesTest, RebootAsksForAForcedPlannedRestart) {
  for (const bool privileged : {true, false}) {
    SCOPED_TRACE(privileged);
    BoardDeskMachine machine([privileged](nlohmann::json& description) {
      // json::array() keeps the empty case an array; a default-made json value would be null.
      description["security"]["privileges"] =
          privileged ? nlohmann::json::array({"SeShutdownPrivilege"}) : nlohmann::json::array();
    });
    zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
    KovoValueSet reply;
    // The command answers 0 in both rounds. Whether the restart was accepted shows only in the
    // logged result, 1 or 0.
    EXPECT_EQ(machine.Send(user, L"Cmd=s:DoTellarReboot", &reply), 0);
    EXPECT_TRUE(machine.printed().Has(L"log 2 [DoTellarReboot] asked by "));

    EXPECT_TRUE(machine.printed().Has(
        privileged ? L"log 4 [DoTellarReboot], After reboot command, result = 1"
                   : L"log 4 [DoTellarReboot], After reboot command, result = 0"));
    std::vector<nlohmann::json> restarts;
    for (const nlohmann::json& entry : machine.Journal("system/shutdown.jsonl"))
      if (entry.is_object() && entry.value("call", "") == "ExitWindowsEx")
        restarts.push_back(entry);
    if (!privileged) {
      EXPECT_TRUE(restarts.empty());
      continue;
    }
    ASSERT_EQ(restarts.size(), 1u);
    // EWX_REBOOT is 0x2 and EWX_FORCE is 0x4, together 0x6. The default 0 makes an entry without
    // the field fail the check.
    EXPECT_EQ(restarts[0].value("flags", 0u), 0x6u);  // EWX_REBOOT | EWX_FORCE
    EXPECT_EQ(restarts[0].value("reason", 0u), 0x80020003u);
  }
}

// The signer check covers the program that the service manager will run, read from the service's
// registration, not a file that merely sits where that program usually is.
TEST(ServicesTest, HardwareMonitorServiceStartsOnlyWhenItsRegisteredProgramIsSigned) {
  const std::wstring installed = std::wstring(kPluginFolder) + L"\\VMNT\\kvbexComSvc.exe";
  const std::wstring elsewhere = L"C:\\ProgramData\\Other\\kvbexComSvc.exe";
  // `started` sets two expectations: one start and no signature error when true, no start and the
  // error when false.
  struct Case {
    const char* name;
    std::wstring imagePath;
    bool stripInstalled;
    bool placeUnsignedElsewhere;
    bool started;
  };
  for (const Case& c : {
           Case{"registered program signed", L"\"" + installed + L"\"", false, false, true},
           Case{"registered program unsigned", L"\"" + installed + L"\"", true, false, false},
           Case{"registration points at an unsigned copy", L"\"" + elsewhere + L"\"", false, true,
                false},
           Case{"registration points at a missing file", L"\"" + elsewhere + L"\"", false, false,
                false},
           Case{"unquoted path with arguments", installed + L" -service", false, false, true},
           Case{"environment reference",
                L"%ProgramFiles%\\KOVO\\BRISVEL SKARN Lite "
                L"Service\\BoardDesk\\VMNT\\kvbexComSvc.exe",
                false, false, true},
           Case{"no closing quote", L"\"" + installed, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    BoardDeskMachine machine([&](nlohmann::json& description) {
      // The value is stored as "expand_sz" because one case holds %ProgramFiles%, which has to be
      // expanded before the file can be checked.
      description["registry"]["HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvComSvc"]["ImagePath"] =
          {{"expand_sz", plat::ToUtf8(c.imagePath)}};
    });
    if (c.stripInstalled)
      machine.StripSignature(installed);
    // The installed program keeps its signature here, so a check that looked at the usual place
    // instead of the registered path would let the start through and fail the test.
    if (c.placeUnsignedElsewhere) {
      const std::string copy = machine.HostPath(elsewhere);
      std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
      std::filesystem::copy_file(machine.HostPath(installed), copy);
      machine.StripSignature(elsewhere);
    }
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    KovoValueSet reply;
    // The answer is 1 in every case, because even the request that starts the service does not
    // read yet; only the journal and the log separate the cases.
    EXPECT_EQ(
        machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply),
        1);
    EXPECT_EQ(ServiceStarts(machine).size(), c.started ? 1u : 0u);
    EXPECT_EQ(
        machine.printed().Has(L"log 4 [BoardDesk][Vmnt][checkIfVmntRun], retry start kvComSvc "
                              L"fail..., signature error!!"),
        !c.started);
  }
}

// The check of a program that BoardDesk starts prints the signature's program information, the
// signer's certificate and the time stamp's certificate and time to the console.
TEST(ServicesTest, SignerCheckPrintsTheSignatureWithItsTimeStamp) {
  BoardDeskMachine machine;
  const std::wstring setup = std::wstring(kPluginFolder) + L"\\SetupKovoServices.exe";
  constexpr time_t kSigned = 1772600760;  // 2026-03-04 05:06:00 UTC
  machine.SignWithDetails(setup, kSigned);
  // The third field is the weekday (3, Wednesday) and the fourth the day, so this is 4 March
  // 05:06, the same moment as kSigned.
  SYSTEMTIME utc{2026, 3, 3, 4, 5, 6, 0, 0};
  FILETIME utcFile{}, localFile{};
  SYSTEMTIME local{};
  // The console shows local time, so the expected text goes through the system's own conversion
  // and holds in any time zone. In UTC it ends in "03/04/2026 05:06".
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &utcFile));
  ASSERT_TRUE(FileTimeToLocalFileTime(&utcFile, &localFile));
  ASSERT_TRUE(FileTimeToSystemTime(&localFile, &local));
  char date[64];
  std::snprintf(date, sizeof(date), "Date of TimeStamp : %02d/%02d/%04d %02d:%02d", local.wMonth,
                local.wDay, local.wYear, local.wHour, local.wMinute);

  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(user, nullptr);
  ::testing::internal::CaptureStdout();
  machine.host().Interface(user)->Initialize();
  // Ends the capture before the checks, so that their failure messages reach the real console.
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::string expected = std::string(
                                   "Program Name : BoardDesk check\n"
                                   "Publisher Link : https://publisher.example/\n"
                                   "MoreInfo Link : https://more.example/info\n"
                                   "\n"
                                   "Signer Certificate:\n\n"
                                   "Serial Number: 5e ed \n"
                                   "TimeStamp Certificate:\n\n"
                                   "Serial Number: 0a 0b 0c \n"
                                   "\n") +
                               date + "\n\n";
  // The block must appear in one piece, but other output may stand before or after it.
  EXPECT_NE(console.find(expected), std::string::npos) << console;
  EXPECT_EQ(Programs(machine).at(0), "SetupKovoServices.exe ");
}
