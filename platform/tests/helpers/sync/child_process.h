// A helper program started straight with posix_spawn for the sync and time tests, its standard
// output read through a pipe. The child is killed and reaped when the object ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "temp_machine.h"

extern char** environ;

namespace plat::testing {

class ChildProcess {
 public:
  // Starts TestProgramFolder()/sync_helper with `arguments`; `environment` entries
  // ("NAME=value") are added to this process's environment.
  ChildProcess(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}) {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);

    const std::string program = TestProgramFolder() + "/sync_helper";
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : argvText)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
      envText.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : envText)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output_ = fds[0];
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (output_ >= 0)
      close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line of the child's output without its newline; empty at its end or after
  // `deadline` without one.
  std::string ReadLine(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        return line;
      char c;
      if (read(output_, &c, 1) != 1 || c == '\n')
        return line;
      line.push_back(c);
    }
  }

  void Kill() {
    if (pid_ > 0)
      kill(pid_, SIGKILL);
  }

  // Reaps the child: its exit status, or -1 when it was killed or never started.
  int Wait() {
    if (pid_ <= 0)
      return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace plat::testing
