// The power-saving card across a sleep, the CPU power-limit commands and the power plans, on the
// AMD and the Intel board.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "boarddesk_machine.h"
#include "plat/text.h"
#include "run_program.h"
#include "win32.h"
#include "zhfhost/events.h"

using boarddesk_testing::BoardDeskMachine;
using boarddesk_testing::kPluginFolder;

namespace {

// Each test builds a simulated machine, loads the BoardDesk plugin into it, sends text commands or
// power broadcasts, and then compares three traces: the reply, the card's ini file, and the
// journals of what reached the ACPI service, the power plans or started programs. The card works
// on a thread of its own, so a test that starts it waits for one of its log lines before reading
// what it left behind. The power-limit tests run on an AMD and an Intel board, whose items differ
// in their base index. The last test repeats the main steps through the host program in a separate
// process.
constexpr int kQuietSeconds = 60;

// Reads the ini file afresh at each call, so a test sees what is stored now. The default
// "<missing>" keeps an absent key apart from one stored as empty text. Values longer than 79
// characters would be cut off by the buffer.
std::wstring CardSetting(const wchar_t* section, const wchar_t* key) {
  const std::wstring file = std::wstring(kPluginFolder) + L"\\PowerSavingCard.ini";
  wchar_t value[80] = {};
  GetPrivateProfileStringW(section, key, L"<missing>", value, 80, file.c_str());
  return value;
}

// Joins the contents of the files in the log folder. Directory order is unspecified, so callers
// should search for a phrase and not rely on the order of lines from different files. With the
// error code passed in, a folder that does not exist yields an empty text instead of an exception,
// and the caller's own check then fails.
std::string BoardDeskLog(const BoardDeskMachine& machine) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           machine.HostPath(L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Diagnosis\\BoardDesk"), error)) {
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

// The values that iAcpiSetItem was called with for one item, in call order.
std::vector<uint32_t> ItemWrites(const BoardDeskMachine& machine, uint32_t id) {
  std::vector<uint32_t> values;
  for (const nlohmann::json& call : machine.Journal("acpi"))
    if (call["method"] == "iAcpiSetItem" && call["args"][0] == id) {
      // The third argument is checked here for every caller. A wrong flag is a non-fatal failure,
      // and the value is still collected, so the comparison of the list is reported as well.
      EXPECT_EQ(call["args"][2], 1u) << "written with flag 1";
      values.push_back(call["args"][1].get<uint32_t>());
    }
  return values;
}

// Counts the calls of every method, reads included, whereas ItemWrites sees iAcpiSetItem alone. An
// unchanged count therefore shows that a command did not reach the service at all.
size_t AcpiCalls(const BoardDeskMachine& machine) {
  return machine.Journal("acpi").size();
}

struct Board {
  const char* description;
  uint32_t first;  // index of the switch item; the limit, figure and flag follow
  const wchar_t* vendor;
};

// Packs three fields into one id: 11 in the top byte, 7 for the switch or 1 for the items after it
// in the next byte, and the index in the low bits. On the AMD board offset 0 gives 0x0B070060
// (index 96) and offset 1 gives 0x0B010061 (index 97); on the Intel board offset 0 gives
// 0x0B070080.
uint32_t ItemId(const Board& board, uint32_t offset) {
  return 11u << 24 | (offset == 0 ? 7u : 1u) << 16 | (board.first + offset);
}

// The description selects the simulated board, so it must be a name that BoardDeskMachine knows.
// The host console test tells the vendors apart by the index 96, so changing that number means
// changing the test too.
const Board kBoards[] = {{"amd-board", 96, L"AMD"}, {"intel-board", 128, L"Intel"}};

}  // namespace

// The suspend only marks the sleep in the ini file; the write to the BIOS follows the wake, and
// the mark is cleared again. The rounds share one machine, so the log lines and item writes of
// earlier rounds stay in view and the expectations are running totals.
TEST(PowerTest, CardReappliesTheStoredChoiceAfterASleepOnBothVendors) {
  for (const Board& board : kBoards) {
    SCOPED_TRACE(board.description);
    BoardDeskMachine machine(nullptr, true, board.description);
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(machine.host().Interface(service)->Initialize(), 0);
    // Initialize returns while the card's thread may still be setting up its file. Reading the ini
    // before this line is printed could find the values missing or not yet changed to MANUAL.
    ASSERT_TRUE(machine.printed().WaitFor(L"log 6 [ThreadFunction] after checkPptPsFlagFromBIOS", 1,
                                          kQuietSeconds));
    // Made with OFF, then MANUAL because the BIOS's power limit is set by hand.
    EXPECT_EQ(CardSetting(L"WndProc", L"S3_S4"), L"FALSE");
    EXPECT_EQ(CardSetting(L"Power Saving Card", L"CpuPowerSavingStatus"), L"MANUAL");
    const std::string log = BoardDeskLog(machine);
    EXPECT_NE(log.find("[checkPptPsFlagFromBIOS] Manual"), std::string::npos) << log;

    // MANUAL leaves the BIOS alone; ON writes 1; any other text, "on" too, writes 0.
    KovoValueSet reply;
    // The writes are the whole history up to and including the round, not the round's own. After
    // "ON" the list is {1}; "on" then appends a 0 and makes it {1, 0}.
    const struct {
      const wchar_t* stored;
      std::vector<uint32_t> writes;
    } kRounds[] = {{L"MANUAL", {}}, {L"ON", {1}}, {L"on", {1, 0}}};
    size_t round = 0;
    for (const auto& r : kRounds) {
      SCOPED_TRACE(plat::ToUtf8(r.stored));
      ++round;
      // ON takes the normal way through the command. The other texts are put straight into the
      // file, because the command would store "on" as OFF and the wake would never meet the
      // unknown text.
      if (std::wstring(r.stored) == L"ON") {
        EXPECT_EQ(machine.Send(service, L"Cmd=s:SaveCpuPowerSavingSettings command=s:ON", &reply),
                  0);
      } else {
        WritePrivateProfileStringW(
            L"Power Saving Card", L"CpuPowerSavingStatus", r.stored,
            (std::wstring(kPluginFolder) + L"\\PowerSavingCard.ini").c_str());
      }
      EXPECT_EQ(CardSetting(L"Power Saving Card", L"CpuPowerSavingStatus"), r.stored);
      // Taken before the suspend, so that the check after it compares against the writes of the
      // earlier rounds: 0, 0 and 1 in the three rounds.
      const size_t before = ItemWrites(machine, ItemId(board, 0)).size();
      zhfhost::BroadcastPower(machine.host(), PBT_APMSUSPEND);
      EXPECT_EQ(CardSetting(L"WndProc", L"S3_S4"), L"TRUE");
      EXPECT_EQ(ItemWrites(machine, ItemId(board, 0)).size(), before) << "nothing before the wake";
      zhfhost::BroadcastPower(machine.host(), PBT_APMRESUMEAUTOMATIC);
      // Waits for as many handled events as there have been rounds. A fixed count of 1 would be
      // met by the first round's line, and the later rounds would look at the writes before the
      // thread had made them.
      ASSERT_TRUE(machine.printed().WaitFor(L"log 6 [ThreadFunction] S3 / S4 Event handled", round,
                                            kQuietSeconds));
      EXPECT_EQ(ItemWrites(machine, ItemId(board, 0)), r.writes);
      EXPECT_EQ(CardSetting(L"WndProc", L"S3_S4"), L"FALSE");
    }
    // A wake without a sleep before it writes nothing.
    zhfhost::BroadcastPower(machine.host(), PBT_APMRESUMESUSPEND);
    // Two is the total left by the rounds, the 1 of "ON" and the 0 of "on".
    EXPECT_EQ(ItemWrites(machine, ItemId(board, 0)).size(), 2u);

    // The answer is consumed by asking. Several wakes have passed by now, yet the first poll
    // answers true once and the second already answers false.
    EXPECT_EQ(machine.Send(service, L"Cmd=s:CheckSystemResume", &reply), 0);
    EXPECT_TRUE(reply.GetBool("check_SystemResume"));
    EXPECT_EQ(machine.Send(service, L"Cmd=s:CheckSystemResume", &reply), 0);
    EXPECT_FALSE(reply.GetBool("check_SystemResume"));
  }
}

// Goes through the reads first, then the limit, then the switch, because the later steps change
// what the earlier ones read. Initialize is not called: these commands answer without the card's
// thread running.
TEST(PowerTest, LimitsAndFlagsAreReadAndWrittenOnBothVendors) {
  for (const Board& board : kBoards) {
    SCOPED_TRACE(board.description);
    BoardDeskMachine machine(nullptr, true, board.description);
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    ASSERT_NE(service, nullptr);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetPPTLimit command=s:x", &reply), 0);
    EXPECT_EQ(reply.GetInt("ppt_limit"), 65);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetPowerSavingInfo command=s:x", &reply), 0);
    EXPECT_DOUBLE_EQ(reply.GetDouble("cpu_power"), 8.0);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetBiosPPTFlag command=s:x", &reply), 0);
    EXPECT_EQ(reply.GetInt("ppt_bios_flag"), 0);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetCpuFlag command=s:x", &reply), 0);
    EXPECT_EQ(reply.GetInt("cpu_flag"), 1);
    // Counted after the reads of the limit, the power figure and the BIOS flag, so that the
    // comparison covers just the two requests that follow.
    const size_t calls = AcpiCalls(machine);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetCpuVendor command=s:x", &reply), 0);
    EXPECT_EQ(reply.GetWString("cpu_vendor"), board.vendor);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetCpuFlag command=s:x", &reply), 0);
    EXPECT_EQ(AcpiCalls(machine), calls) << "the vendor and the flag word need no service call";

    // Only a number is a limit; a limit that is not written answers 1.
    EXPECT_EQ(machine.Send(service, L"Cmd=s:SetPPTLimit command=i:45", &reply), 0);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:SetPPTLimit command=s:45", &reply), 1);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:SetPPTLimit", &reply), 1);
    // The list holds a single 45, which shows that the two refused requests were turned away
    // before anything was written. The text "45" is refused for its type, though its digits are
    // the same.
    EXPECT_EQ(ItemWrites(machine, ItemId(board, 1)), std::vector<uint32_t>{45});
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetPPTLimit command=s:x", &reply), 0);
    EXPECT_EQ(reply.GetInt("ppt_limit"), 45);

    // The switch goes to the BIOS at once and leaves the card's stored choice alone; "on" is off.
    EXPECT_EQ(machine.Send(service, L"Cmd=s:SaveCpuPowerSavingSettings command=s:MANUAL", &reply),
              0);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:PowerSavingPPTCtrl command=s:ON", &reply), 0);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:PowerSavingPPTCtrl command=s:on", &reply), 0);
    EXPECT_EQ(ItemWrites(machine, ItemId(board, 0)), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(CardSetting(L"Power Saving Card", L"CpuPowerSavingStatus"), L"MANUAL");
    // Saving reduces the text to a known choice: "on" is not exactly ON, so OFF is stored. The
    // switch command above treats the same text as off but stores nothing.
    EXPECT_EQ(machine.Send(service, L"Cmd=s:SaveCpuPowerSavingSettings command=s:on", &reply), 0);
    EXPECT_EQ(CardSetting(L"Power Saving Card", L"CpuPowerSavingStatus"), L"OFF");
  }
}

// The power figure is sane only strictly between 0 and 1000 W; outside it the card shows 0.8.
TEST(PowerTest, PowerFigureOutsideItsRangeReadsAsTheDefault) {
  // The raw item counts tenths of a watt, so 1 is shown as 0.1 and 9999 as 999.9, the smallest and
  // largest values accepted. Their neighbours 0 and 10000, which would be 0.0 and 1000.0, fall on
  // the excluded limits and give 0.8.
  const struct {
    uint32_t raw;
    double shown;
  } kCases[] = {{1, 0.1}, {0, 0.8}, {9999, 999.9}, {10000, 0.8}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    // The item is changed in the description before the machine is built from it, so each case
    // needs a machine of its own.
    BoardDeskMachine machine(
        [&](nlohmann::json& description) {
          // Index 98 is the AMD board's base 96 plus offset 2, the power figure. It is the same id
          // that ItemId builds for that offset.
          for (auto& group : description["bios"]["groups"])
            for (auto& item : group["items"])
              if (item["id"] == (11u << 24 | 1u << 16 | 98u))
                item["value"] = c.raw;
        },
        true, "amd-board");
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    ASSERT_NE(service, nullptr);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetPowerSavingInfo command=s:x", &reply), 0);
    EXPECT_DOUBLE_EQ(reply.GetDouble("cpu_power"), c.shown);
  }
}

// A CPU of another vendor has no power items: every read answers its default without asking the
// ACPI service, every write answers 1, and the card changes nothing.
TEST(PowerTest, AnotherVendorHasNoPowerItems) {
  // The board keeps its AMD items and only the CPU's vendor text changes. The defaults below must
  // therefore come from the vendor check and not from items that could not be found.
  BoardDeskMachine machine(
      [](nlohmann::json& description) { description["cpu"]["vendor"] = "CentaurHauls"; }, true,
      "amd-board");
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(machine.host().Interface(service)->Initialize(), 0);
  ASSERT_TRUE(machine.printed().WaitFor(L"log 6 [checkPptPsFlagFromBIOS] End", 1, kQuietSeconds));
  // On the two known vendors the start-up turns the first OFF into MANUAL after looking at the
  // BIOS. Here nothing is asked of the BIOS, so OFF stays.
  EXPECT_EQ(CardSetting(L"Power Saving Card", L"CpuPowerSavingStatus"), L"OFF");
  const struct {
    const wchar_t* words;
    HRESULT result;
    const char* key;
    // The JSON kind of this value picks the getter used in the loop, so it has to match the type
    // of the reply. The power figure must stay -1.0: written as -1 it would be an integer and be
    // read with GetInt.
    nlohmann::json value;
  } kCases[] = {
      {L"Cmd=s:GetPPTLimit command=s:x", 0, "ppt_limit", 0},
      {L"Cmd=s:GetPowerSavingInfo command=s:x", 0, "cpu_power", -1.0},
      {L"Cmd=s:GetBiosPPTFlag command=s:x", 0, "ppt_bios_flag", 1},
      {L"Cmd=s:GetCpuFlag command=s:x", 0, "cpu_flag", 0},
      {L"Cmd=s:GetCpuVendor command=s:x", 0, "cpu_vendor", "UNKNOWN"},
      {L"Cmd=s:SetPPTLimit command=i:45", 1, nullptr, nullptr},
      {L"Cmd=s:PowerSavingPPTCtrl command=s:ON", 1, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(plat::ToUtf8(c.words));
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(service, c.words, &reply), c.result);
    // A case without a key is a refused write. Besides the result 1, its reply must carry no value
    // at all.
    if (c.key == nullptr) {
      EXPECT_TRUE(reply.Empty());
    } else if (c.value.is_string()) {
      EXPECT_EQ(plat::ToUtf8(reply.GetWString(c.key)), c.value.get<std::string>());
    } else if (c.value.is_number_float()) {
      EXPECT_DOUBLE_EQ(reply.GetDouble(c.key), c.value.get<double>());
    } else {
      EXPECT_EQ(reply.GetInt(c.key), c.value.get<int>());
    }
  }
  zhfhost::BroadcastPower(machine.host(), PBT_APMSUSPEND);
  zhfhost::BroadcastPower(machine.host(), PBT_APMRESUMEAUTOMATIC);
  // The wake is handled on the card's thread. Counting the ACPI calls before this line appears
  // could miss one that was still to come.
  ASSERT_TRUE(
      machine.printed().WaitFor(L"log 6 [ThreadFunction] S3 / S4 Event handled", 1, kQuietSeconds));
  // Covers the whole life of the machine: the start-up, the commands above and the sleep with its
  // wake.
  EXPECT_EQ(AcpiCalls(machine), 0u);
  EXPECT_NE(BoardDeskLog(machine).find("[SWSetCpuPowerSavingStatus] Fail"), std::string::npos);
}

// One card thread in the process, whatever the objects and their starts do; the unload closes
// its window and waits for it, so nothing of the library runs after it is gone.
TEST(PowerTest, OneCardThreadPerProcessStoppedWhenTheLibraryUnloads) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  zhfhost::LoadedPlugin* second = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  ASSERT_NE(second, nullptr);
  IZHFPlugin* plugin = machine.host().Interface(service);
  ASSERT_EQ(plugin->Initialize(), 0);
  ASSERT_TRUE(machine.printed().WaitFor(L"log 6 [ThreadFunction] after checkPptPsFlagFromBIOS", 1,
                                        kQuietSeconds));
  // Stopping the object and starting it again must neither end the card's thread nor add another.
  // The second object's start below has to find the same thread running.
  ASSERT_EQ(plugin->Uninitialize(), 0);
  ASSERT_EQ(plugin->Initialize(), 0);
  ASSERT_EQ(machine.host().Interface(second)->Initialize(), 0);
  // The two counts belong together. All three Initialize calls came as far as the line before the
  // thread start, yet the thread function began once.
  EXPECT_EQ(machine.printed().Count(L"log 6 [ThreadFunction] star ThreadFunction"), 1u);
  EXPECT_EQ(machine.printed().Count(L"log 4 [BOARDDESK][Initialize] before ThreadFunction"), 3u);
  EXPECT_NE(FindWindowW(L"PowerSavingCard", L"Power Saving Card."), nullptr);

  machine.UnloadAll();
  // A null title matches any window of the class, so this check is wider than the one before the
  // unload: a card window with a changed title would be found too.
  EXPECT_EQ(FindWindowW(L"PowerSavingCard", nullptr), nullptr);
  // Nor is its window class left behind with a procedure of the unloaded library.
  EXPECT_FALSE(UnregisterClassW(L"PowerSavingCard", GetModuleHandleW(nullptr)));
  // The failure alone would prove little, since UnregisterClassW also fails while a window of the
  // class is still open. This code says that the class is not registered at all.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  const std::string log = BoardDeskLog(machine);
  EXPECT_NE(log.find("[ThreadFunction] END ThreadFunction"), std::string::npos) << log;
}

// The cases build on one another: each expected plan is what the commands so far have left active.
// "autobalance" and "Balanced" follow PowerSaver so that a wrongly accepted name would show as a
// switch back to the balanced plan.
TEST(PowerPlanTest, SwitchesAmongTheStandardPlansOnlyByTheirExactNames) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  const struct {
    const wchar_t* command;
    const wchar_t* active;
  } kCases[] = {
      {nullptr, L"381B4222-F694-41F0-9685-FF5BB260DF2E"},
      {L"PowerSaver", L"A1841308-3541-4FAB-BC81-F71556F20B4A"},
      {L"autobalance", L"A1841308-3541-4FAB-BC81-F71556F20B4A"},
      {L"Balanced", L"A1841308-3541-4FAB-BC81-F71556F20B4A"},
      {L"HighPerformance", L"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"},
      {L"AutoBalance", L"381B4222-F694-41F0-9685-FF5BB260DF2E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command != nullptr ? plat::ToUtf8(c.command) : "at first");
    KovoValueSet reply;
    if (c.command != nullptr) {
      // The result is 0 for unknown names as well, so a caller cannot learn from it whether the
      // plan changed. That is why the active plan is asked for after every command.
      EXPECT_EQ(machine.Send(service, std::wstring(L"Cmd=s:SetPowerStatus command=s:") + c.command,
                             &reply),
                0);
      EXPECT_TRUE(reply.Empty());
    }
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetActivePowerPlan", &reply), 0);
    EXPECT_EQ(reply.GetWString("active_plan"), c.active);
  }
  // A plan that Windows refuses changes nothing either.
  EXPECT_EQ(machine.Journal("power").size(), 3u);
}

TEST(PowerPlanTest, AMachineWithoutPlansAnswersTheEmptyText) {
  BoardDeskMachine machine([](nlohmann::json& description) { description.erase("powerPlans"); });
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(service, L"Cmd=s:SetPowerStatus command=s:PowerSaver", &reply), 0);
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetActivePowerPlan", &reply), 0);
  // The key has to be in the reply even when there is no plan. Checking this first keeps an empty
  // text apart from an answer that was left out.
  ASSERT_TRUE(reply.Contains("active_plan"));
  EXPECT_EQ(reply.GetWString("active_plan"), L"");
}

// The options page is a window for the signed-in user: only the user's instance opens it.
TEST(PowerPlanTest, OptionsPageOpensOnlyInTheUsersSession) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  ASSERT_NE(service, nullptr);
  ASSERT_NE(user, nullptr);
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(service, L"Cmd=s:OpenPowerOptionPage", &reply), 0);
  // The service's instance answers 0 like the user's, so the empty journal is the only sign that
  // it started nothing.
  EXPECT_TRUE(machine.Journal("programs").empty());
  EXPECT_EQ(machine.Send(user, L"Cmd=s:OpenPowerOptionPage", &reply), 0);
  const std::vector<nlohmann::json> runs = machine.Journal("programs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["program"], "control.exe");
  EXPECT_EQ(runs[0]["arguments"], (nlohmann::json{"/name", "Microsoft.PowerOptions"}));
  EXPECT_EQ(runs[0]["session"], 1);
  // The user's environment block, not the host's own.
  EXPECT_EQ(runs[0]["environment"]["SystemRoot"], "C:\\Windows");
  EXPECT_FALSE(runs[0]["environment"].contains("HOME"));
  // No control panel window is there to bring forward; the command still waited for the program.
  EXPECT_TRUE(machine.printed().Has(L"log 6 [DoOpenPowerOptionPagel] swa: 0"));
}

// The whole road through the host console, as a person runs it on either board: start, a sleep
// and a wake, the polls, the limits and flags, a plan switch and the options page.
TEST(PowerCheckTest, ThroughTheHostConsoleOnBothBoards) {
  for (const Board& board : kBoards) {
    SCOPED_TRACE(board.description);
    BoardDeskMachine machine(nullptr, true, board.description);
    const std::string lite = "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service";
    plat::testing::RunOptions leaksAside;
    // Turns off the leak check of AddressSanitizer in the child process. A leak reported at its
    // exit would make the status non-zero and fail the test for a reason unrelated to the
    // commands.
    leaksAside.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    // The order of the arguments is the order of the steps. The first wait keeps the saved ON from
    // being overtaken by the card's start-up, which sets MANUAL; the second lets the wake finish
    // before CheckSystemResume is asked.
    const plat::testing::ProgramRun run =
        plat::testing::RunProgram({machine.HostPath(plat::FromUtf8(lite + "\\zhfhost")),
                                   "--load",
                                   lite + "\\BoardDesk\\BoardDesk.dll@user",
                                   "--init",
                                   "--wait-for",
                                   "[ThreadFunction] after checkPptPsFlagFromBIOS",
                                   "60000",
                                   "--send",
                                   "Cmd=s:SaveCpuPowerSavingSettings command=s:ON",
                                   "--power-broadcast",
                                   "suspend",
                                   "--power-broadcast",
                                   "resume",
                                   "--wait-for",
                                   "[ThreadFunction] S3 / S4 Event handled",
                                   "60000",
                                   "--send",
                                   "Cmd=s:CheckSystemResume",
                                   "--send",
                                   "Cmd=s:CheckSystemResume",
                                   "--send",
                                   "Cmd=s:GetPPTLimit command=s:x",
                                   "--send",
                                   "Cmd=s:GetPowerSavingInfo command=s:x",
                                   "--send",
                                   "Cmd=s:GetBiosPPTFlag command=s:x",
                                   "--send",
                                   "Cmd=s:GetCpuFlag command=s:x",
                                   "--send",
                                   "Cmd=s:GetCpuVendor command=s:x",
                                   "--send",
                                   "Cmd=s:SetPPTLimit command=i:45",
                                   "--send",
                                   "Cmd=s:SetPowerStatus command=s:PowerSaver",
                                   "--send",
                                   "Cmd=s:GetActivePowerPlan",
                                   "--send",
                                   "Cmd=s:SetPowerStatus command=s:HighPerformance",
                                   "--send",
                                   "Cmd=s:GetActivePowerPlan",
                                   "--send",
                                   "Cmd=s:OpenPowerOptionPage"},
                                  leaksAside);
    const std::string& output = run.output;
    ASSERT_EQ(run.status, 0) << output;

    // The answers in the order asked.
    size_t at = 0;
    // The comma that ends each text closes the number, so "ppt_limit:  65," does not match 650.
    for (const char* answer :
         {"check_SystemResume:  1,", "check_SystemResume:  0,", "ppt_limit:  65,",
          "cpu_power:  8.000000,", "ppt_bios_flag:  0,", "cpu_flag:  1,",
          board.first == 96 ? "cpu_vendor:  AMD," : "cpu_vendor:  Intel,",
          "active_plan:  A1841308-3541-4FAB-BC81-F71556F20B4A,",
          "active_plan:  8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C,"}) {
      // Searching on from the last match is what enforces the order. The search begins at that
      // match and not behind it, so two equal answers in a row would be satisfied by one; all
      // neighbours in this list differ.
      at = output.find(answer, at);
      ASSERT_NE(at, std::string::npos) << answer << "\n" << output;
    }
    // The single 1 comes from the wake, which applied the stored ON. Saving the choice does not
    // write to the BIOS by itself.
    EXPECT_EQ(ItemWrites(machine, ItemId(board, 0)), std::vector<uint32_t>{1});
    EXPECT_EQ(ItemWrites(machine, ItemId(board, 1)), std::vector<uint32_t>{45});
    EXPECT_EQ(CardSetting(L"Power Saving Card", L"CpuPowerSavingStatus"), L"ON");
    EXPECT_EQ(CardSetting(L"WndProc", L"S3_S4"), L"FALSE");
    const std::vector<nlohmann::json> runs = machine.Journal("programs");
    ASSERT_FALSE(runs.empty());
    // Opening the options page is the last command sent, so its program is the last entry.
    EXPECT_EQ(runs.back()["commandLine"],
              "C:\\Windows\\System32\\control.exe /name Microsoft.PowerOptions");
  }
}
