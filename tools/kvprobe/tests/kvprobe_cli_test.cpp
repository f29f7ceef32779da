// kvprobe as people run it: only the exports of its table, each through its real shape, and a
// clear refusal of everything else.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_machine.h"

namespace {

using ::testing::HasSubstr;

// The status stays at -1 when the pipe cannot be opened or the shell does not exit normally, so it
// matches neither 0, 1 nor 2.
struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Makes one shell word. A single quote inside closes the quoting, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `arguments` goes to the shell as it stands, so callers must quote paths themselves.
ProgramRun Kvprobe(const std::string& arguments) {
  ProgramRun run;
  FILE* pipe = popen((Quoted(KVPROBE_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[4096];
  size_t n;
  // Reads to the end of the output before pclose; a program with more to say than the pipe holds
  // would otherwise be cut off.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

nlohmann::json DemoDescription() {
  std::ifstream in(DEMO_DESCRIPTION);
  return nlohmann::json::parse(in);
}

// No --machine is passed, so the root comes from the environment, and `machine` has to outlive the
// loop.
TEST(KvprobeTest, NumberAndTextFactsOfTheBoardInTheirOwnShapes) {
  plat::testing::TempMachine machine(DemoDescription());
  struct Case {
    const char* name;
    const char* lines;
  };
  // Each entry expects two adjacent lines, which pins their order and leaves the "changed" and
  // "guard" lines of the text shapes free.
  const Case cases[] = {
      {"GetManufactureYear", "result=2024\ntext=2024\n"},
      {"GetFeatures", "result=1\ntext=1\n"},
      {"GetProductLine", "result=none\ntext=Motherboard\n"},
      {"GetProductSKU", "result=none\ntext=NUVEL\n"},
      {"GetSubBrand", "result=none\ntext=Kovo\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Kvprobe(Quoted(PANEL_HW_INFO) + " " + c.name);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.lines)) << c.name;
  }
}

// What kvprobe does not know is never called: a wrong shape runs an export with garbage.
TEST(KvprobeTest, RefusesWhatItCannotCallSafely) {
  plat::testing::TempMachine machine;
  machine.WriteFile("not-a-library.dll", "text");
  struct Case {
    std::string arguments;
    int status;
    std::string said;
  };
  // Status 2 is a refused command line, 1 a failed task. GetUSBPIDVID is in the table but not in
  // this library, so it gets as far as the export lookup; NotifyState is turned away before
  // anything is loaded.
  const Case cases[] = {
      {"/lib/x86_64-linux-gnu/libc.so.6 free", 2, "\"free\" is not an export that kvprobe knows"},
      {Quoted(PANEL_HW_INFO) + " NotifyState", 2, "\"NotifyState\" is not an export"},
      {Quoted(PANEL_HW_INFO), 2, "FILE and EXPORT are needed"},
      {Quoted(PANEL_HW_INFO) + " GetCPUName 0", 2, "SIZE is a number"},
      {"--bogus " + Quoted(PANEL_HW_INFO) + " GetCPUName", 2, "unknown option --bogus"},
      {Quoted(machine.Path("gone.dll")) + " GetCPUName", 1,
       "kvprobe: " + machine.Path("gone.dll") + ": no such file"},
      {Quoted(machine.Path("not-a-library.dll")) + " GetCPUName", 1,
       "kvprobe: " + machine.Path("not-a-library.dll") + ": not a library that loads"},
      {Quoted(PANEL_HW_INFO) + " GetUSBPIDVID", 1, ": has no export GetUSBPIDVID"},
      {Quoted(PANEL_HW_INFO) + " GetCPUName --machine " + Quoted(machine.Path("absent")), 1,
       "kvprobe: " + machine.Path("absent") + ": no machine root there"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Kvprobe(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.said)) << c.arguments;
  }
  // The export name checked below appears in the list built from the table, not in the fixed usage
  // text.
  ProgramRun help = Kvprobe("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, HasSubstr("usage: kvprobe"));
  EXPECT_THAT(help.output, HasSubstr("GetManufactureYear"));
}

}  // namespace
