// From install to check: kvmachine installs a plug-in into a new machine, signing it with the
// machine's development root, and the frame's check inside that plug-in, driven through
// zhfhost, finds the installed file signed by the maker.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs a program without the test's machine setting; returns its exit status and output.
int RunProgram(const std::vector<std::string>& words, std::string* output) {
  plat::testing::RunOptions options;
  options.unset = {"KOVO_MACHINE"};
  const plat::testing::ProgramRun run = plat::testing::RunProgram(words, options);
  *output += run.output + run.errors;
  return run.status;
}

// A fresh directory under /tmp that is removed with its contents when the test ends, including
// after a failed assertion.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kvsign-installed-XXXXXX";
    // mkdtemp writes the chosen name into `pattern` itself. On failure the path stays empty and
    // the destructor removes nothing.
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Goes through the separate programs from start to end: create a machine, install a plug-in, check
// it from inside the plug-in, then check it with kvsign. The steps build on each other, so the
// early ones use ASSERT and stop the test.
TEST(InstalledCheckTest, AnInstalledPluginIsSignedByTheMaker) {
  Scratch scratch;
  const std::string root = scratch.Path("machine");
  const std::string build = scratch.Path("build");
  fs::create_directories(build);
  fs::copy_file(SAMPLE_PLUGIN_MODULE, build + "/SamplePlugin.dll");
  const std::string table = scratch.Path("table.json");
  // The temporary stream is closed at the end of the statement, so the table is complete on disk
  // before kvmachine reads it. In the raw string the doubled backslashes are JSON escapes and
  // stand for single ones.
  std::ofstream(table) << R"({"entries": [{"file": "SamplePlugin.dll", "kind": "deliverable",
      "to": "C:\\Program Files\\KOVO\\Sample\\SamplePlugin.dll"}]})";

  std::string output;
  ASSERT_EQ(RunProgram({KVMACHINE_PROGRAM, "init", root}, &output), 0) << output;
  ASSERT_EQ(
      RunProgram({KVMACHINE_PROGRAM, "install", root, "--build", build, "--table", table}, &output),
      0)
      << output;
  EXPECT_THAT(output, HasSubstr("signed SamplePlugin.dll"));

  // The same path as in the table, with the backslashes escaped for C++ this time.
  const std::string installed = "C:\\Program Files\\KOVO\\Sample\\SamplePlugin.dll";
  output.clear();
  // The path contains a space, so it is quoted inside the message; Quoted then protects those
  // quotes from the shell.
  ASSERT_EQ(RunProgram({ZHFHOST_PROGRAM, "--machine", root, "--load", installed + "@service",
                        "--send", "Cmd=s:CheckSigner Path=s:\"" + installed + "\""},
                       &output),
            0)
      << output;
  // The host's exit status alone does not show what the command answered, so the result code and
  // the signer's details are checked in the output.
  EXPECT_THAT(output, HasSubstr("result=0x00000000"));
  EXPECT_THAT(output, ::testing::ContainsRegex("Signed:[ \t]+1,"));
  EXPECT_THAT(output, HasSubstr("Kovobyn Computer Inc."));

  output.clear();
  // Checks the same installed file by its host path, where drive C is the drive_c directory of the
  // machine. Status 0 means that kvsign found it trusted.
  EXPECT_EQ(RunProgram({KVSIGN_PROGRAM, "verify", "--machine", root,
                        root + "/drive_c/Program Files/KOVO/Sample/SamplePlugin.dll"},
                       &output),
            0)
      << output;
}

}  // namespace
