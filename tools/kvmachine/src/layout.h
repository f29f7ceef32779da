// `kvmachine init`: lays out a machine root from a checked description.
#pragma once

#include <ostream>
#include <string>

#include "description.h"

namespace kvmachine {

struct InitOptions {
  std::string root;
  bool force = false;  // lay out again over an existing machine root
};

// The root as an absolute path without a trailing slash.
std::string AbsoluteRoot(const std::string& root);

// Refuses a root that is not empty, unless `force` is set and the root is a machine root that init
// laid out (it holds init's marker): then its contents are replaced. A root that holds the
// description's own folder is always refused. Anything else is never cleared, so a
// mistyped ROOT cannot empty a folder of other files. When a step fails, the root is left empty
// (or removed, when init created it) rather than half laid out. Prints one line per step done.
void InitMachineRoot(const InitOptions& options, const MachinePlan& plan, std::ostream& out);

}  // namespace kvmachine
