// The two ways a kvmachine command can fail: a command line it cannot read (the caller is shown the
// usage) and a task it cannot do (the caller is told why). Both carry a message for a person.
#pragma once

#include <stdexcept>
#include <string>

namespace kvmachine {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kvmachine
