// What the fan-control service holds: its capabilities and, per control, every property, the
// profiles with their curves, the active curve and what was saved. The state starts from the
// machine description's "fanService" and "fans" sections on first use and then lives in
// <root>/fanservice/state.json, so that every process of the machine sees the same fans (see
// statefile/state_file.h for its locking, its reading once per change and a damaged file).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace fan_service {

// Thrown by a change that failed part of the way: the state stays as it was before it.
struct Rollback {};

class ServiceState {
 public:
  // Never null; shared with the process's other readers, so never to be changed.
  static std::shared_ptr<const nlohmann::json> Read();
  // Runs `change` on the state under the exclusive lock; `change` answers whether it changed the
  // state, which is then written back.
  static void Update(const std::function<bool(nlohmann::json&)>& change);
  // The state a machine description starts with.
  static nlohmann::json FromDescription(const nlohmann::json& description);
  static std::string Folder();
};

}  // namespace fan_service
