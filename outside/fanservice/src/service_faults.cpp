/*
 * Decides whether an access to a member is to fail, and with which HRESULT. FindFault hands Match
 * the list in the service's state first and the machine description's second, so a match in the
 * state wins. No match in either gives nullopt.
 */
#include "service_faults.h"

#include <strings.h>
#include <memory>

#include "plat/machine.h"

namespace fan_service {
namespace {

std::optional<HRESULT> Match(const nlohmann::json& faults, const std::string& op,
                             const std::string& member, int control) {
  if (!faults.is_array())
    return std::nullopt;
  for (const nlohmann::json& fault : faults) {
    if (!fault.is_object() || !fault.contains("member") || !fault["member"].is_string())
      continue;
    // Member names match without regard to case, while op below has to match exactly.
    if (strcasecmp(fault["member"].get<std::string>().c_str(), member.c_str()) != 0)
      continue;
    // A missing or non-integer control restricts nothing, so such an entry matches whichever
    // control is asked about.
    if (fault.contains("control") && fault["control"].is_number_integer() &&
        fault["control"].get<int>() != control)
      continue;
    if (fault.contains("op") && fault["op"].is_string() && fault["op"].get<std::string>() != op)
      continue;
    uint32_t hr = 0x80004005;
    // A negative or textual hresult is ignored and leaves E_FAIL in place.
    if (fault.contains("hresult") && fault["hresult"].is_number_unsigned())
      hr = fault["hresult"].get<uint32_t>();
    return static_cast<HRESULT>(hr);
  }
  return std::nullopt;
}

}  // namespace

std::optional<HRESULT> FindFault(const nlohmann::json& state, const std::string& op,
                                 const std::string& member, int control) {
  if (const auto faults = state.find("faults"); faults != state.end()) {
    if (auto fault = Match(*faults, op, member, control))
      return fault;
  }
  // Held until the return, because service and faults point into this document.
  const std::shared_ptr<const nlohmann::json> description = plat::SharedMachineDescription();
  const auto service = description->find("fanService");
  if (service == description->end() || !service->is_object())
    return std::nullopt;
  const auto faults = service->find("faults");
  if (faults == service->end())
    return std::nullopt;
  return Match(*faults, op, member, control);
}

}  // namespace fan_service
