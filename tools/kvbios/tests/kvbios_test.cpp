// kvbios as people run it: each command its own process, so a value set by one is read back by
// the next through the service's state under the machine root.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "acpi_service_testing.h"
#include "temp_machine.h"

namespace {

using acpi_testing::JournalOf;
using acpi_testing::ReadAcpiJournal;
using nlohmann::json;
using plat::testing::TempMachine;

struct ProgramRun {
  int status;
  std::string output;  // stdout and stderr
};

ProgramRun Kvbios(const std::string& arguments) {
  std::string command = std::string(KVBIOS_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ProgramRun run{-1, {}};
  if (pipe == nullptr)
    return run;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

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
  EXPECT_EQ(run.output,
            "group 11: 3 items\n"
            "0x0B070001 bool \"Power Saving\" value=1 default=0\n"
            "0x0B080002 string \"Platform Power\" value=0 (Disabled) default=0 entries=2: "
            "Disabled, Enabled\n"
            "0x0B860003 number \"Limit\" value=0 (Auto) default=0 entries=3: Auto, 10.0, 10.5\n");
  auto journal = ReadAcpiJournal();
  ASSERT_EQ(JournalOf(journal, "iAcpiGGrp").size(), 1u);
  EXPECT_EQ(JournalOf(journal, "iAcpiGGrp")[0]["args"][1]["byte0"], 0xE1);
  EXPECT_EQ(JournalOf(journal, "iAcpiCallMethod").size(), 3u);
}

TEST(Kvbios, AValueSetByOneProcessIsReadByTheNext) {
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  EXPECT_EQ(Kvbios("--machine " + machine.root() + " set 0x0B080002 Enabled").output, "ok\n");
  ProgramRun read = Kvbios("get 0x0B080002");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.output, "0x0B080002 \"Platform Power\" value=1 (Enabled)\n");
  auto sets = JournalOf(ReadAcpiJournal(), "iAcpiSetItem");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["args"], json::array({0x0B080002, 1, 1}));

  ProgramRun refused = Kvbios("set 0x0B080002 5");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("failed"), std::string::npos);
  EXPECT_EQ(Kvbios("set 0x0B080002 Sometimes").status, 2);
}

TEST(Kvbios, WithoutTheServiceItSaysSo) {
  TempMachine machine(Machine());
  ProgramRun list = Kvbios("list 11");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("InitAcpi=0"), std::string::npos);
  EXPECT_NE(list.output.find("group 11: 0 items"), std::string::npos);
  ProgramRun get = Kvbios("get 0x0B070001");
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.output.find("no item 0x0B070001 in group 11"), std::string::npos);
  EXPECT_EQ(Kvbios("list").status, 2);
  EXPECT_EQ(Kvbios("get 0xZZ").status, 2);
}

}  // namespace
