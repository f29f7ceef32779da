// The raw SMBIOS table as the firmware-table call gives it, and a walk over its structures that
// never reads past the table, whatever lengths the firmware writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace panel_hw_info {

// Larger tables are refused: no firmware writes one, and the size comes from outside.
inline constexpr uint32_t kMaxRawSmbiosSize = 1u << 20;

// The raw data (8-byte header, then the structures) in `raw`. False, after printing why to the
// standard output, when the system gives no table, a read fails, the table is too large or the
// header's length does not match.
bool ReadRawSmbios(std::vector<uint8_t>* raw);

// One structure: its formatted area and the strings of its string set.
struct SmbiosStructure {
  uint8_t type = 0;
  const uint8_t* formatted = nullptr;
  size_t length = 0;  // of the formatted area, type byte included
  std::vector<std::string> strings;

  // The name of string `number` as this library prints it: "Not Specified" for 0, "BAD_INDEX"
  // beyond the set, and every character outside 0x20-0x7E as ".".
  std::string StringName(uint8_t number) const;
};

// Calls `visit` for each whole structure of the table data (after the raw header); a structure
// that is too short or runs past the end ends the walk.
void WalkStructures(const std::vector<uint8_t>& raw,
                    const std::function<void(const SmbiosStructure&)>& visit);

// One entry of an Additional Information structure (type 40): its name string number and its
// value bytes, which stay inside the entry and the formatted area.
struct AdditionalEntry {
  uint8_t nameString = 0;
  const uint8_t* value = nullptr;
  size_t valueLength = 0;

  uint32_t ValueLittleEndian(size_t bytes) const;
};

// The entries of a type-40 structure; an entry shorter than its header or running past the
// formatted area ends the list.
std::vector<AdditionalEntry> AdditionalEntries(const SmbiosStructure& structure);

}  // namespace panel_hw_info
