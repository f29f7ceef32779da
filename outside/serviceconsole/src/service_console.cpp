#include "serviceconsole/service_console.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>

namespace serviceconsole {

namespace {

volatile sig_atomic_t stopRequested = 0;
void OnStop(int) {
  stopRequested = 1;
}

}  // namespace

int Console::ReadSwitches(int argc, char** argv, const std::vector<Switch>& switches) const {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help") {
      std::cout << usage;
      return 0;
    }
    const Switch* known = nullptr;
    for (const Switch& candidate : switches)
      if (name == candidate.name)
        known = &candidate;
    if (known == nullptr)
      return UsageError("unknown switch " + name);
    if (i + 1 >= argc)
      return UsageError(name + " needs a value");
    if (std::string problem = known->take(argv[++i]); !problem.empty())
      return UsageError(problem);
  }
  return -1;
}

int Console::UsageError(const std::string& message) const {
  std::cerr << program << ": " << message << "\n" << usage;
  return 2;
}

int Console::Failure(const std::string& file, const std::string& reason) const {
  std::cerr << program << ": " << file << ": " << reason << "\n";
  return 1;
}

void ServeUntilInputCloses(int port) {
  std::cout << "listening 127.0.0.1:" << port << std::endl;
  // Without SA_RESTART, so that the signal ends the read below.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  char byte;
  while (!stopRequested && read(0, &byte, 1) > 0) {
  }
}

}  // namespace serviceconsole
