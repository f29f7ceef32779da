// kvbios's commands, on FAN's copy of the BIOS item classes: the items of a group as the system
// sees them, one item's value, and a value written through the ACPI service (flag 1, stored in
// the BIOS).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace kvbios {

// Each returns the exit status; `out` gets the result, `err` the reason of a failure.
int ListGroup(uint32_t group, std::ostream& out, std::ostream& err);
int GetItem(uint32_t id, std::ostream& out, std::ostream& err);
// `value` is a choice index, or the text of a choice as the item shows it.
int SetItem(uint32_t id, const std::string& value, std::ostream& out, std::ostream& err);

// Decimal or 0x-prefixed hex; false for anything else or a value beyond 32 bits.
bool ParseNumber(const std::string& text, uint32_t* value);

}  // namespace kvbios
