// Runs the built kvmachine program, as scripts and people do.
#pragma once

#include <sys/wait.h>
#include <cstdio>
#include <string>
#include <vector>

namespace kvmachine::testing {

struct ProgramRun {
  int status = -1;     // the exit status
  std::string output;  // standard output and standard error together
};

inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline ProgramRun RunKvmachine(const std::vector<std::string>& arguments) {
  std::string command = ShellQuoted(KVMACHINE_PROGRAM);
  for (const std::string& argument : arguments)
    command += " " + ShellQuoted(argument);
  command += " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kvmachine::testing
