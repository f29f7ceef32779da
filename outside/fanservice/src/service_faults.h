// Faults that a test switches on per member: a list "faults" in the machine description's
// "fanService" section or in the service's state, each
//   {"member": "ApplyFanCurve", "control": 1, "op": "call", "hresult": 2147500037}
// where "control" (the control index; -1 for the manager's own members), "op" ("get", "put" or
// "call") and "hresult" (E_FAIL when missing) are optional. A matching access fails with that
// HRESULT and changes nothing.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace fan_service {

std::optional<HRESULT> FindFault(const nlohmann::json& state, const std::string& op,
                                 const std::string& member, int control);

}  // namespace fan_service
