// kvbios as people run it: each command its own process, so a value set by one is read back by
// the next through the service's state under the machine root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "acpi_service_testing.h"
#include "run_program.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using acpi_testing::JournalOf;
using acpi_testing::ReadAcpiJournal;
using nlohmann::json;
using plat::testing::TempMachine;

struct ProgramRun {
  // The exit code, or -1 when the program could not be started or did not exit normally.
  int status;
  std::string output;  // stdout and stderr
};

// The arguments as a person types them; none of them holds a space.
ProgramRun Kvbios(const std::string& arguments) {
  std::vector<std::string> words = {KVBIOS_PROGRAM};
  for (const std::string& word : plat::testing::SplitWords(arguments))
    words.push_back(word);
  const plat::testing::ProgramRun run = plat::testing::RunProgram(words);
  return {run.status, run.output + run.errors};
}

// One item each that is listed as bool, string and number, all in group 11 because their top byte
// is 0x0B. For "Limit", 100 with power -1 is 10.0 and a step of 5 leads to 10.5; the extra string
// Auto comes before them, which makes three entries.
json Machine() {
  json items = {
      {{"id", 0x0B070001}, {"name", "Power Saving"}, {"value", 1}},
      {{"id", 0x0B080002}, {"name", "Platform Power"}, {"choices", {"Disabled", "Enabled"}}},
      {{"id", 0x0B860003},
       {"name", "Limit"},
       {"minimum", {{"mantissa", 100}, {"power", -1}}},
       {"increment", 5},
       {"entries", 2},
       {"extraStrings", {"Auto"}}}};
  return {{"bios", {{"groups", {{{"group", 11}, {"items", items}}}}}}};
}

TEST(Kvbios, ListsAGroupAsTheSystemSeesIt) {
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  ProgramRun run = Kvbios("list 11");
  EXPECT_EQ(run.status, 0);
  // Items described without a value read as 0, which is Disabled for one and Auto for the other.
  // The bool line ends after its default, as such items list no choices.
  EXPECT_EQ(run.output,
            "group 11: 3 items\n"
            "0x0B070001 bool \"Power Saving\" value=1 default=0\n"
            "0x0B080002 string \"Platform Power\" value=0 (Disabled) default=0 entries=2: "
            "Disabled, Enabled\n"
            "0x0B860003 number \"Limit\" value=0 (Auto) default=0 entries=3: Auto, 10.0, 10.5\n");
  auto journal = ReadAcpiJournal();
  // The calls were made by the kvbios process and are read back here from the journal. Their exact
  // counts catch a listing that begins to ask the service more often than needed.
  ASSERT_EQ(JournalOf(journal, "iAcpiGGrp").size(), 1u);
  EXPECT_EQ(JournalOf(journal, "iAcpiGGrp")[0]["args"][1]["byte0"], 0xE1);
  EXPECT_EQ(JournalOf(journal, "iAcpiCallMethod").size(), 3u);
}

TEST(Kvbios, AValueSetByOneProcessIsReadByTheNext) {
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  // The root comes from the option here and from the environment in the next command; both must
  // reach the same machine.
  EXPECT_EQ(Kvbios("--machine " + machine.root() + " set 0x0B080002 Enabled").output, "ok\n");
  ProgramRun read = Kvbios("get 0x0B080002");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.output, "0x0B080002 \"Platform Power\" value=1 (Enabled)\n");
  auto sets = JournalOf(ReadAcpiJournal(), "iAcpiSetItem");
  ASSERT_EQ(sets.size(), 1u);
  // The text "Enabled" has become index 1, the second argument; the last one is the flag.
  EXPECT_EQ(sets[0]["args"], json::array({0x0B080002, 1, 1}));

  // 5 is a valid number, so it gets as far as the service, which refuses it: status 1. "Sometimes"
  // is neither a number nor a choice, so it ends with 2 before any write is tried.
  ProgramRun refused = Kvbios("set 0x0B080002 5");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("failed"), std::string::npos);
  EXPECT_EQ(Kvbios("set 0x0B080002 Sometimes").status, 2);
}

// Writes just the two default values that lead from the ProgID to a server file, so a test can
// point them at a file that is missing or wrong. It returns void because ASSERT needs that.
void RegisterServer(const std::wstring& server) {
  const std::wstring clsid = L"{5C1E7A2B-8D34-4F6A-9B0E-3A7C2D19E4F1}";
  const std::wstring keys[][2] = {{L"kvbexCom.axdata\\CLSID", clsid},
                                  {L"CLSID\\" + clsid + L"\\LocalServer32", server}};
  for (const auto& [key, value] : keys)
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
}

// A service that does not answer fails the command, naming the step that broke.
TEST(Kvbios, WithoutAnAnsweringServiceItFailsWithTheCause) {
  // The cases go down the service check in order: each gets past the step that stopped the one
  // before it and fails at a later one.
  struct Case {
    const char* name;
    std::function<void(TempMachine&)> prepare;
    std::string said;
  };
  const Case cases[] = {
      {"not registered", [](TempMachine&) {}, "\"kvbexCom.axdata\" is not registered"},
      {"server missing", [](TempMachine&) { RegisterServer(L"C:\\Gone\\kvbexCom.dll"); },
       "/drive_c/Gone/kvbexCom.dll: the ACPI service's server C:\\Gone\\kvbexCom.dll is missing"},
      {"server not a library",
       [](TempMachine& machine) {
         // The file exists but holds plain text, so the search for it succeeds and loading it
         // fails. The quotes in the registered path also exercise the cutting of a quoted command.
         machine.WriteFile("drive_c/kvbexCom.dll", "text");
         RegisterServer(L"\"C:\\kvbexCom.dll\"");
       },
       "/drive_c/kvbexCom.dll: the ACPI service's server is not a library"},
      {"first call refused",
       [](TempMachine& machine) {
         // The service is registered properly here, but the description makes it fail iAcpiInit,
         // so everything up to the object's creation works.
         json description = Machine();
         description["acpi"] = {{"failMethods", {"iAcpiInit"}}};
         machine.WriteDescription(description);
         acpi_testing::RegisterAcpiService();
       },
       "/machine.json: the ACPI service refuses its first call (iAcpiInit)"},
  };
  for (const Case& c : cases) {
    // A new machine for each case keeps one case's registry entries out of the next.
    TempMachine machine(Machine());
    c.prepare(machine);
    for (const char* command : {"list 11", "get 0x0B070001"}) {
      ProgramRun run = Kvbios(command);
      EXPECT_EQ(run.status, 1) << c.name;
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(run.output.rfind("kvbios: ", 0), 0u) << c.name << ": " << run.output;
      EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << ": " << run.output;
    }
  }
  // With a working service, an id that the group lacks is the command's own failure and gives 1 as
  // well.
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  ProgramRun get = Kvbios("get 0x0B0700FF");
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.output.find("kvbios: 0x0B0700FF: no such item in group 11"), std::string::npos);
}

TEST(Kvbios, AnswersHelpAndRefusesBadCommandLinesAndMachines) {
  // No service is registered, because each run in this test ends before the service is checked.
  TempMachine machine(Machine());
  ProgramRun help = Kvbios("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: kvbios", 0), 0u);
  // In turn: no command, no number, a malformed number, a group above 255, a set without a value,
  // an unknown command, an unknown option, and --machine without its root.
  for (const char* line : {"", "list", "get 0xZZ", "list 256", "set 1", "erase 1", "list 1 --bad",
                           "list 1 --machine"}) {
    ProgramRun run = Kvbios(line);
    EXPECT_EQ(run.status, 2) << line;
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << line;
  }
  // Options stand anywhere; a machine root that does not exist is refused, not made.
  const std::string missing = machine.root() + "/absent";
  ProgramRun refused = Kvbios("list 11 --machine " + missing);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find(missing + ": no machine root there"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
