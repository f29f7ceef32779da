/*
 * Fetches the raw SMBIOS table from Windows and cuts it into structures, strings and type-40
 * entries. ReadRawSmbios fills and checks the buffer, WalkStructures passes whole structures to a
 * visitor, and the visitor can split a type-40 structure with AdditionalEntries. Strings are
 * copied, but the formatted areas and entry values are pointers into the raw buffer, which must
 * therefore stay alive and unchanged while they are used.
 */
#include "SmbiosTable.h"

#include <cstdio>

#include "win32.h"

namespace panel_hw_info {
namespace {

constexpr size_t kRawHeaderSize = 8;
constexpr size_t kStructureHeaderSize = 4;
constexpr size_t kEntryHeaderSize = 5;

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Assembling the number from single bytes makes it independent of the alignment of `at`.
uint32_t ReadU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

bool ReadRawSmbios(std::vector<uint8_t>* raw) {
  // Called without a buffer, the function returns the size it needs, which is checked before
  // anything is allocated.
  UINT size = GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0);
  if (size == 0 || size > kMaxRawSmbiosSize) {
    PrintLine("Function failed!\n");
    return false;
  }
  raw->assign(size, 0);
  UINT read = GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, raw->data(), size);
  // The table could have grown since the first call; a result above `size` means that the buffer
  // was too small.
  if (read == 0 || read > size) {
    PrintLine("Function failed!\n");
    return false;
  }
  raw->resize(read);
  // Bytes 4 to 7 of the header give the length of the table data, so 3008 bytes read must state
  // 3000. The sum is made in 64 bits so that a huge stated length cannot wrap round to a match.
  if (read < kRawHeaderSize ||
      static_cast<uint64_t>(ReadU32(raw->data() + 4)) + kRawHeaderSize != read) {
    PrintLine("Smbios length error\n");
    return false;
  }
  return true;
}

std::string SmbiosStructure::StringName(uint8_t number) const {
  if (number == 0)
    return "Not Specified";
  if (number > strings.size())
    return "BAD_INDEX";
  // String numbers start at 1, and the two checks above keep the index inside the set.
  std::string name = strings[number - 1];
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      c = '.';
  return name;
}

void WalkStructures(const std::vector<uint8_t>& raw,
                    const std::function<void(const SmbiosStructure&)>& visit) {
  if (raw.size() < kRawHeaderSize)
    return;
  const uint8_t* data = raw.data() + kRawHeaderSize;
  const size_t end = raw.size() - kRawHeaderSize;
  size_t offset = 0;
  while (offset + kStructureHeaderSize <= end) {
    size_t length = data[offset + 1];
    // Requiring at least the header's four bytes also guarantees that the walk moves forward.
    if (length < kStructureHeaderSize || offset + length > end)
      return;
    SmbiosStructure structure;
    structure.type = data[offset];
    structure.formatted = data + offset;
    structure.length = length;
    // The string set ends with two zero bytes; without them inside the table the walk ends.
    size_t cursor = offset + length;
    bool closed = false;
    // A structure without strings has the two zeros directly after its formatted area; the loop
    // below would take the first as an empty string.
    if (cursor + 1 < end && data[cursor] == 0 && data[cursor + 1] == 0) {
      cursor += 2;
      closed = true;
    }
    while (!closed && cursor < end) {
      size_t start = cursor;
      while (cursor < end && data[cursor] != 0)
        ++cursor;
      if (cursor >= end)
        return;
      structure.strings.emplace_back(reinterpret_cast<const char*>(data + start), cursor - start);
      ++cursor;
      // One zero ends a string and a second directly after it ends the set: "A", 0, "B", 0, 0
      // gives two strings.
      if (cursor < end && data[cursor] == 0) {
        ++cursor;
        closed = true;
      }
    }
    if (!closed)
      return;
    visit(structure);
    offset = cursor;
  }
}

uint32_t AdditionalEntry::ValueLittleEndian(size_t bytes) const {
  uint32_t value = 0;
  // Stopping at four bytes keeps the shift below 32, and stopping at valueLength keeps the read
  // inside the entry.
  for (size_t i = 0; i < bytes && i < valueLength && i < 4; ++i)
    value |= static_cast<uint32_t>(this->value[i]) << (8 * i);
  return value;
}

std::vector<AdditionalEntry> AdditionalEntries(const SmbiosStructure& structure) {
  std::vector<AdditionalEntry> entries;
  if (structure.length < kEntryHeaderSize)
    return entries;
  const uint8_t count = structure.formatted[4];
  size_t offset = kEntryHeaderSize;
  for (uint8_t i = 0; i < count; ++i) {
    if (offset + 1 > structure.length)
      break;
    size_t length = structure.formatted[offset];
    // A minimum of six bytes leaves at least one value byte, which getBIOSInfo relies on when it
    // reads value[0].
    if (length < kEntryHeaderSize + 1 || offset + length > structure.length)
      break;
    const uint8_t* entry = structure.formatted + offset;
    entries.push_back({entry[4], entry + kEntryHeaderSize, length - kEntryHeaderSize});
    offset += length;
  }
  return entries;
}

}  // namespace panel_hw_info
