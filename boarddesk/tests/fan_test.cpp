// The fan mode through FanModeRunner and FAN, the tuning items through SmartTuneLib and the older
// suite's fan-tuning answers from the ACPI service's board record, on a fully installed machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "boarddesk_machine.h"
#include "plat/text.h"
#include "win32.h"

using boarddesk_testing::BoardDeskMachine;

namespace {

// The demo machine with a fan patch mark to clear and a board record of generation 23.
void FanWorld(nlohmann::json& description) {
  // The mark starts at 1 so that a test can tell "cleared" (0) from "left alone" (1).
  description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\KovoFanService"]["BIOS fan patch"] = {
      {"dword", 1}};
  // The third argument carries the generation in bits 8 to 15: 0x00001700 shifted right by 8 and
  // masked with 0xFF is 0x17, which is 23.
  description["acpi"]["boardInfo"] = {1, "KV-Z790 STRATA PRO", 0x00001700};
}

// Reads the mark straight from the registry, past the plugin. The starting 0xFFFFFFFF stays when
// the value is missing, so a failed read equals neither 0 nor 1 and fails whichever expectation
// asked for it.
DWORD FanPatch() {
  DWORD value = 0xFFFFFFFF;
  DWORD size = sizeof(value);
  RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\KovoFanService",
               L"BIOS fan patch", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

// gtest builds this fixture anew for each test, so each starts with its own machine and a patch
// mark of 1. "machine" has to stay declared before "user", whose initializer calls it; members are
// initialized in the order of declaration.
class FanTest : public ::testing::Test {
 protected:
  BoardDeskMachine machine{FanWorld, true};
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
};

}  // namespace

// The working case from end to end: the answer, the registry mark, the log lines and the effect on
// the fans are each checked by a separate route, so a handler that only answers well does not
// pass.
TEST_F(FanTest, FanModeRunsTheRunnerAndClearsTheFanPatch) {
  // Without this the later check for 0 would also pass on a machine whose mark had never been set.
  ASSERT_EQ(FanPatch(), 1u);
  KovoValueSet reply;
  ASSERT_EQ(machine.Send(user,
                         L"Cmd=s:SetFanSpeed FanSpeedStatus.dataType=s:FanSpeed "
                         L"FanSpeedStatus.dataParam=s:2",
                         &reply),
            0);
  EXPECT_EQ(reply.GetWString("FanStatus"), L"2");
  EXPECT_EQ(FanPatch(), 0u);
  EXPECT_TRUE(machine.printed().Has(L"log 4 [BOARDDESK][DoSetFanSpeed] FanSpeed = 2"));
  EXPECT_TRUE(machine.printed().Has(L"log 4 [DoSetFanSpeed] runcmd ,result= true"));
  EXPECT_TRUE(machine.printed().Has(L"log 2 [DoSetFanSpeed] asked by "));
  // The runner applied the mode to the fan-control service's fans.
  bool curves = false;
  // The is_object() test must come first: value() of nlohmann::json throws on an entry that is not
  // an object. One "put" among the entries is enough, however many the runner makes.
  for (const nlohmann::json& entry : machine.Journal("fanservice"))
    curves = curves || (entry.is_object() && entry.value("op", "") == "put");
  EXPECT_TRUE(curves);
}

// Four ways to give no mode: letters only, an empty text, no parameter at all, and a number too
// large for 32 bits (99999999999 against 4294967295). The reply stays empty in each, so not even
// the sent text is echoed.
TEST_F(FanTest, TextThatIsNoModeStartsNothingAndAnswersFailure) {
  for (const wchar_t* words :
       {L"Cmd=s:SetFanSpeed FanSpeedStatus.dataParam=s:abc",
        L"Cmd=s:SetFanSpeed FanSpeedStatus.dataParam=s:", L"Cmd=s:SetFanSpeed",
        L"Cmd=s:SetFanSpeed FanSpeedStatus.dataParam=s:99999999999"}) {
    SCOPED_TRACE(plat::ToUtf8(words));
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(user, words, &reply), 1);
    EXPECT_TRUE(reply.Empty());
  }
  // Checked once after the loop, since the four requests share one machine: had any of them
  // cleared the mark, it would be 0 here.
  EXPECT_EQ(FanPatch(), 1u);
  EXPECT_TRUE(machine.printed().Has(L"log 2 [BOARDDESK][DoSetFanSpeed] error = "));
  // Both the line with the command and the line with its result begin this way, so its absence
  // shows that the runner was not started for any of the texts.
  EXPECT_FALSE(machine.printed().Has(L"log 4 [DoSetFanSpeed] runcmd"));
}

// The fixture has already loaded the plugin when the signature is removed, so the refusal shows
// that the runner's signature is looked at after loading. The mark stays at 1 because a refused
// runner must not count as a mode change.
TEST_F(FanTest, UnsignedRunnerIsNeverStarted) {
  machine.StripSignature(std::wstring(boarddesk_testing::kPluginFolder) + L"\\FanModeRunner.exe");
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, L"Cmd=s:SetFanSpeed FanSpeedStatus.dataParam=s:1", &reply), 1);
  EXPECT_TRUE(reply.Empty());
  EXPECT_EQ(FanPatch(), 1u);
  EXPECT_TRUE(machine.printed().Has(
      L"log 2 [BOARDDESK][DoSetFanSpeed] FanModeRunner.exe IsKOVOSignature ERROR"));
}

// Both commands see the same generation 23 and differ only in wording. The two blanks before "(in
// VX)" are part of the expected text and must not be tidied into one.
TEST_F(FanTest, OlderSuiteReadsTheGenerationFromTheBoardRecord) {
  KovoValueSet reply;
  ASSERT_EQ(machine.Send(user, L"Cmd=s:GetTellarPluginInfo", &reply), 0);
  EXPECT_EQ(reply.GetWString("IsMBSupported"), L"Fan Corva 2+");
  ASSERT_EQ(machine.Send(user, L"Cmd=s:GetTellarPluginInfoForDashbaord", &reply), 0);
  EXPECT_EQ(reply.GetWString("IsMBSupported"), L"Fan Corva 2+  (in VX)");
}

// Follows one library through three requests on a single machine. The steps depend on their order:
// the first request loads the library, the second must find it still there, and the third must not
// reach it at all.
TEST_F(FanTest, TuningItemsGoThroughSmartTuneLibKeptLoaded) {
  const std::wstring library =
      std::wstring(boarddesk_testing::kPluginFolder) + L"\\SmartTuneLib.dll";
  // Counts how often the I/O driver was opened. The count exposes an unload and reload between two
  // requests, which the module handle alone could miss if the library came back at the same
  // address.
  const auto driverOpens = [&] {
    size_t opens = 0;
    for (const nlohmann::json& entry : machine.Journal("hardware/kvio-journal.jsonl"))
      opens += entry.is_object() && entry.value("op", "") == "open";
    return opens;
  };
  // The full path is used so that another module of the same file name cannot match. A null handle
  // here proves that the load seen below is caused by the request and not by the plugin's start.
  ASSERT_EQ(GetModuleHandleW(library.c_str()), nullptr);
  KovoValueSet reply;
  ASSERT_EQ(machine.Send(user, L"Cmd=s:DoSmartTune subCommand=s:CheckSupport itemType=i:1", &reply),
            0);
  EXPECT_TRUE(reply.Contains("result"));
  const HMODULE loaded = GetModuleHandleW(library.c_str());
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(driverOpens(), 1u);
  ASSERT_EQ(machine.Send(user, L"Cmd=s:DoSmartTune subCommand=s:GetItem itemType=i:1 itemValue=i:9",
                         &reply),
            0);
  EXPECT_TRUE(reply.Contains("itemValue"));
  // The same reply object held "result" after the first request; a count of 1 shows that nothing
  // of the earlier answer is left beside "itemValue".
  EXPECT_EQ(reply.Count(), 1u);
  // The same library, never unloaded in between: its I/O driver was opened once, by the first.
  EXPECT_EQ(GetModuleHandleW(library.c_str()), loaded);
  EXPECT_EQ(driverOpens(), 1u);
  // Other letter case is no sub-command: nothing is called, nothing answered.
  const size_t loads = machine.printed().Count(
      L"log 4 [BoardDesk][SmartTuneHandler][getDllInstance], After load SmartTune dll");
  // An unknown sub-command still returns 0, so the empty reply and the unchanged number of load
  // lines are what tell it from a call that worked.
  ASSERT_EQ(machine.Send(user, L"Cmd=s:DoSmartTune subCommand=s:getitem itemType=i:1", &reply), 0);
  EXPECT_TRUE(reply.Empty());
  EXPECT_EQ(machine.printed().Count(
                L"log 4 [BoardDesk][SmartTuneHandler][getDllInstance], After load SmartTune dll"),
            loads);
  // The order of one operation: initialize, the item's export, unInitialize.
  std::vector<std::wstring> calls;
  // The marker ", function = " is 13 characters long, so the name starts at at + 13 and ends
  // before the next comma: "..., function = initialize, ..." yields "initialize". With no further
  // comma the length is larger than the rest, and substr() takes the line to its end.
  for (const std::wstring& line : machine.printed().Snapshot()) {
    const size_t at = line.find(L", function = ");
    if (at != std::wstring::npos)
      calls.push_back(line.substr(at + 13, line.find(L",", at + 13) - at - 13));
  }
  // An assertion, not an expectation, because the next lines index the vector and would read past
  // its end if fewer calls were logged.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], L"initialize");
  EXPECT_EQ(calls[1], L"isSupoortAIFunction");
  EXPECT_EQ(calls[2], L"unInitialize");
}

// The missing getDllInstance line is checked beside the status, since a library that was loaded
// and then failed would also answer 1.
TEST_F(FanTest, UnsignedSmartTuneLibAnswersFailureWithoutALoad) {
  machine.StripSignature(std::wstring(boarddesk_testing::kPluginFolder) + L"\\SmartTuneLib.dll");
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, L"Cmd=s:DoSmartTune subCommand=s:CheckSupport itemType=i:1", &reply),
            1);
  EXPECT_TRUE(reply.Empty());
  EXPECT_FALSE(machine.printed().Has(L"log 4 [BoardDesk][SmartTuneHandler][getDllInstance]"));
}

// A tuning item is written only from an Int "itemValue": anything else would reach the BIOS as 0.
TEST_F(FanTest, SetItemWithoutAnIntValueWritesNothing) {
  // Collects the writes that reached the ACPI service, whole, so that the end of the test can look
  // at their arguments as well as their number.
  const auto setItems = [&] {
    std::vector<nlohmann::json> sets;
    for (const nlohmann::json& entry : machine.Journal("acpi"))
      if (entry.is_object() && entry.value("method", "") == "iAcpiSetItem")
        sets.push_back(entry);
    return sets;
  };
  // Besides the missing value, these are a number 4 or a 1 under type letters other than "i". Each
  // must be refused although its text could be read as a number.
  for (const wchar_t* value :
       {L" itemValue=s:4", L"", L" itemValue=b:1", L" itemValue=u:4", L" itemValue=U:4"}) {
    SCOPED_TRACE(plat::ToUtf8(value));
    KovoValueSet reply;
    EXPECT_EQ(
        machine.Send(user,
                     std::wstring(L"Cmd=s:DoSmartTune subCommand=s:SetItem itemType=i:1") + value,
                     &reply),
        1);
    EXPECT_FALSE(reply.GetBool("result"));
    EXPECT_TRUE(setItems().empty());
  }
  EXPECT_TRUE(machine.printed().Has(L"log 2 [DoSmartTune] asked by "));
  KovoValueSet reply;
  ASSERT_EQ(machine.Send(user, L"Cmd=s:DoSmartTune subCommand=s:SetItem itemType=i:1 itemValue=i:4",
                         &reply),
            0);
  const std::vector<nlohmann::json> sets = setItems();
  // Exactly one write in the whole test belongs to the "i:4" request. It also shows that the
  // journal does record writes, so the empty lists in the loop meant something.
  ASSERT_EQ(sets.size(), 1u);
  // The second argument is the value itself, which must arrive as 4 and not as 0.
  EXPECT_EQ(sets[0]["args"][1], 4);
}

namespace {

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. After a
// failed status the text is still returned, and the caller's comparison reports too.
std::wstring Answer(BoardDeskMachine& machine, zhfhost::LoadedPlugin* user, const wchar_t* words) {
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, words, &reply), 0);
  return reply.GetWString("IsMBSupported");
}

// Each matching entry adds 1, as a true bool converts to 1; is_object() is evaluated first so that
// value() cannot throw.
size_t BoardRecordReads(const BoardDeskMachine& machine) {
  size_t reads = 0;
  for (const nlohmann::json& entry : machine.Journal("acpi"))
    reads += entry.is_object() && entry.value("method", "") == "iAcpiMbif";
  return reads;
}

}  // namespace

// The generation is bits 8 to 15 of the board record's third argument; both commands answer from
// it, each with its own wording, and a board that is no motherboard has none.
TEST(FanGenerationTest, EachGenerationHasItsTwoTexts) {
  // The cases sit on both sides of each change in wording, such as 7 and 8 or 128 and 129. In
  // 0xABCD17EF only the 0x17 counts. A record without a third argument, and a server board despite
  // its 0x1700, both get the texts of generation 0.
  const struct {
    const char* name;
    nlohmann::json record;
    bool motherboard;
    const wchar_t* plain;
    const wchar_t* dashboard;
    bool fanControl;
  } kCases[] = {
      {"0", {1, "B", 0x0000}, true, L"No Support", L"Fan Corva (in TL3)", true},
      {"7", {1, "B", 0x0700}, true, L"No Support", L"Fan Corva 2+ (in TL3)", true},
      {"8", {1, "B", 0x0800}, true, L"No Support", L"Fan Corva 3 (in TL3)", true},
      {"16", {1, "B", 0x1000}, true, L"Fan Corva", L"Fan Corva (in VX)", true},
      {"23 among other bits",
       {1, "B", 0xABCD17EF},
       true,
       L"Fan Corva 2+",
       L"Fan Corva 2+  (in VX)",
       true},
      {"24", {1, "B", 0x1800}, true, L"Fan Corva 4", L"Fan Corva 4  (in VX)", true},
      {"128",
       {1, "B", 0x8000},
       true,
       L"No Support",
       L"No Support, Disable FanCorva support",
       false},
      {"129", {1, "B", 0x8100}, true, L"No Support", L"No Support, unknown", false},
      {"200", {1, "B", 0xC800}, true, L"No Support", L"No Support, unknown", false},
      {"a record of two arguments", {1, "B"}, true, L"No Support", L"Fan Corva (in TL3)", true},
      {"a server board", {1, "B", 0x1700}, false, L"No Support", L"Fan Corva (in TL3)", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The board record is part of the machine's description, so every case needs a machine of its
    // own; this also starts the count of record reads at zero each time.
    BoardDeskMachine machine(
        [&](nlohmann::json& description) {
          description["acpi"]["boardInfo"] = c.record;
          if (!c.motherboard)
            boarddesk_testing::SetBoardFact(description, "PRODUCT_LINE", 1);  // "Server"
        },
        true);
    zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(Answer(machine, user, L"Cmd=s:GetTellarPluginInfo"), c.plain);
    EXPECT_EQ(Answer(machine, user, L"Cmd=s:GetTellarPluginInfoForDashbaord"), c.dashboard);
    EXPECT_TRUE(machine.printed().Has(
        std::wstring(
            L"log 4 [BOARDDESK][DoGetTellarPluginInfoForDashbaord] isSupportFanControl = ") +
        (c.fanControl ? L"true" : L"false") + L", supportModel: " + c.dashboard));
    // Only a motherboard's record is read, once per command.
    EXPECT_EQ(BoardRecordReads(machine), c.motherboard ? 2u : 0u);
  }
}

// The mode is the leading decimal number of "dataParam", passed on without a range check;
// "dataType" only decides whether the mode is logged, and the answer echoes the text as sent.
TEST_F(FanTest, TheRunnerGetsTheLeadingNumberOfTheModeText) {
  const std::wstring runner = std::wstring(L"log 4 [DoSetFanSpeed] runcmd = ") +
                              boarddesk_testing::kPluginFolder + L"\\FanModeRunner.exe  --mode ";
  // "2abc" gives 2, as reading stops at the first character that is no digit. "Other" runs mode 3
  // without the log line. 7 and -3 reach the runner unchanged but are not logged even under
  // "FanSpeed", so the value has a say in the logging too.
  const struct {
    const wchar_t* type;
    const wchar_t* param;
    const wchar_t* mode;
    bool logged;
  } kCases[] = {
      {L"FanSpeed", L"2abc", L"2", true},
      {L"Other", L"3", L"3", false},
      {L"FanSpeed", L"7", L"7", false},
      {L"FanSpeed", L"-3", L"-3", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(plat::ToUtf8(c.param));
    // All cases share one machine and its log, so the counts are taken before the request and
    // compared as differences.
    const size_t runs = machine.printed().Count(runner + c.mode);
    const size_t logged = machine.printed().Count(
        std::wstring(L"log 4 [BOARDDESK][DoSetFanSpeed] FanSpeed = ") + c.mode);
    KovoValueSet reply;
    // The status is not looked at here; the cases are about the command line, the echo and the log
    // line.
    machine.Send(user,
                 std::wstring(L"Cmd=s:SetFanSpeed FanSpeedStatus.dataType=s:") + c.type +
                     L" FanSpeedStatus.dataParam=s:" + c.param,
                 &reply);
    EXPECT_EQ(reply.GetWString("FanStatus"), c.param);
    EXPECT_EQ(machine.printed().Count(runner + c.mode), runs + 1);
    EXPECT_EQ(machine.printed().Count(
                  std::wstring(L"log 4 [BOARDDESK][DoSetFanSpeed] FanSpeed = ") + c.mode),
              logged + (c.logged ? 1 : 0));
  }
}

// A runner that fails (here without its FAN library) makes the answer a failure; the fan patch
// mark and the echo are written as after a run that worked.
TEST_F(FanTest, ARunnerThatFailsAnswersFailure) {
  // Only the library goes; the runner stays in place with its signature, so the request passes the
  // signature check and fails later, in the run itself.
  std::filesystem::remove(
      machine.HostPath(std::wstring(boarddesk_testing::kPluginFolder) + L"\\FAN.dll"));
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, L"Cmd=s:SetFanSpeed FanSpeedStatus.dataParam=s:2", &reply), 1);
  EXPECT_EQ(reply.GetWString("FanStatus"), L"2");
  EXPECT_EQ(FanPatch(), 0u);
  // The line says true although the answer is 1: it cannot be used to tell whether the mode was
  // applied.
  EXPECT_TRUE(machine.printed().Has(L"log 4 [DoSetFanSpeed] runcmd ,result= true"));
}
