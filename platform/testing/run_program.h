// Starting a built program or a host tool from a test: the words go to the program as they are,
// with no shell in between, so a path or a request with spaces and quotes needs no quoting.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plat::testing {

struct ProgramRun {
  // The exit code; -1 when the program could not start or was ended by a signal.
  int status = -1;
  // Standard output, with standard error in it unless the options keep them apart.
  std::string output;
  // Standard error when kept apart; why the program did not start when it did not.
  std::string errors;
  // The output cut at its line ends (a last line without one counts too).
  std::vector<std::string> Lines() const;
};

struct RunOptions {
  bool errorsIntoOutput = true;
  // Given to the program's standard input, which then ends.
  std::string input;
  // Set for the program only, after `unset` is taken out.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> unset;
  // Empty: the test's own working folder.
  std::string workingFolder;
};

// Runs `words` (the program first: a path, or a name looked up on PATH) to its end.
ProgramRun RunProgram(const std::vector<std::string>& words, const RunOptions& options = {});

// The words of a command line written with single spaces and no quoting, as test tables write
// a tool's arguments.
std::vector<std::string> SplitWords(const std::string& line);

// A program left running while the test talks to it: its standard input and output are the
// test's; standard error stays the test's own. Ended by Stop() or at destruction: its input
// closes, and the program is waited for.
class StartedProgram {
 public:
  explicit StartedProgram(const std::vector<std::string>& words);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its output with its line end; empty once the output has ended.
  std::string ReadLine();
  // Closes its input and output and waits for it; the exit code as RunProgram gives it.
  int Stop();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
};

}  // namespace plat::testing
