// One JSON line per call on the service in <root>/acpi/journal.jsonl: the member's name, its
// arguments in the member's order and the HRESULT it answered, e.g.
//   {"method":"iAcpiGGrp","args":[3,{"bytes":4096,"byte0":225},4096],"hr":0}
// A byte array shows its element count and first byte; a by-reference number shows the number it
// held when the call came in.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace acpi_service {

nlohmann::json DescribeArgument(VARIANT* argument);
void JournalCall(const std::string& method, const nlohmann::json& arguments, HRESULT hr);

}  // namespace acpi_service
