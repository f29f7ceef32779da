/*
 * Turns a call's arguments into JSON values and appends them with the method name and result as
 * one line to "journal.jsonl" in the service state's folder.
 */
#include "call_journal.h"

#include "plat/dispatch_object.h"
#include "plat/text.h"
#include "service_state.h"
#include "statefile/state_file.h"

namespace acpi_service {

nlohmann::json DescribeArgument(VARIANT* argument) {
  VARIANT* value = plat::ReferencedVariant(argument);
  if (value != nullptr && value->vt == (VT_ARRAY | VT_I1) && value->parray != nullptr) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value->parray, 1, &lower);
    SafeArrayGetUBound(value->parray, 1, &upper);
    // Both bounds are inclusive, and the sum is done in 64 bits so it cannot overflow a LONG.
    nlohmann::json array = {{"bytes", static_cast<int64_t>(upper) - lower + 1}};
    char* bytes = nullptr;
    if (upper >= lower &&
        SUCCEEDED(SafeArrayAccessData(value->parray, reinterpret_cast<void**>(&bytes)))) {
      array["byte0"] = static_cast<unsigned char>(bytes[0]);
      SafeArrayUnaccessData(value->parray);
    }
    return array;
  }
  // A number is tried first, then a text; an argument that is neither is journalled as null.
  plat::DispatchArguments one{argument};
  uint32_t number;
  if (plat::ReadUInt32(one, 0, &number))
    return number;
  std::wstring text;
  if (plat::ReadText(one, 0, &text))
    return plat::ToUtf8(text);
  return nullptr;
}

void JournalCall(const std::string& method, const nlohmann::json& arguments, HRESULT hr) {
  // The result is written unsigned, so E_FAIL appears as 2147500037 and not as a negative number.
  nlohmann::json line = {
      {"method", method}, {"args", arguments}, {"hr", static_cast<uint32_t>(hr)}};
  statefile::AppendLine(ServiceState::Folder(), "journal.jsonl", line.dump() + "\n");
}

}  // namespace acpi_service
