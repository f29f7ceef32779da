// Points the platform layer at one machine root (KOVO_MACHINE) for the life of the object, so the
// layer's registry and path calls act on the root that kvmachine is building, and restores the
// previous setting afterwards.
#pragma once

#include <optional>
#include <string>

namespace kvmachine {

class MachineScope {
 public:
  explicit MachineScope(const std::string& root);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace kvmachine
