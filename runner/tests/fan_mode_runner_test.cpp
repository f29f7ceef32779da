// FanModeRunner run as BoardDesk runs it: a separate process, with a journaling FAN.dll beside it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_machine.h"

// Runs the built runner as a child process and checks its exit status, its two output streams and
// the journal that the fake FAN.dll leaves. Each test gets a fresh machine folder from the
// fixture, decides whether to install a fake, and goes through Start, which builds the arguments
// and environment, waits for the child and collects what it wrote. The journal shows how far the
// run got: it stays empty when no journaling fake was loaded, and otherwise records load, call and
// unload in order.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Compared for equality, so spacing counts. The last blank line comes from the std::endl that the
// runner writes after the option list, which already ends in a newline.
constexpr char kHelpText[] =
    "Test Options:\n"
    "  --help                Produce help message\n"
    "  --mode arg            fan mode\n"
    "\n";

struct Outcome {
  // Stays -1 when the child could not be spawned or did not exit normally; the runner's own
  // statuses are 0 to 4, so no expectation matches it by accident.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that does not exist reads as an empty string, which lets a test check for an absent
// journal with a plain comparison to "".
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A runner installed in a program folder of a fresh machine; the fake FAN journals into the
// machine root.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(machine_.Path("drive_c/Program Files/KOVO/BoardDesk"));
    fs::create_directories(folder_);
    fs::copy_file(RUNNER_PATH, folder_ / "FanModeRunner.exe");
    journal_ = machine_.Path("fan.journal");
  }

  // copy_file without options fails if the target exists, so a test can install only one fake.
  void InstallFan(const char* fake = FAKE_FAN_PATH) { fs::copy_file(fake, folder_ / "FAN.dll"); }

  Outcome Start(const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnv = {}, const fs::path& workingFolder = {}) {
    const std::string program = (folder_ / "FanModeRunner.exe").string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv holds pointers into the strings of words, so words must not change from here until the
    // spawn; env and envp below follow the same rule.
    std::vector<char*> argv;
    for (auto& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> env{"FAKE_FAN_JOURNAL=" + journal_};
    for (char** entry = environ; *entry != nullptr; ++entry)
      env.emplace_back(*entry);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string outPath = machine_.Path("out.txt");
    const std::string errPath = machine_.Path("err.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Changes the folder of the child only; the test process keeps its own.
    if (!workingFolder.empty())
      posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    Outcome run;
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
      return run;
    int status = 0;
    // Waiting for the end of the child comes before the reads below, so the output is complete and
    // the journal already has its "unloaded" line.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      run.status = WEXITSTATUS(status);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
  }

  std::string Journal() const { return ReadAll(journal_); }

  plat::testing::TempMachine machine_;
  fs::path folder_;
  std::string journal_;
};

TEST_F(RunnerTest, ModeReachesNotifyStateUncheckedAndFanIsFreedAtExit) {
  InstallFan();
  for (const char* mode : {"2", "7", "-1"}) {
    SCOPED_TRACE(mode);
    // The fake appends to its journal, so without this the second mode would also see the lines of
    // the first.
    fs::remove(journal_);
    const Outcome run = Start({"--mode", mode});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Journal(), std::string("loaded\nNotifyState ") + mode + "\nunloaded\n");
  }
  fs::remove(journal_);
  // BoardDesk's own form of the argument, and the equals form of the parser.
  EXPECT_EQ(Start({"--mode=3"}).status, 0);
  EXPECT_EQ(Journal(), "loaded\nNotifyState 3\nunloaded\n");
}

TEST_F(RunnerTest, HelpWinsOverAValidModeAndNothingIsApplied) {
  InstallFan();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--help", "--mode", "1"},
        std::vector<std::string>{"--mode", "1", "--help"}}) {
    const Outcome run = Start(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kHelpText);
  }
  // One check covers all three runs, because a line journaled by any of them would still be in the
  // file.
  EXPECT_EQ(Journal(), "");
}

TEST_F(RunnerTest, NoArgumentsDoesNothing) {
  InstallFan();
  const Outcome run = Start({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Journal(), "");
}

// Conversion to int happens while the command line is stored, before the runner looks for FAN.dll.
// 99999999999 fails because it exceeds 2147483647, the largest 32-bit int.
TEST_F(RunnerTest, CommandLineErrorsFailBeforeFanIsLoaded) {
  InstallFan();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--mode", "abc"}, "the argument ('abc') for option '--mode' is invalid"},
      {{"--mode", "0x10"}, "the argument ('0x10') for option '--mode' is invalid"},
      {{"--mode", "99999999999"}, "the argument ('99999999999') for option '--mode' is invalid"},
      {{"--mode"}, "the required argument for option '--mode' is missing"},
      {{"--mode", "2", "--mode", "3"}, "option '--mode' cannot be specified more than once"},
      {{"--speed", "2"}, "unrecognised option '--speed'"},
      // The value is converted before help is looked at, so this is an error, not the help.
      {{"--help", "--mode", "abc"}, "the argument ('abc') for option '--mode' is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = Start(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(Journal(), "");
}

TEST_F(RunnerTest, FanMissingOrWithoutEntryFailsWithTheSameText) {
  // A FAN.dll in the current folder and on PATH is not taken: only the program's own folder counts.
  const fs::path planted(machine_.Path("planted"));
  fs::create_directories(planted);
  fs::copy_file(FAKE_FAN_PATH, planted / "FAN.dll");
  Outcome run = Start({"--mode", "2"}, {"PATH=" + planted.string() + ":/usr/bin:/bin"}, planted);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "Unable to initialize FAN.dll\n");
  EXPECT_EQ(Journal(), "");

  // Installed only after the first run, which needs the program folder without a FAN.dll. This
  // library is found, but the lookup of NotifyState fails, and the runner reports both cases as
  // status 3.
  InstallFan(FAKE_FAN_NO_ENTRY_PATH);
  run = Start({"--mode", "2"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "Unable to initialize FAN.dll\n");
}

// The fake journals the call before it throws, and the runner catches the error and returns from
// main normally, so the "unloaded" line still follows.
TEST_F(RunnerTest, AnErrorRaisedByNotifyStateFailsTheRun) {
  InstallFan();
  const Outcome run = Start({"--mode", "1"}, {"FAKE_FAN_FAIL=1"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("service member failed"), std::string::npos) << run.err;
  EXPECT_EQ(Journal(), "loaded\nNotifyState 1\nunloaded\n");
}

}  // namespace
