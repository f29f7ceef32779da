// The CPU-identification SDK's life cycle behind "GetPnelLandingPageInfo" dllType 1: what its
// initialisation reports, the progress log's switch and the shared mutex "Global\cpuzlock".
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "boarddesk_machine.h"
#include "plat/clock.h"
#include "plat/text.h"
#include "win32.h"

using boarddesk_testing::BoardDeskMachine;
using boarddesk_testing::kPluginFolder;

namespace {

const std::wstring kSdk = std::wstring(kPluginFolder) + L"\\cpuidsdk64.dll";
const wchar_t* const kAllSensors =
    L"Cmd=s:GetPnelLandingPageInfo dllType=i:1 dataType=s:All dataParam=s:All";

size_t Ops(const BoardDeskMachine& machine, const std::string& op) {
  const std::vector<nlohmann::json> journal = machine.Journal("cpuidsdk");
  return static_cast<size_t>(std::count_if(journal.begin(), journal.end(), [&](const auto& entry) {
    return entry.is_object() && entry.value("op", "") == op;
  }));
}

// The log lines printed after `mark`, each without its level.
std::vector<std::wstring> LogAfter(BoardDeskMachine& machine, const std::wstring& mark) {
  std::vector<std::wstring> lines;
  for (const std::wstring& line : machine.printed().After(mark))
    if (line.rfind(L"log ", 0) == 0)
      lines.push_back(line);
  return lines;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& line) { return line.rfind(prefix, 0) == 0; });
}

}  // namespace

// Each status of the SDK's initialisation is told in its own words, with the argument its message
// takes, right before the line that gives the code; a failed initialisation releases the mutex and
// unloads the library, a succeeding one with a status keeps it.
TEST(SdkClientTest, InitStatusIsToldByItsMessageAndAFailedInitUnloadsTheSdk) {
  struct Case {
    int status;
    int extended;
    int result;
    const wchar_t* message;
  };
  for (const Case& c :
       {Case{2, 5, 0, L"log 4 Driver error 0x5."}, Case{8, 0, 0, L"log 4 SDK mutex locked."},
        Case{4, 0, 0, L"log 4 Virtual machine detected."},
        Case{0x20, 5, 0, L"log 4 Error code 0x20"},
        Case{2, 0x1F, 1, L"log 4 Driver error 0x1F."}}) {
    SCOPED_TRACE(plat::ToUtf8(c.message));
    BoardDeskMachine machine([&](nlohmann::json& description) {
      description["cpuidSdk"]["initStatus"] = c.status;
      description["cpuidSdk"]["initExtendedStatus"] = c.extended;
      description["cpuidSdk"]["initResult"] = c.result;
    });
    machine.SignAs(kSdk, "CPUID");
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    machine.printed().Add(L"-- request --");
    KovoValueSet reply;
    ASSERT_EQ(machine.Send(service, kAllSensors, &reply), 0);
    const std::vector<std::wstring> lines = LogAfter(machine, L"-- request --");
    const auto message = std::find(lines.begin(), lines.end(), c.message);
    ASSERT_NE(message, lines.end());
    ASSERT_NE(message + 1, lines.end());
    EXPECT_EQ(message[1], L"log 4 [BOARDDESK][Cpuz][InitDll] load cpuz dll fail..... errorCode = " +
                              std::to_wstring(c.status) + L" ");
    EXPECT_TRUE(Contains(lines, L"log 4  [BOARDDESK][releaseMutexLock] Success release mutex..."));
    const KovoValueSet* all = reply.GetChild("All");
    ASSERT_NE(all, nullptr);
    if (c.result == 0) {
      ASSERT_NE(message + 2, lines.end());
      EXPECT_EQ(message[2], L"log 4 [BOARDDESK][Cpuz][InitDll] Init result fail! \n");
      EXPECT_TRUE(all->Empty());
      EXPECT_EQ(Ops(machine, "unload"), 1u);
    } else {
      EXPECT_FALSE(Contains(lines, L"log 4 [BOARDDESK][Cpuz][InitDll] Init result fail!"));
      EXPECT_NE(all->GetChild("Processor"), nullptr);
      EXPECT_EQ(Ops(machine, "unload"), 0u);
    }
  }
}

// The progress lines tell the first initialisation step by step; after a walk that completed they
// stay off, even when a later walk fails and the SDK is initialised again, while the plain lines
// are written every time.
TEST(SdkClientTest, ProgressLinesAreWrittenUntilAWalkCompletes) {
  BoardDeskMachine machine;
  machine.SignAs(kSdk, "CPUID");
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  const std::vector<std::wstring> kProgress = {
      L"log 4 [BOARDDESK][Cpuz][InitDll] ******* before load library *******\n",
      L"log 4 " + kSdk,
      L"log 4 [BOARDDESK][Cpuz][InitDll] ******* After load library *******\n",
      L"log 4 [BOARDDESK][Cpuz][InitDll] before InitDll SDK..\n",
      L"log 4 [BOARDDESK][Cpuz][InitDll] After InitDll SDK..\n",
      L"log 4 [BOARDDESK][Cpuz][InitDll] CreateInstance...\n",
      L"log 4 [BOARDDESK][Cpuz][InitDll] before Init SDK..\n",
      L"log 4 [BOARDDESK][Cpuz][InitDll] After Init SDK..\n",
      L"log 4 [BOARDDESK][Cpuz][InitDll] ******* END InitDll() *******\n"};
  KovoValueSet reply;
  machine.printed().Add(L"-- first --");
  ASSERT_EQ(machine.Send(service, kAllSensors, &reply), 0);
  ASSERT_NE(reply.GetChild("All")->GetChild("Processor"), nullptr);
  std::vector<std::wstring> progress;
  for (const std::wstring& line : LogAfter(machine, L"-- first --"))
    if (std::find(kProgress.begin(), kProgress.end(), line) != kProgress.end())
      progress.push_back(line);
  EXPECT_EQ(progress, kProgress);

  // A walk that ends early unloads the SDK; the next request initialises it again, quietly.
  ASSERT_EQ(
      machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:1 dataType=s: dataParam=s:All",
                   &reply),
      0);
  ASSERT_EQ(Ops(machine, "unload"), 1u);
  machine.printed().Add(L"-- again --");
  ASSERT_EQ(machine.Send(service, kAllSensors, &reply), 0);
  const std::vector<std::wstring> again = LogAfter(machine, L"-- again --");
  EXPECT_TRUE(Contains(again, L"log 4 [BOARDDESK][loadCPUzInfo][Cpuz] start cpuz dll initial"));
  EXPECT_TRUE(Contains(
      again, L"log 4 [BOARDDESK][Cpuz][InitDll] Success get the mutex!!, Star initial the SDK"));
  for (const std::wstring& line : kProgress)
    EXPECT_FALSE(Contains(again, line)) << plat::ToUtf8(line);
  EXPECT_EQ(Ops(machine, "load"), 2u);
}

// Another process of the SDK holding the mutex delays the initialisation by the wait's ten
// seconds, no longer: the time-out is told, the SDK is initialised all the same, and the release
// of a mutex that was never obtained is told as failed.
TEST(SdkClientTest, MutexHeldElsewhereTimesOutAndTheInitialisationGoesOn) {
  BoardDeskMachine machine;
  machine.SignAs(kSdk, "CPUID");
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);

  std::promise<void> held;
  std::promise<void> done;
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\cpuzlock");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    held.set_value();
    done.get_future().wait();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  held.get_future().wait();
  ASSERT_FALSE(plat::WaitForTimedWaits(1, 0)) << "another wait would take the clock's move";

  machine.printed().Add(L"-- request --");
  KovoValueSet reply;
  HRESULT result = E_FAIL;
  std::thread request([&] { result = machine.Send(service, kAllSensors, &reply); });
  const uint64_t before = plat::MachineClockAdvance();
  const std::wstring kTimedOut =
      L"log 2 [BOARDDESK][WaiteForMutex], wait status = {WAIT_TIMEOUT}, dResult=258 \n";
  // Waiting until the clock moves, and done as soon as it reaches the wait's ten seconds.
  ASSERT_TRUE(plat::WaitForTimedWaits(1, 30'000));
  EXPECT_FALSE(machine.printed().Has(kTimedOut));
  plat::AdvanceMachineClock(10'000);
  EXPECT_TRUE(machine.printed().WaitFor(kTimedOut, 1, 5));
  request.join();
  done.set_value();
  holder.join();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(plat::MachineClockAdvance() - before, 10'000u);
  const std::vector<std::wstring> lines = LogAfter(machine, L"-- request --");
  const std::vector<std::wstring> kTold = {
      kTimedOut, L"log 2 [BOARDDESK][WaiteForMutex] END wait mutex",
      L"log 4 [BOARDDESK][Cpuz][InitDll] Success get the mutex!!, Star initial the SDK \n"};
  auto at = std::find(lines.begin(), lines.end(), kTold[0]);
  ASSERT_NE(at, lines.end());
  EXPECT_TRUE(
      Contains(lines, L"log 2 [BOARDDESK][WaiteForMutex] Fail WaiteForMutex mutex!!  ERROR: "));
  for (const std::wstring& line : kTold) {
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << plat::ToUtf8(line);
  }
  EXPECT_TRUE(
      Contains(lines, L"log 2 [BOARDDESK][releaseMutexLock] Fail release mutex!!  ERROR: 288"));
  EXPECT_EQ(Ops(machine, "init"), 1u);
  ASSERT_NE(reply.GetChild("All"), nullptr);
  EXPECT_NE(reply.GetChild("All")->GetChild("Processor"), nullptr);
}
