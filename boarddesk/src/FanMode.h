// The board's fan-tuning feature word from the ACPI service's board record.
#pragma once

#include <cstdint>

namespace boarddesk {

// 0 when the board is no motherboard or the record cannot be read.
uint32_t GetFanCorvaVersion();

}  // namespace boarddesk
