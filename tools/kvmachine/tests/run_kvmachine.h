// Runs the built kvmachine program, as scripts and people do.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

namespace kvmachine::testing {

struct ProgramRun {
  int status = -1;     // the exit status
  std::string output;  // standard output and standard error together
};

inline ProgramRun RunKvmachine(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {KVMACHINE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const plat::testing::ProgramRun run = plat::testing::RunProgram(words);
  return {run.status, run.output + run.errors};
}

}  // namespace kvmachine::testing
