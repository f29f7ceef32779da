// SMBIOS structure tables for the reader's tests, built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smbios_fixtures {

// One structure: type, formatted area after the 4-byte header (handle from `handle`) and strings.
std::string Structure(uint8_t type, uint16_t handle, const std::string& formattedTail,
                      const std::vector<std::string>& strings);
std::string EndOfTable();
// Types 0, 1, 2 and 127 as a board's firmware lays them out, garbage after the end structure.
std::string RealShapedTable();
std::string Hex(const std::string& bytes);

}  // namespace smbios_fixtures
