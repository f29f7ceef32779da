/*
 * Runs small shell tools through RunProgram and StartedProgram and compares status, output and
 * errors with what is expected. A table covers words, streams, environment, folder and signals;
 * further tests cover failed starts, inputs larger than a pipe, and a program that is talked to
 * while it runs.
 */
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "temp_machine.h"

namespace {

using plat::testing::ProgramRun;
using plat::testing::RunOptions;
using plat::testing::RunProgram;
using plat::testing::StartedProgram;

TEST(RunProgram, WordsReachTheProgramAsTheyAreAndItsAnswersComeBack) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    RunOptions options;
    int status;
    std::string output;
    std::string errors;
  };
  RunOptions apart;
  apart.errorsIntoOutput = false;
  RunOptions input;
  input.input = "first line\nsecond\n";
  RunOptions environment;
  environment.environment = {{"RUN_PROGRAM_SET", "a value with 'quotes' and spaces"}};
  environment.unset = {"RUN_PROGRAM_GONE"};
  RunOptions folder;
  folder.workingFolder = "/";
  // The printf case repeats its format for each word, so brackets show where one ends, the empty
  // last one included. In the environment case, ${NAME-unset} prints "unset" only if the variable
  // is absent, not if it is empty.
  const Case cases[] = {
      {"spaces, quotes and shell characters stay in their word",
       {"printf", "[%s]", "two words", "it's", "$HOME", "a;b", "*", ""},
       {},
       0,
       "[two words][it's][$HOME][a;b][*][]",
       ""},
      {"standard error joins the output by default",
       {"sh", "-c", "echo out; echo err >&2; exit 3"},
       {},
       3,
       "out\nerr\n",
       ""},
      {"standard error kept apart",
       {"sh", "-c", "echo out; echo err >&2; exit 4"},
       apart,
       4,
       "out\n",
       "err\n"},
      {"the input given, then its end", {"cat"}, input, 0, "first line\nsecond\n", ""},
      {"a variable set and one taken out",
       {"sh", "-c", "echo \"$RUN_PROGRAM_SET\" \"${RUN_PROGRAM_GONE-unset}\""},
       environment,
       0,
       "a value with 'quotes' and spaces unset\n",
       ""},
      {"the working folder", {"pwd"}, folder, 0, "/\n", ""},
      {"ended by a signal", {"sh", "-c", "kill -9 $$"}, {}, -1, "", ""},
  };
  // Present in the test's own environment, so that the case which takes it out has something to
  // remove.
  setenv("RUN_PROGRAM_GONE", "present", 1);
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(c.words, c.options);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.errors, c.errors) << c.name;
  }
  // The test's own environment is left as it was.
  EXPECT_STREQ(std::getenv("RUN_PROGRAM_GONE"), "present");
  EXPECT_EQ(std::getenv("RUN_PROGRAM_SET"), nullptr);
  unsetenv("RUN_PROGRAM_GONE");
}

TEST(RunProgram, AProgramThatCannotStartSaysWhy) {
  plat::testing::TempMachine machine;
  machine.WriteFile("not-a-program", "just text\n");
  // One path does not exist and the other holds plain text; both must fail at the start, with the
  // path in the message.
  for (const std::string& program : {machine.Path("absent"), machine.Path("not-a-program")}) {
    const ProgramRun run = RunProgram({program, "x"});
    EXPECT_EQ(run.status, -1) << program;
    EXPECT_NE(run.errors.find("cannot start " + program), std::string::npos) << run.errors;
  }
  // An empty list is turned down before anything is spawned and keeps the initial status.
  EXPECT_EQ(RunProgram({}).status, -1);
}

// More than a pipe holds, both ways at once: a runner that wrote all the input before reading
// would wait forever on a program that answers as it reads.
TEST(RunProgram, LargeInputAndOutputFlowTogether) {
  RunOptions options;
  // 4 MiB, with a line end at every hundredth byte from 0 on.
  options.input.assign(4 << 20, 'x');
  for (size_t i = 0; i < options.input.size(); i += 100)
    options.input[i] = '\n';
  const ProgramRun run = RunProgram({"cat"}, options);
  EXPECT_EQ(run.status, 0);
  // Compared inside EXPECT_TRUE so that a failure prints the size received, not megabytes of text.
  EXPECT_TRUE(run.output == options.input) << run.output.size();
}

// A program that leaves before reading its input ends the input, not the test.
TEST(RunProgram, AProgramThatIgnoresItsInputEndsWell) {
  RunOptions options;
  // 1 MiB does not fit into a pipe of the usual size, so input is still left over when the program
  // exits and the write meets a broken pipe.
  options.input.assign(1 << 20, 'y');
  const ProgramRun run = RunProgram({"true"}, options);
  EXPECT_EQ(run.status, 0);
}

TEST(RunProgram, LinesCutAtLineEnds) {
  ProgramRun run;
  run.output = "one\n\nthree\nlast without end";
  // The empty line in the middle is kept, whereas SplitWords below takes two spaces as one gap.
  EXPECT_EQ(run.Lines(), (std::vector<std::string>{"one", "", "three", "last without end"}));
  EXPECT_EQ(plat::testing::SplitWords("get  0x0B08 Enabled"),
            (std::vector<std::string>{"get", "0x0B08", "Enabled"}));
}

TEST(StartedProgram, AnswersLineByLineAndEndsWhenItsInputCloses) {
  // Says hello, then copies its input until it ends, and leaves with 5.
  StartedProgram program({"sh", "-c", "echo 'ready on 1234'; cat >/dev/null; exit 5"});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.ReadLine(), "ready on 1234\n");
  // Stop closes the input, which ends cat and lets the shell reach its exit 5.
  EXPECT_EQ(program.Stop(), 5);
  // The output is closed by now, so the call returns at once instead of waiting.
  EXPECT_EQ(program.ReadLine(), "");
  StartedProgram absent({"/nonexistent/program"});
  EXPECT_FALSE(absent.started());
  EXPECT_EQ(absent.ReadLine(), "");
}

}  // namespace
