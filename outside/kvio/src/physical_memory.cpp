/*
 * Simulates the physical memory that a program searches for SMBIOS data. Each ReadPhysicalMemory
 * call builds the windows afresh from the machine description: the 64 KiB BIOS area, which may
 * hold an entry point, and a region with the structure table that the entry point refers to. Both
 * take the table address from the same setting, so the pointer and the region agree.
 */
#include "physical_memory.h"

#include "description_values.h"
#include "plat/smbios.h"

namespace kvio_standin {
namespace {

constexpr uint64_t kBiosAreaStart = 0xF0000;
constexpr uint64_t kBiosAreaSize = 0x10000;
constexpr uint64_t kDefaultEntryOffset = 0x5B40;
constexpr uint64_t kDefaultTableAddress = 0x7AB5A130;

struct Window {
  uint64_t start = 0;
  std::string bytes;
};

uint8_t Checksum(const std::string& bytes, size_t from, size_t count) {
  uint8_t sum = 0;
  for (size_t i = from; i < from + count; ++i)
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
  // Chosen so that the range plus this byte sums to 0 modulo 256: a sum of 0x30 gives 0xD0. The
  // checksum's own byte must still be zero when it lies in the range.
  return static_cast<uint8_t>(0x100 - sum);
}

uint16_t StructureCount(const std::string& table) {
  uint16_t count = 0;
  size_t at = 0;
  while (at + 4 <= table.size()) {
    ++count;
    // Byte 1 is the length of the formatted part; the strings after it end in two NULs. A 4-byte
    // structure without strings has its NULs at 4 and 5, so the next one starts at 6.
    size_t next = at + static_cast<uint8_t>(table[at + 1]);
    if (static_cast<uint8_t>(table[at + 1]) < 4)
      break;
    while (next + 1 < table.size() && !(table[next] == '\0' && table[next + 1] == '\0'))
      ++next;
    at = next + 2;
  }
  return count;
}

// The 31-byte SMBIOS 2.x entry point for a table at `address`.
std::string EntryPoint(const plat::SmbiosTable& table, uint32_t address) {
  std::string entry(31, '\0');
  entry.replace(0, 4, "_SM_");
  entry[5] = 0x1F;
  entry[6] = static_cast<char>(table.majorVersion);
  entry[7] = static_cast<char>(table.minorVersion);
  entry[8] = static_cast<char>(0xFF);  // largest structure: not computed
  entry.replace(0x10, 5, "_DMI_");
  // Fits 16 bits because Windows leaves out tables larger than 0xFFFF bytes.
  uint16_t length = static_cast<uint16_t>(table.structures.size());
  entry[0x16] = static_cast<char>(length & 0xFF);
  entry[0x17] = static_cast<char>(length >> 8);
  for (int i = 0; i < 4; ++i)
    entry[0x18 + i] = static_cast<char>(address >> (8 * i));
  uint16_t count = StructureCount(table.structures);
  entry[0x1C] = static_cast<char>(count & 0xFF);
  entry[0x1D] = static_cast<char>(count >> 8);
  entry[0x1E] = static_cast<char>((table.majorVersion & 0xF) << 4 | (table.minorVersion & 0xF));
  // The inner checksum covers 0x10 to 0x1E and has to come first, since the outer one at byte 4
  // sums all 31 bytes, this one included.
  entry[0x15] = static_cast<char>(Checksum(entry, 0x10, 15));
  entry[4] = static_cast<char>(Checksum(entry, 0, 31));
  return entry;
}

uint64_t Setting(const nlohmann::json& scan, const char* key, uint64_t fallback) {
  auto found = scan.find(key);
  uint64_t value = 0;
  return found != scan.end() && ParseNumber(*found, &value) ? value : fallback;
}

std::vector<Window> Windows() {
  std::vector<Window> windows;
  nlohmann::json hardware = HardwareSection();
  nlohmann::json scan = hardware.contains("smbiosScan") && hardware["smbiosScan"].is_object()
                            ? hardware["smbiosScan"]
                            : nlohmann::json::object();
  Window bios{kBiosAreaStart, std::string(kBiosAreaSize, '\0')};
  plat::SmbiosTable table;
  bool haveTable = plat::MachineSmbiosTable(&table) && table.structures.size() <= 0xFFFF;
  // Entry points are searched for on 16-byte boundaries, so 0x5B47 becomes 0x5B40.
  uint64_t entryOffset = Setting(scan, "entryOffset", kDefaultEntryOffset) & ~0xFull;
  uint64_t tableAddress = Setting(scan, "tableAddress", kDefaultTableAddress) & 0xFFFFFFFFull;
  bool anchor =
      !scan.contains("anchor") || !scan["anchor"].is_boolean() || scan["anchor"].get<bool>();
  if (haveTable && anchor && entryOffset + 31 <= kBiosAreaSize)
    bios.bytes.replace(entryOffset, 31, EntryPoint(table, static_cast<uint32_t>(tableAddress)));
  windows.push_back(std::move(bios));

  std::string mode = scan.contains("tableWindow") && scan["tableWindow"].is_string()
                         ? scan["tableWindow"].get<std::string>()
                         : "aligned";
  if (haveTable && mode != "none") {
    // "exact" starts the region at the table itself. Other modes round down to 64 KiB and pad with
    // zeros: a table at 0x7AB5A130 gives a start of 0x7AB50000 and 0xA130 zero bytes before it.
    uint64_t start = mode == "exact" ? tableAddress : tableAddress & ~0xFFFFull;
    Window region{start, std::string(tableAddress - start, '\0') + table.structures};
    windows.push_back(std::move(region));
  }
  return windows;
}

}  // namespace

bool ReadPhysicalMemory(uint64_t address, uint32_t length, std::string* bytes) {
  if (length == 0)
    return false;
  for (const Window& window : Windows()) {
    // The whole range must lie in one window. Comparing lengths with what remains, instead of
    // adding to `address`, keeps a high address from wrapping around.
    if (address < window.start || address - window.start > window.bytes.size() ||
        length > window.bytes.size() - (address - window.start))
      continue;
    *bytes = window.bytes.substr(address - window.start, length);
    return true;
  }
  return false;
}

}  // namespace kvio_standin
