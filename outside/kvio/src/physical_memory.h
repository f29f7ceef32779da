// Physical memory as the I/O driver stand-in shows it: only the windows that the SMBIOS scan
// looks at exist. The BIOS area 0xF0000-0xFFFFF holds the SMBIOS 2.x entry point ("_SM_") and
// the structure table lies at its own address, both made from the machine's SMBIOS table (the
// same bytes as the firmware-table call answers). "hardware.smbiosScan" in machine.json places
// them: entryOffset (16-byte aligned offset in the BIOS area), tableAddress, tableWindow
// ("aligned": mapped from the 64 KB boundary below the table, "exact": only the table itself,
// "none": not at all) and anchor (false: no entry point).
#pragma once

#include <cstdint>
#include <string>

namespace kvio_standin {

// A copy of the bytes at [address, address + length), or false when that range is not wholly
// inside one window.
bool ReadPhysicalMemory(uint64_t address, uint32_t length, std::string* bytes);

}  // namespace kvio_standin
