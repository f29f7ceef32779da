/*
 * Sets KOVO_MACHINE for the whole process and keeps its earlier value, or its absence, so that the
 * destructor restores exactly that.
 */
#include "machine_scope.h"

#include <cstdlib>

namespace kvmachine {

MachineScope::MachineScope(const std::string& root) {
  if (const char* previous = std::getenv("KOVO_MACHINE"))
    previous_ = previous;
  setenv("KOVO_MACHINE", root.c_str(), 1);
}

MachineScope::~MachineScope() {
  if (previous_)
    setenv("KOVO_MACHINE", previous_->c_str(), 1);
  else
    unsetenv("KOVO_MACHINE");
}

}  // namespace kvmachine
