// The console of a stand-in that serves on a port until its input closes. Its command line is
// "--help" or switches that each take one value; a test or a person starts it, reads its
// "listening 127.0.0.1:PORT" line and ends it by closing its input (or with SIGTERM / SIGINT).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace serviceconsole {

struct Switch {
  const char* name;
  // Takes the switch's value; returns what is wrong with it, empty when it is taken.
  std::function<std::string(const std::string& value)> take;
};

// A switch's `take` that keeps the value in `field`.
inline std::function<std::string(const std::string&)> Into(std::string& field) {
  return [&field](const std::string& value) {
    field = value;
    return std::string();
  };
}

struct Console {
  const char* program;
  const char* usage;

  // Reads argv against `switches`. Returns -1 when every switch was taken; otherwise the exit
  // status: 0 after --help (the usage on standard output), 2 after a usage error.
  int ReadSwitches(int argc, char** argv, const std::vector<Switch>& switches) const;
  // "PROGRAM: message" and the usage on standard error; returns 2.
  int UsageError(const std::string& message) const;
  // "PROGRAM: file: reason" on standard error; returns 1.
  int Failure(const std::string& file, const std::string& reason) const;
};

// Says "listening 127.0.0.1:PORT" on standard output, then blocks until the input closes or
// SIGTERM or SIGINT arrives.
void ServeUntilInputCloses(int port);

}  // namespace serviceconsole
