/*
 * Turns an access into a compact JSON object and appends it as one line in the folder that
 * ServiceState names.
 */
#include "service_journal.h"

#include <unistd.h>

#include "service_state.h"
#include "statefile/state_file.h"

namespace fan_service {

void JournalLine(const std::string& op, const std::string& member, const nlohmann::json& arguments,
                 HRESULT hr) {
  // The cast keeps a failure positive: E_INVALIDARG is written as 2147942487.
  nlohmann::json line = {{"op", op},
                         {"member", member},
                         {"args", arguments},
                         {"hr", static_cast<uint32_t>(hr)},
                         {"pid", getpid()}};  // which caller, when several processes switch fans
  statefile::AppendLine(ServiceState::Folder(), "journal.jsonl", line.dump() + "\n");
}

}  // namespace fan_service
