// kvprobe as people run it: only the exports of its table, each through its real shape, and a
// clear refusal of everything else.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_machine.h"

namespace {

using ::testing::HasSubstr;

// The status stays at -1 when the pipe cannot be opened or the shell does not exit normally, so it
// matches neither 0, 1 nor 2.
struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

ProgramRun Kvprobe(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {KVPROBE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const plat::testing::ProgramRun ran = plat::testing::RunProgram(words);
  return {ran.status, ran.output + ran.errors};
}

nlohmann::json DemoDescription() {
  std::ifstream in(DEMO_DESCRIPTION);
  return nlohmann::json::parse(in);
}

TEST(KvprobeTest, NumberAndTextFactsOfTheBoardInTheirOwnShapes) {
  plat::testing::TempMachine machine(DemoDescription());
  struct Case {
    const char* name;
    const char* lines;
  };
  const Case cases[] = {
      {"GetManufactureYear", "result=2024\ntext=2024\n"},
      {"GetFeatures", "result=1\ntext=1\n"},
      {"GetProductLine", "result=none\ntext=Motherboard\n"},
      {"GetProductSKU", "result=none\ntext=NUVEL\n"},
      {"GetSubBrand", "result=none\ntext=Kovo\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Kvprobe({PANEL_HW_INFO, c.name});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.lines)) << c.name;
  }
}

// What kvprobe does not know is never called: a wrong shape runs an export with garbage.
TEST(KvprobeTest, RefusesWhatItCannotCallSafely) {
  plat::testing::TempMachine machine;
  machine.WriteFile("not-a-library.dll", "text");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"/lib/x86_64-linux-gnu/libc.so.6", "free"},
       2,
       "\"free\" is not an export that kvprobe knows"},
      {{PANEL_HW_INFO, "NotifyState"}, 2, "\"NotifyState\" is not an export"},
      {{PANEL_HW_INFO}, 2, "FILE and EXPORT are needed"},
      {{PANEL_HW_INFO, "GetCPUName", "0"}, 2, "SIZE is a number"},
      {{"--bogus", PANEL_HW_INFO, "GetCPUName"}, 2, "unknown option --bogus"},
      {{machine.Path("gone.dll"), "GetCPUName"},
       1,
       "kvprobe: " + machine.Path("gone.dll") + ": no such file"},
      {{machine.Path("not-a-library.dll"), "GetCPUName"},
       1,
       "kvprobe: " + machine.Path("not-a-library.dll") + ": not a library that loads"},
      {{PANEL_HW_INFO, "GetUSBPIDVID"}, 1, ": has no export GetUSBPIDVID"},
      {{PANEL_HW_INFO, "GetCPUName", "--machine", machine.Path("absent")},
       1,
       "kvprobe: " + machine.Path("absent") + ": no machine root there"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Kvprobe(c.arguments);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.arguments) << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.said)) << ::testing::PrintToString(c.arguments);
  }
  ProgramRun help = Kvprobe({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, HasSubstr("usage: kvprobe"));
  EXPECT_THAT(help.output, HasSubstr("GetManufactureYear"));
}

}  // namespace
