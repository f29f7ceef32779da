// Runs the registry_peer helper program (helpers/registry) as another process of the machine.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_machine.h"

extern char** environ;

namespace plat::testing {

// Starts the helper program with the given arguments; its process id, or -1.
inline pid_t StartPeer(const std::vector<std::string>& arguments) {
  std::string program = TestProgramFolder() + "/registry_peer";
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

// The helper's exit status, or -1 when it did not end by itself.
inline int WaitForPeer(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

inline int RunPeer(const std::vector<std::string>& arguments) {
  return WaitForPeer(StartPeer(arguments));
}

}  // namespace plat::testing
