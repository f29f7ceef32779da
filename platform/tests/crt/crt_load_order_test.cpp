// The C runtime's calls in a process that loads the C library before the layer: a program that
// links nothing but a deliverable (helpers/crt).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;

const char kLibraryFirst[] = "order: the C library, then the layer";

std::string Program() {
  return plat::testing::TestProgramFolder() + "/crt_order_program";
}

// The lines that the program printed (standard error too), after checking that it ended well.
std::vector<std::string> Lines(const std::vector<std::string>& words) {
  const plat::testing::ProgramRun run = plat::testing::RunProgram(words);
  const std::vector<std::string> lines = run.Lines();
  EXPECT_EQ(run.status, 0) << words[0] << " ended badly after " << lines.size() << " lines"
                           << run.errors;
  return lines;
}

struct Step {
  std::vector<std::string> command;
  std::string answer;
};

// Runs every step in one process of the program and compares each answer.
void RunSteps(const std::vector<Step>& steps) {
  // Nothing marks where one step's words end: {"read", host} simply adds two words after the
  // program's path.
  std::vector<std::string> words = {Program()};
  for (const Step& step : steps)
    words.insert(words.end(), step.command.begin(), step.command.end());
  const std::vector<std::string> lines = Lines(words);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kLibraryFirst) << "the program no longer shows the order it is for";
  for (size_t i = 0; i < steps.size(); ++i) {
    // A program that stops early prints fewer lines: with two lines and two steps, step 1 would
    // need lines[2], so it gets "(no answer)" instead of a read past the end.
    const std::string answer = i + 1 < lines.size() ? lines[i + 1] : "(no answer)";
    EXPECT_EQ(answer, steps[i].answer) << "for " << testing::PrintToString(steps[i].command);
  }
}

class CrtLoadOrderTest : public ::testing::Test {
 protected:
  plat::testing::TempMachine machine_;
};

TEST_F(CrtLoadOrderTest, TheProgramNeedsOnlyTheDeliverableAndLoadsTheCLibraryBeforeTheLayer) {
  std::vector<std::string> needed;
  for (const std::string& line : Lines({"readelf", "-d", Program()})) {
    if (line.find("(NEEDED)") == std::string::npos)
      continue;
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    ASSERT_NE(open, std::string::npos) << line;
    const std::string name = line.substr(open + 1, close - open - 1);
    // The sanitizer build puts its runtimes first.
    if (name.rfind("libasan.", 0) != 0 && name.rfind("libubsan.", 0) != 0)
      needed.push_back(name);
  }
  // The ELF loader takes a program's direct needs before the needs of those libraries, so naming
  // libc.so.6 here puts it ahead of whatever CrtCaller.dll pulls in.
  EXPECT_EQ(needed, (std::vector<std::string>{"CrtCaller.dll", "libc.so.6"}));
  EXPECT_EQ(Lines({Program()}), std::vector<std::string>{kLibraryFirst});
}

TEST_F(CrtLoadOrderTest, FilesOnMachineAndHostPathsOpenReadAndRemove) {
  machine_.WriteFile("drive_c/Data/Existing.TXT", "machine bytes");
  machine_.WriteFile("host/existing.txt", "host bytes");
  const std::string host = machine_.Path("host/existing.txt");
  const std::string hostNew = machine_.Path("host/new.txt");
  const std::string missing = std::to_string(ENOENT);
  // Both existing files are read before the steps that remove them, so the later ENOENT comes from
  // the removal and not from a path that could not be opened at all.
  RunSteps({
      {{"read", "c:\\data\\existing.txt"}, "read machine bytes"},
      {{"read", host}, "read host bytes"},
      {{"write", "C:\\Data\\New.txt", "new machine"}, "written"},
      {{"write", hostNew, "new host"}, "written"},
      {{"read", "C:/Data/new.txt"}, "read new machine"},
      {{"remove", "C:\\Data\\Existing.TXT"}, "removed"},
      {{"remove", host}, "removed"},
      {{"read", host}, "error " + missing},
      {{"read", "C:\\Data\\Existing.TXT"}, "error " + missing},
      {{"remove", "C:\\Data"}, "error " + std::to_string(EACCES)},  // files only, as on Windows
  });
  EXPECT_FALSE(fs::exists(machine_.Path("drive_c/Data/Existing.TXT")));
  EXPECT_FALSE(fs::exists(host));
  EXPECT_EQ(machine_.ReadFile("drive_c/Data/New.txt"), "new machine");
  EXPECT_EQ(machine_.ReadFile("host/new.txt"), "new host");
}

TEST_F(CrtLoadOrderTest, ConversionsFollowTheCLibrarysLocale) {
  const std::string invalid = "error " + std::to_string(EILSEQ);
  // The bytes E4 B8 AD fail in step 1 and pass in step 3 because step 2 changed the locale. In hex
  // they decode as 4 << 12 | 38 << 6 | 2D, which is U+4E2D.
  RunSteps({
      {{"wide", "ok"}, "wide U+006F U+006B"},
      {{"wide", "\xE4\xB8\xAD"}, invalid},  // the "C" locale takes ASCII only
      {{"locale", "C.UTF-8"}, "C.UTF-8"},
      {{"wide", "\xE4\xB8\xAD\xE6\x96\x87 ok"}, "wide U+4E2D U+6587 U+0020 U+006F U+006B"},
      {{"narrow", "\xE4\xB8\xAD\xE6\x96\x87 ok"}, "narrow \xE4\xB8\xAD\xE6\x96\x87 ok"},
      {{"locale", "C"}, "C"},
      {{"narrow", "\xE4\xB8\xAD"}, invalid},
  });
}

}  // namespace
